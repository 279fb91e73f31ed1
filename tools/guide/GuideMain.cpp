// reelmirage-guide: the user guide's tables and the modes picture's data,
// computed from the patch's tables and the factory presets.
//
//   reelmirage-guide modes|speeds|presets|glides|tempo   print one table (Markdown)
//   reelmirage-guide modes-plot                     the modes picture's data
//   reelmirage-guide check GUIDE.md                 exit 1 when a generated section is stale
//   reelmirage-guide update GUIDE.md                rewrite the generated sections
//
// Exit status: 0 done, 1 a stale guide, 2 bad arguments or files.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/guide/ModeTable.h"

namespace {

constexpr const char* kUsage = "usage: reelmirage-guide modes|speeds|presets|glides|tempo|modes-plot\n"
                               "       reelmirage-guide check|update GUIDE.md\n";

// Hands back exit status 2 so that a caller can report and leave in one statement, as in return
// fail(...).
int fail(const std::string& message)
{
    std::fprintf(stderr, "reelmirage-guide: error: %s\n", message.c_str());
    return 2;
}

bool readFile(const char* path, std::string* text)
{
    // Binary mode keeps the bytes as they are on disk, since the text is later compared with the
    // regenerated one and written back.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *text = buffer.str();
    return !in.bad();
}

// The first line where two texts differ, 1-based.
int firstDifferentLine(const std::string& a, const std::string& b, std::string* lineA, std::string* lineB)
{
    // Walks both texts in step and returns 0 when they match line by line; a final newline present
    // in only one of them does not count as a difference.
    std::istringstream inA(a), inB(b);
    for (int n = 1;; ++n) {
        const bool moreA = static_cast<bool>(std::getline(inA, *lineA));
        const bool moreB = static_cast<bool>(std::getline(inB, *lineB));
        // At the end of a stream getline can fail without touching its string, which would leave
        // the previous line to be shown as if it stood here.
        if (!moreA)
            lineA->clear();
        if (!moreB)
            lineB->clear();
        if (!moreA && !moreB)
            return 0;
        if (moreA != moreB || *lineA != *lineB)
            return n;
    }
}

// Both commands regenerate the whole guide in memory first, so a bad section ends with status 2
// before anything is compared or written.
int checkOrUpdate(bool update, const char* path)
{
    std::string text, fresh, error;
    if (!readFile(path, &text))
        return fail(std::string("cannot read ") + path + ": " + std::strerror(errno));
    if (!guide::regenerate(text, &fresh, &error))
        return fail(std::string(path) + ": " + error);
    if (!update) {
        std::string had, wants;
        const int line = firstDifferentLine(text, fresh, &had, &wants);
        if (line == 0)
            return 0;
        std::fprintf(stderr,
            "reelmirage-guide: %s is stale from line %d (run reelmirage-guide update %s)\n  has:   %s\n  "
            "wants: %s\n",
            path, line, path, had.c_str(), wants.c_str());
        return 1;
    }
    // An up-to-date guide is not rewritten, so its modification time stays.
    if (fresh == text)
        return 0;
    // The new text goes to a sibling file, on the same file system, so rename can put it in place
    // and the old guide stays whole until then.
    const std::string temporary = std::string(path) + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << fresh;
        // Flushing here brings out a write error, such as a full disk, before the rename; the
        // destructor would close the file without reporting it.
        if (!out.flush())
            return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return fail(std::string("cannot replace ") + path + ": " + std::strerror(errno));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::puts("reelmirage-guide " REELMIRAGE_VERSION);
        return 0;
    }
    if (argc == 2) {
        if (command == "modes")
            std::cout << guide::modeTable();
        else if (command == "speeds")
            std::cout << guide::speedTable();
        else if (command == "presets")
            std::cout << guide::presetTable();
        else if (command == "glides")
            std::cout << guide::glideTable();
        else if (command == "tempo")
            std::cout << guide::tempoTable();
        else if (command == "modes-plot")
            std::cout << guide::modesPlotData();
        else
            return fail("unknown command '" + command + "'\n" + kUsage);
        // Output may still be buffered, so only the flush shows whether the table was really
        // written.
        return std::cout.flush() ? 0 : 2;
    }
    if (argc == 3 && (command == "check" || command == "update"))
        return checkOrUpdate(command == "update", argv[2]);
    return fail(std::string("wrong arguments\n") + kUsage);
}
