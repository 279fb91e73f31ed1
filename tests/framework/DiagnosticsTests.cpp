#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RtGuard.h"
#include "TestSupport.hpp"
#include "framework/extra/Diagnostics.hpp"

// The current environment, a null-terminated array; runScenario copies from it to build the
// child's.
extern char** environ;

namespace {

// Used by w_logFailure when its channel chooses capture; the name differs from the message file's
// by a single digit.
constexpr const char* kFailureFile = "/tmp/wpk.stderr2.log";
constexpr const char* kMessageFile = "/tmp/wpk.stderr.log";

// A file that cannot be opened reads as an empty string, so a capture file that does not exist yet
// simply counts as having no earlier content.
std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap, since the search resumes behind the previous match: "aa"
// occurs twice in "aaaa". The piece must not be empty, or the search would find the same position
// forever.
size_t countOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// ---- capture scenarios, run in a fresh process ----------------------------
//
// A channel chooses its stream once per process, so every scenario runs in a
// new copy of this program: when WPK_FRAMEWORK_TEST_CAPTURE_CHILD names a
// scenario, it runs during static initialisation and the process exits with
// 0 on success before any test starts.

constexpr const char* kChildVariable = "WPK_FRAMEWORK_TEST_CAPTURE_CHILD";
// Carries the parent's token to the child, so that both sides agree on the text to look for.
constexpr const char* kTokenVariable = "WPK_FRAMEWORK_TEST_TOKEN";

// Counts this process's descriptors whose link in /proc/self/fd reads exactly as the path. If the
// directory cannot be listed the result is -1, which matches neither the 0 nor the 1 a scenario
// expects, so the scenario fails instead of passing unnoticed.
int openDescriptorsOf(const char* path)
{
    int n = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    // The entries "." and ".." are no symbolic links; readlink fails on them and the length test
    // skips them.
    while (dirent* entry = readdir(fds)) {
        char link[PATH_MAX];
        const std::string fdPath = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no terminator, so one byte of the buffer is kept back for it.
        const ssize_t length = readlink(fdPath.c_str(), link, sizeof(link) - 1);
        if (length > 0) {
            link[length] = '\0';
            n += std::strcmp(link, path) == 0;
        }
    }
    closedir(fds);
    return n;
}

// The result becomes the child's exit code: 0 for success, 77 when the system does not permit the
// scenario, 99 for an unknown name, and otherwise a number that tells which check failed. Each
// scenario relies on neither channel having written before in this process.
int runCaptureScenario(const std::string& scenario, const char* token)
{
    if (scenario == "failure-first") {
        // Four threads race for the failure channel's first message.
        std::atomic<int> ready { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&ready, token, i] {
                ++ready;
                // Spinning until all four threads have arrived makes their first calls fall as
                // close together as possible.
                while (ready.load() < 4) { }
                WPK::w_logFailure("capture %s thread %d", token, i);
            });
        for (std::thread& t : threads)
            t.join();
        // Removed only after the joins, so no thread can be reading the environment while it
        // changes.
        unsetenv("WPK_CAPTURE_CONSOLE_OUTPUT");
        WPK::w_logFailure("capture %s after unset", token); // still the file
        WPK::w_logMessage("capture %s message", token); // decides now: stderr
        // One descriptor means the racing threads opened the file once between them; a second open
        // would be counted here.
        if (openDescriptorsOf(kFailureFile) != 1)
            return 10;
        if (openDescriptorsOf(kMessageFile) != 0)
            return 11;
        return 0;
    }
    if (scenario == "planted-link") {
        // A private /tmp, so the link never disturbs the machine's real
        // capture files or the other tests that append to them.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0)
            return 77;
        // Nothing exists under this name yet, so finding it after the log call can only mean that
        // it was created through the link.
        const char* target = "/tmp/victim";
        if (symlink(target, kFailureFile) != 0)
            return 20;
        WPK::w_logFailure("capture %s planted", token);
        struct stat info;
        if (lstat(target, &info) == 0)
            return 21; // the write followed the link
        // A file of someone else's is refused too.
        if (open(kMessageFile, O_CREAT | O_WRONLY, 0644) < 0 || chown(kMessageFile, 12345, 12345) != 0)
            return 22;
        // This is the message channel's first line, so it makes its own choice here, independently
        // of the failure channel above.
        WPK::w_logMessage("capture %s foreign", token);
        // The file was created empty, so a size of 0 shows that nothing was written to it.
        if (lstat(kMessageFile, &info) != 0 || info.st_size != 0)
            return 23;
        return 0;
    }
    if (scenario == "real-time") {
        // A line raised in a real-time section neither opens the capture
        // file nor allocates; the write-out does both.
        long heapCalls = 0;
        {
            const WPK::RealTimeSection section;
            rtguard::HeapCallCounter counter;
            WPK::w_logMessage("capture %s real-time", token);
            // Copied to the outer variable because the counter ends with this scope.
            heapCalls = counter.heapCalls();
        }
        // Without a working heap guard the count says nothing, so it is judged only when the guard
        // is available.
        if (rtguard::available() && heapCalls != 0)
            return 30;
        // Still closed although the section has ended: leaving the section does not write the line
        // out by itself.
        if (openDescriptorsOf(kMessageFile) != 0)
            return 31;
        WPK::w_writeDeferredReports();
        return openDescriptorsOf(kMessageFile) == 1 ? 0 : 32;
    }
    if (scenario == "message-first") {
        WPK::w_logMessage("capture %s message", token);
        WPK::w_logMessage("capture %s second", token);
        // The second line must reuse the stream of the first, which leaves exactly one descriptor.
        return openDescriptorsOf(kMessageFile) == 1 ? 0 : 12;
    }
    return 99;
}

// The initialiser runs before main, so a child never reaches the test runner. _exit skips exit
// handlers and static destructors and flushes no stdio buffers, so a captured line is seen by the
// parent only if the channel has already written it out.
const bool sCaptureChild = [] {
    const char* scenario = std::getenv(kChildVariable);
    if (scenario != nullptr) {
        const char* token = std::getenv(kTokenVariable);
        _exit(runCaptureScenario(scenario, token != nullptr ? token : "?"));
    }
    return false;
}();

// What the parent learns from a child. The exit code stays -1 until the child has been waited for.
struct ChildRun {
    int exitCode = -1;
    std::string stderrText;
};

// Runs one scenario to its end and collects its result. Strings, pointers and the output file are
// all prepared before the fork, so the child has only to redirect descriptor 2 and execute the
// program again.
ChildRun runScenario(const char* scenario, const std::string& token)
{
    std::vector<std::string> variables;
    // Dropping every inherited variable that starts with WPK_ keeps the caller's settings out of
    // the child and avoids duplicates of the three added below.
    for (char** v = environ; *v != nullptr; ++v)
        if (std::strncmp(*v, "WPK_", 4) != 0)
            variables.emplace_back(*v);
    variables.emplace_back("WPK_CAPTURE_CONSOLE_OUTPUT="); // empty counts as set
    variables.emplace_back(std::string(kChildVariable) + "=" + scenario);
    variables.emplace_back(std::string(kTokenVariable) + "=" + token);
    // Filled only once the list of strings is complete: the pointers lead into those strings, and
    // a growing vector could move them.
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);

    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/wpk-framework-child-XXXXXX";
    const int errFd = mkstemp(path);
    // The name goes at once while the open descriptor keeps the file alive, so nothing is left
    // behind even if the test stops early.
    unlink(path);
    char program[] = "framework_tests";
    char* argv[] = { program, nullptr };

    ChildRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(errFd, 2);
        execve("/proc/self/exe", argv, envp.data());
        // Reached only when execve fails; 127 is not used by any scenario.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps above 128, so an abort (signal 6) shows up as 134.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char chunk[4096];
    ssize_t n;
    // The child wrote through a duplicate of this descriptor, which shares its file offset. The
    // offset therefore stands behind the child's output and must be set back before reading.
    lseek(errFd, 0, SEEK_SET);
    while ((n = read(errFd, chunk, sizeof(chunk))) > 0)
        run.stderrText.append(chunk, static_cast<size_t>(n));
    close(errFd);
    return run;
}

// The capture paths are fixed names in the shared /tmp, so a run of these
// tests by another user (root's "make test", say) can leave files there
// that this user cannot use or remove.  The channels refuse such a file
// and fall back to stderr, as they should; the tests that read the files
// then cannot see their lines.  Empty when both are usable, else why not.
std::string foreignCaptureFiles()
{
    std::string why;
    for (const char* path : { kFailureFile, kMessageFile }) {
        struct stat info;
        if (lstat(path, &info) != 0)
            continue;
        if (!S_ISREG(info.st_mode))
            why += std::string(path) + " is not a regular file; ";
        else if (info.st_uid != geteuid())
            why += std::string(path) + " belongs to uid " + std::to_string(info.st_uid) + ", not to uid "
                + std::to_string(geteuid()) + "; ";
        else if (access(path, R_OK | W_OK) != 0)
            why += std::string(path) + " cannot be read and written; ";
    }
    if (!why.empty())
        why += "the capture tests need these files to be this user's own (or absent): remove them as their "
               "owner or as root";
    return why;
}

#define SKIP_UNLESS_CAPTURE_FILES_ARE_OURS()                                                                 \
    do {                                                                                                     \
        const std::string foreign = foreignCaptureFiles();                                                   \
        if (!foreign.empty())                                                                                \
            GTEST_SKIP() << foreign;                                                                         \
    } while (0)

std::string uniqueToken(const char* what)
{
    return std::string(what) + "-" + std::to_string(getpid());
}

// ---- checks used by the macro tests ---------------------------------------

int guardedRead(const int* p, int& line)
{
    // Names the line of the check directly below, so the two statements must stay next to each
    // other.
    line = __LINE__ + 1;
    W_CHECK_RETURN(p != nullptr, -1);
    return *p;
}

// Covers the form with an empty result, which lets the macro be used in a function returning void.
void guardedStore(int* p, int value, int& line)
{
    line = __LINE__ + 1;
    W_CHECK_RETURN(p != NULL, );
    *p = value;
}

} // namespace

TEST(Diagnostics, ChannelsWriteOneLineToStderrByDefault)
{
    const std::string token = uniqueToken("stderr");
    test::StderrCapture capture;
    WPK::w_logFailure("value %d and %s", 3, token.c_str());
    WPK::w_logMessage("Unknown license string '%s'", token.c_str());
    WPK::w_logMessage("Host does not provide nominalBlockLength or maxBlockLength options");
    // The percent sign arrives as an argument and must come out unchanged, not be taken for a
    // conversion.
    WPK::w_logFailure("%s", "100% as is");
    EXPECT_EQ(capture.text(),
        "[wpk] value 3 and " + token
            + "\n"
              "[wpk] Unknown license string '"
            + token
            + "'\n"
              "[wpk] Host does not provide nominalBlockLength or maxBlockLength options\n"
              "[wpk] 100% as is\n");
    // Without the capture variable neither file may receive a line, whatever other processes add
    // to them.
    EXPECT_EQ(countOf(readFile(kFailureFile), token), 0u);
    EXPECT_EQ(countOf(readFile(kMessageFile), token), 0u);
}

TEST(Diagnostics, CheckMacrosQuoteTheConditionAndReturn)
{
    int line = 0;
    {
        test::StderrCapture capture;
        const int result = guardedRead(nullptr, line);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(capture.text(), test::failureLine("p != nullptr", "DiagnosticsTests.cpp", line));
    }
    {
        int stored = 0;
        test::StderrCapture capture;
        guardedStore(nullptr, 5, line);
        guardedStore(&stored, 5, line);
        EXPECT_EQ(stored, 5);
        // The text is the condition as written, before macro expansion.
        EXPECT_EQ(capture.text(), test::failureLine("p != NULL", "DiagnosticsTests.cpp", line));
    }
    {
        int evaluations = 0;
        test::StderrCapture capture;
        // The increment gives 1, so the comparison with 0 fails and is reported. A macro that
        // evaluated its condition again for the report would leave 2.
        W_CHECK(++evaluations == 0);
        W_CHECK_AT(evaluations == 1, "Elsewhere.hpp", 1234);
        // Fails since the count is 1, and must report the file and line given here; the check
        // before it holds and stays silent.
        W_CHECK_AT(evaluations != 1, "Elsewhere.hpp", 1234);
        const int after = evaluations;
        // Counts four lines back to the first W_CHECK; adding or removing a line in between
        // requires a new number.
        const int checkLine = __LINE__ - 4;
        EXPECT_EQ(after, 1) << "evaluated once, and execution continues";
        EXPECT_EQ(capture.text(),
            test::failureLine("++evaluations == 0", "DiagnosticsTests.cpp", checkLine)
                + test::failureLine("evaluations != 1", "Elsewhere.hpp", 1234));
    }
}

// The capture files are shared by every process on the machine: the checks
// look for this run's token and only ever at what was appended.
TEST(Diagnostics, CaptureFilesAreChosenOncePerChannel)
{
    SKIP_UNLESS_CAPTURE_FILES_ARE_OURS();
    const std::string token = uniqueToken("failure-first");
    const std::string failuresBefore = readFile(kFailureFile);
    const std::string messagesBefore = readFile(kMessageFile);

    const ChildRun child = runScenario("failure-first", token);
    ASSERT_EQ(child.exitCode, 0)
        << "10: the failure file was not opened exactly once; 11: the message file was "
           "opened; stderr: "
        << child.stderrText;

    const std::string failures = readFile(kFailureFile);
    ASSERT_GE(failures.size(), failuresBefore.size());
    EXPECT_EQ(failures.compare(0, failuresBefore.size(), failuresBefore), 0) << "appended, never truncated";
    const std::string appended = failures.substr(failuresBefore.size());
    // Concurrent lines may interleave between their three writes; count pieces.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(countOf(appended, "capture " + token + " thread " + std::to_string(i)), 1u) << appended;
    EXPECT_EQ(countOf(appended, test::wpkLine("capture " + token + " after unset")), 1u) << appended;
    EXPECT_EQ(countOf(appended, token), 5u);
    EXPECT_EQ(countOf(appended, "[wpk] "), countOf(appended, "\n"));

    // The message channel decided after the variable was gone.
    EXPECT_EQ(child.stderrText, test::wpkLine("capture " + token + " message"));
    EXPECT_EQ(countOf(readFile(kMessageFile).substr(messagesBefore.size()), token), 0u);
}

// The capture paths are fixed names in the shared /tmp: a link or a file
// someone else planted there must not receive our lines; they go to stderr.
TEST(Diagnostics, CaptureFilesPlantedByOthersAreRefused)
{
    const std::string token = uniqueToken("planted-link");
    const ChildRun child = runScenario("planted-link", token);
    if (child.exitCode == 77)
        GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(child.exitCode, 0) << "21: followed the link; 23: wrote into a foreign file; stderr: "
                                 << child.stderrText;
    EXPECT_EQ(child.stderrText,
        test::wpkLine("capture " + token + " planted") + test::wpkLine("capture " + token + " foreign"));
}

TEST(Diagnostics, MessageChannelAppendsToItsOwnFile)
{
    SKIP_UNLESS_CAPTURE_FILES_ARE_OURS();
    const std::string token = uniqueToken("message-first");
    const std::string messagesBefore = readFile(kMessageFile);

    const ChildRun child = runScenario("message-first", token);
    ASSERT_EQ(child.exitCode, 0) << child.stderrText;

    const std::string messages = readFile(kMessageFile);
    ASSERT_GE(messages.size(), messagesBefore.size());
    EXPECT_EQ(messages.compare(0, messagesBefore.size(), messagesBefore), 0);
    const std::string appended = messages.substr(messagesBefore.size());
    EXPECT_NE(appended.find(test::wpkLine("capture " + token + " message")
                  + test::wpkLine("capture " + token + " second")),
        std::string::npos)
        << appended;
    EXPECT_EQ(child.stderrText, "");
}

// Lines raised while a real-time section is open wait in the store until
// the next write-out, which writes them in the order they were raised, each
// on its channel; what did not fit is counted.
TEST(Diagnostics, RealTimeLinesWaitForTheWriteOut)
{
    std::string during;
    {
        test::StderrCapture capture;
        {
            const WPK::RealTimeSection section;
            WPK::w_logMessage("first %d", 1);
            WPK::w_logFailure("second %s", "two");
            W_CHECK_AT(during.size() == 1, "Unit.hpp", 7);
        }
        // Taken after the section has closed, so it also shows that closing alone writes nothing.
        during = capture.text();
    }
    EXPECT_EQ(during, "");
    {
        test::StderrCapture capture;
        WPK::w_writeDeferredReports();
        EXPECT_EQ(capture.text(),
            test::wpkLine("first 1") + test::wpkLine("second two")
                + test::failureLine("during.size() == 1", "Unit.hpp", 7));
    }

    constexpr int kOver = 3;
    std::string expected;
    {
        const WPK::RealTimeSection section;
        // The first kDeferredReportCapacity lines are stored and expected back; the last three
        // only raise the count named in the closing line.
        for (int i = 0; i < WPK::kDeferredReportCapacity + kOver; ++i) {
            WPK::w_logMessage("line %d", i);
            if (i < WPK::kDeferredReportCapacity)
                expected += test::wpkLine("line " + std::to_string(i));
        }
    }
    expected += test::wpkLine(
        std::to_string(kOver) + " more diagnostics lines from the audio thread did not fit and were dropped");
    test::StderrCapture capture;
    WPK::w_writeDeferredReports();
    WPK::w_writeDeferredReports(); // nothing left
    EXPECT_EQ(capture.text(), expected);
}

// A section marks its own thread only: a run on one thread neither holds
// back another thread's lines nor shares a counter with it.
TEST(Diagnostics, RealTimeSectionsHoldBackOnlyTheirOwnThreadsLines)
{
    std::atomic<int> step { 0 };
    std::thread audio([&step] {
        const WPK::RealTimeSection section;
        WPK::w_logMessage("stored on the audio thread");
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    std::string meanwhile;
    {
        test::StderrCapture capture;
        WPK::w_logMessage("written at once on a host thread");
        WPK::w_logFailure("failure on a host thread");
        meanwhile = capture.text();
    }
    step = 2;
    audio.join();
    EXPECT_EQ(meanwhile,
        test::wpkLine("written at once on a host thread") + test::wpkLine("failure on a host thread"));

    test::StderrCapture capture;
    WPK::w_writeDeferredReports();
    EXPECT_EQ(capture.text(), test::wpkLine("stored on the audio thread"));
}

TEST(Diagnostics, RealTimeLinesReachTheCaptureFileOnlyAtTheWriteOut)
{
    SKIP_UNLESS_CAPTURE_FILES_ARE_OURS();
    const std::string token = uniqueToken("real-time");
    const std::string messagesBefore = readFile(kMessageFile);
    const ChildRun child = runScenario("real-time", token);
    ASSERT_EQ(child.exitCode, 0)
        << "30: allocated; 31: opened the file in the section; 32: not opened at the "
           "write-out; stderr: "
        << child.stderrText;
    const std::string messages = readFile(kMessageFile);
    ASSERT_GE(messages.size(), messagesBefore.size());
    EXPECT_EQ(
        countOf(messages.substr(messagesBefore.size()), test::wpkLine("capture " + token + " real-time")),
        1u);
}
