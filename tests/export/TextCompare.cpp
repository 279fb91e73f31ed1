/*
 * Compares generated text with expected files and reports the first differing line, marking line
 * ends so that whitespace and missing line feeds show up.
 */
#include "tests/export/TextCompare.hpp"

#include <fstream>
#include <sstream>

namespace exporttest {
namespace {

// Line number (from 1) and text of line n, with a visible end of line.
std::string lineOf(const std::string& text, size_t start)
{
    if (start >= text.size())
        return "<end of text>";
    const size_t end = text.find('\n', start);
    if (end == std::string::npos)
        return text.substr(start) + "<no line feed>";
    return text.substr(start, end - start) + "$";
}

} // namespace

::testing::AssertionResult sameText(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();

    size_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < expected.size() && i < actual.size() && expected[i] == actual[i]; ++i) {
        if (expected[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return ::testing::AssertionFailure()
        << "texts differ first at line " << line << "\n  expected: " << lineOf(expected, lineStart)
        << "\n  actual:   " << lineOf(actual, lineStart) << "\n(expected " << expected.size()
        << " bytes, got " << actual.size() << ")";
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // An unreadable file yields this marker instead of an error, so a comparison fails with the
    // path in view.
    if (!file)
        return "<missing: " + path + ">";
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string expectedFile(const char* name)
{
    return readFile(std::string(EXPORT_EXPECTED_DIR) + "/" + name);
}

} // namespace exporttest
