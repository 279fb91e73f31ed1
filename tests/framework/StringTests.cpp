/*
 * Exercises WPK::String through its public operations: construction, number formatting, appending,
 * comparison, moving and the reports of its internal checks. Buffer addresses are compared along
 * with the text, because sharing one empty buffer, keeping a block and handing a block over cannot
 * be seen from the text. Heap calls are counted with rtguard, the comma-locale test works in a
 * child process that reports through a pipe, and the last test damages the text pointer to reach
 * checks that normal use does not.
 */
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RtGuard.h"
#include "TestSupport.hpp"
#include "framework/extra/String.hpp"

using WPK::String;

namespace {

// Overwrites the text pointer, as memory corruption from outside would.  The
// pointer is the first field of the (standard-layout) String.
void setBufferPointer(String& s, char* pointer)
{
    // The assertion covers just the kind of layout. The text pointer must also remain the first
    // declared field, or the copy below would overwrite a different one.
    static_assert(std::is_standard_layout<String>::value, "the pointer is expected at offset 0");
    std::memcpy(static_cast<void*>(&s), &pointer, sizeof(pointer));
}

} // namespace

TEST(String, EmptyStringsShareOneValidBuffer)
{
    const String a;
    const String b(static_cast<const char*>(nullptr));
    const String c("");
    String d("text");
    d = static_cast<const char*>(nullptr);

    ASSERT_NE(a.buffer(), nullptr);
    EXPECT_STREQ(a.buffer(), "");
    EXPECT_EQ(a.length(), 0u);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_FALSE(a.isNotEmpty());
    // Construction from null or "" and assignment of null to a String with text all end at the
    // address the default String uses, so being empty needs no block of its own.
    for (const String* s : std::initializer_list<const String*> { &b, &c, &d }) {
        EXPECT_EQ(s->buffer(), a.buffer());
        EXPECT_EQ(s->length(), 0u);
    }
    String e("text");
    e = "";
    EXPECT_EQ(e.buffer(), a.buffer()) << "assigning \"\" keeps no block";
}

TEST(String, NumbersAreFormattedWithTheCConventions)
{
    struct FloatCase {
        float value;
        const char* text;
    };
    // The texts have up to 12 significant digits, with trailing zeros dropped. 0.1f is really
    // 0.100000001490..., which gives 0.10000000149, and small values switch to an exponent.
    const FloatCase floats[] = {
        { 0.5f, "0.5" },
        { 1.0f, "1" },
        { 14.0f, "14" },
        { 44100.0f, "44100" },
        { 0.1f, "0.10000000149" },
        { 0.0001f, "9.99999974738e-05" },
        { -0.0f, "-0" },
        { -2.5f, "-2.5" },
    };
    for (const FloatCase& c : floats)
        EXPECT_STREQ(String(c.value).buffer(), c.text) << "float " << c.value;

    EXPECT_STREQ(String(4u).buffer(), "4");
    EXPECT_STREQ(String(4294967295u).buffer(), "4294967295");
    EXPECT_STREQ(String(int32_t(-3)).buffer(), "-3");
    // The smallest int32_t is written as a subtraction because 2147483648 does not fit an int, so
    // negating that literal would give a wider type.
    EXPECT_STREQ(String(int32_t(-2147483647 - 1)).buffer(), "-2147483648");
    EXPECT_EQ(String(int32_t(-3)).length(), 2u);
}

// A comma-decimal locale is compiled into a temporary directory (glibc reads
// LOCPATH at every newlocale), so the test does not depend on installed
// locales.  It runs in a child process: glibc keeps a locale it loaded for
// the life of the process.  The child reports "skip", or three lines: the
// locale's own formatting, the String's text and whether the caller's thread
// locale was current again afterwards.
TEST(String, FloatTextIgnoresACommaLocale)
{
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(results[0]);
        std::string report = "skip";
        char dir[] = "/tmp/wpk-locale-XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            const std::string build
                = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
            // localedef exits with 1 when it gave warnings but still wrote its output, so 0 and 1
            // both count as built.
            const int status = std::system(build.c_str());
            setenv("LOCPATH", dir, 1);
            const locale_t comma = (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) <= 1)
                ? newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr))
                : static_cast<locale_t>(nullptr);
            // The directory can go as soon as newlocale has returned, because the locale is loaded
            // by then. Removing it here leaves nothing behind whichever branch follows.
            std::system((std::string("rm -rf ") + dir).c_str());
            if (comma != static_cast<locale_t>(nullptr)) {
                uselocale(comma);
                char probe[32];
                // This shows that the locale is really in force: without a comma here, a point in
                // the String's text would prove nothing.
                std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
                const String text(0.5f);
                // uselocale with a null argument returns the current locale without changing it.
                const bool restored = uselocale(static_cast<locale_t>(nullptr)) == comma;
                report = std::string(probe) + "\n" + text.buffer() + "\n" + (restored ? "restored" : "lost");
            }
        }
        const ssize_t written = write(results[1], report.data(), report.size());
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    // The parent has to close its own write end, or the read loop below would wait forever for the
    // end of the pipe.
    close(results[1]);
    std::string report;
    char chunk[256];
    ssize_t n;
    while ((n = read(results[0], chunk, sizeof(chunk))) > 0)
        report.append(chunk, static_cast<size_t>(n));
    close(results[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (report == "skip") {
        struct stat source;
        if (stat("/usr/share/i18n/locales/de_DE", &source) != 0)
            GTEST_SKIP() << "no de_DE locale source (/usr/share/i18n/locales/de_DE) to build a comma-decimal "
                            "locale from: install the Debian package locales";
        GTEST_SKIP() << "localedef could not build a de_DE locale from /usr/share/i18n/locales/de_DE here";
    }
    EXPECT_EQ(report, "0,5\n0.5\nrestored") << "line 1 shows the locale really uses a comma";
}

TEST(String, AppendingGrowsExactlyAndHandlesItsOwnText)
{
    String s;
    const char* source = "abc";
    s += source;
    EXPECT_STREQ(s.buffer(), "abc");
    EXPECT_NE(s.buffer(), source) << "an owned copy";

    // Appending "" or null has to leave the block where it is, so the address is compared as well
    // as the length.
    const char* block = s.buffer();
    s += "";
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.buffer(), block);
    EXPECT_EQ(s.length(), 3u);

    s += String("de");
    EXPECT_STREQ(s.buffer(), "abcde");
    EXPECT_EQ(s.length(), 5u);

    // Self-appends: the source moves with the block.
    s += s;
    EXPECT_STREQ(s.buffer(), "abcdeabcde");
    // Offset 8 is the final "de" of the ten characters, so the source lies inside the block being
    // grown and the length becomes 10 + 2 = 12.
    s += s.buffer() + 8;
    EXPECT_STREQ(s.buffer(), "abcdeabcdede");
    EXPECT_EQ(s.length(), 12u);
}

TEST(String, AllocatesOnlyWhereTheTextNeedsABlock)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator counting is unavailable under sanitizers";

    // These Strings are built before the counter starts, so their own allocations are not counted.
    String same("same text");
    const char* sameBlock = same.buffer();
    String grown("a");
    String cleared("abc");
    const char* clearedBlock = cleared.buffer();

    // The counts are kept in plain variables and checked after the counter is gone, so allocations
    // made by the assertions cannot disturb them.
    long emptyCalls, sameCalls, appendCalls, clearCalls, clearedAppendCalls;
    bool clearKeptBlock;
    {
        rtguard::HeapCallCounter counter;
        {
            // The inner scope ends before the count is read, so the destructors of the empty
            // Strings are included.
            String empty;
            String fromEmpty("");
            String copy(empty);
            empty = "";
            copy = empty;
            copy += "";
        }
        emptyCalls = counter.heapCalls();
        same = "same text";
        same = same;
        // The counter runs on throughout, so each step subtracts what the earlier steps used.
        sameCalls = counter.heapCalls() - emptyCalls;
        grown += "b";
        grown += "c";
        appendCalls = counter.heapCalls() - emptyCalls - sameCalls;
        cleared.clear();
        clearKeptBlock = cleared.buffer() == clearedBlock;
        clearCalls = counter.heapCalls() - emptyCalls - sameCalls - appendCalls;
        cleared += "xy"; // empty now: a fresh block for the text, the old one freed
        clearedAppendCalls = counter.heapCalls() - emptyCalls - sameCalls - appendCalls - clearCalls;
    }
    EXPECT_EQ(emptyCalls, 0);
    EXPECT_EQ(sameCalls, 0);
    EXPECT_EQ(same.buffer(), sameBlock);
    EXPECT_EQ(appendCalls, 2) << "one exact-fit realloc per append";
    EXPECT_STREQ(grown.buffer(), "abc");
    EXPECT_EQ(clearCalls, 0);
    EXPECT_TRUE(clearKeptBlock);
    EXPECT_EQ(clearedAppendCalls, 2);
    EXPECT_STREQ(cleared.buffer(), "xy");
    EXPECT_EQ(cleared.length(), 2u);
}

TEST(String, Concatenation)
{
    const String x("x");
    String modifiable("ab");
    const String empty;

    EXPECT_STREQ((x + "").buffer(), "x");
    // A null operand counts as empty text on either side of the operator.
    EXPECT_STREQ((x + static_cast<const char*>(nullptr)).buffer(), "x");
    EXPECT_STREQ((empty + "y").buffer(), "y");
    EXPECT_STREQ(("" + String("z")).buffer(), "z");
    EXPECT_STREQ(("a" + empty).buffer(), "a");
    EXPECT_STREQ((static_cast<const char*>(nullptr) + empty).buffer(), "");
    EXPECT_STREQ((modifiable + "cd").buffer(), "abcd");
    EXPECT_STREQ((x + ".ttl").buffer(), "x.ttl");
    EXPECT_STREQ(("ab" + String("cd")).buffer(), "abcd");
    EXPECT_EQ(("ab" + String("cd")).length(), 4u);
    EXPECT_STREQ(modifiable.buffer(), "ab") << "operands are unchanged";
    EXPECT_TRUE((empty + "").isEmpty());
}

TEST(String, PrefixesCaseAndQueries)
{
    struct PrefixCase {
        const char* text;
        const char* prefix;
        bool expected;
    };
    const PrefixCase prefixes[] = {
        { "GPL V2+", "GPL", true },
        { "LGPL3", "GPL", false },
        { "ab", "", true },
        { "", "", true },
        { "ab", "abc", false },
        { "abc", "abc", true },
    };
    for (const PrefixCase& c : prefixes)
        EXPECT_EQ(String(c.text).hasPrefix(c.prefix), c.expected) << c.text << " / " << c.prefix;

    EXPECT_STREQ(String("gpl-2.0-or-later").toUpper().buffer(), "GPL-2.0-OR-LATER");
    EXPECT_STREQ(String("kHz").toLower().buffer(), "khz");
    // Neighbours of the letter ranges and bytes >= 0x80 stay as they are.
    EXPECT_STREQ(String("@AZ[`az{09-+. \x80\xff").toUpper().buffer(), "@AZ[`AZ{09-+. \x80\xff");
    EXPECT_STREQ(String("@AZ[`az{09-+. \x80\xff").toLower().buffer(), "@az[`az{09-+. \x80\xff");

    EXPECT_TRUE(String("abc").contains('c'));
    EXPECT_FALSE(String("abc").contains('d'));
    // The terminator is not part of the text. A plain strchr would find it, so this case needs its
    // own handling.
    EXPECT_FALSE(String("abc").contains('\0'));
    EXPECT_FALSE(String().contains('\0'));

    EXPECT_TRUE(String("abc") == "abc");
    EXPECT_TRUE(String("abc") != "abd");
    EXPECT_TRUE(String() == "");
    // Null equals no String, not even an empty one, although constructing from null gives an empty
    // String.
    EXPECT_FALSE(String() == static_cast<const char*>(nullptr));
}

TEST(String, MovingTakesTheBlock)
{
    String a("moved text");
    const char* block = a.buffer();
    // An unchanged address shows that the block was handed over and not copied. The source falls
    // back to valid empty text and can be assigned again, as happens further down.
    String b(std::move(a));
    EXPECT_EQ(b.buffer(), block);
    EXPECT_TRUE(a.isEmpty());
    EXPECT_STREQ(a.buffer(), "");

    String c("old");
    c = std::move(b);
    EXPECT_EQ(c.buffer(), block);
    EXPECT_TRUE(b.isEmpty());
    a = c; // a copy is a new block
    EXPECT_NE(a.buffer(), c.buffer());
    EXPECT_STREQ(a.buffer(), "moved text");
}

// The expected line numbers are those of the checks in String.hpp, so edits above those checks
// shift them.
TEST(String, ChecksReportWithTheirLines)
{
    {
        test::StderrCapture capture;
        const bool result = String("abc").hasPrefix(nullptr);
        EXPECT_EQ(capture.text(), test::failureLine("prefix != nullptr", "String.hpp", 359));
        EXPECT_FALSE(result);
    }
    {
        // Destruction with a null text pointer: one report, nothing freed.
        alignas(String) unsigned char storage[sizeof(String)];
        // Built in raw storage so that the destructor can be called by hand exactly once; a normal
        // local would be destroyed a second time at the end of the scope.
        String* s = new (storage) String("owned text");
        // The block's address is saved before the pointer is overwritten. The String can no longer
        // release it, so the test frees it at the end.
        char* block = const_cast<char*>(s->buffer());
        setBufferPointer(*s, nullptr);
        test::StderrCapture capture;
        s->~String();
        EXPECT_EQ(capture.text(), test::failureLine("fBuffer != nullptr", "String.hpp", 256));
        std::free(block);
    }
    {
        // Assigning null to an owned String whose pointer was lost.
        String s("owned text");
        char* block = const_cast<char*>(s.buffer());
        setBufferPointer(s, nullptr);
        test::StderrCapture capture;
        // The lost pointer is reported once, and the String then ends up with valid empty text, so
        // its normal destruction at the end of the scope works.
        s = static_cast<const char*>(nullptr);
        EXPECT_EQ(capture.text(), test::failureLine("fBuffer != nullptr", "String.hpp", 1134));
        ASSERT_NE(s.buffer(), nullptr);
        EXPECT_TRUE(s.isEmpty());
        std::free(block);
    }
}
