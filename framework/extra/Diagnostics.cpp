#include "framework/extra/Diagnostics.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WPK {

namespace {

// Opens a capture file for appending ("a+") without letting anyone else
// choose where our lines go: the paths are fixed names in the shared /tmp,
// so a symbolic link planted there is not followed, the file is created
// readable by its owner only, and an existing file that is not a regular
// file of ours is refused.
FILE* openCaptureFile(const char* path)
{
    const int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a+");
    if (file == nullptr)
        close(fd);
    return file;
}

// Standard error, or the capture file when WPK_CAPTURE_CONSOLE_OUTPUT exists
// (any value, even empty).  A file that cannot be opened leaves stderr.
FILE* chooseStream(const char* captureFile)
{
    FILE* stream = stderr;
    if (std::getenv("WPK_CAPTURE_CONSOLE_OUTPUT") != nullptr) {
        if (FILE* file = openCaptureFile(captureFile))
            stream = file;
    }
    return stream;
}

// Each channel decides once, at its first message.  The function-local
// statics make that first decision thread-safe: concurrent first callers wait
// for the one that initialises.  The files are never closed; the C library
// does so at exit.
FILE* failureStream()
{
    static FILE* const stream = chooseStream("/tmp/wpk.stderr2.log");
    return stream;
}

FILE* messageStream()
{
    static FILE* const stream = chooseStream("/tmp/wpk.stderr.log");
    return stream;
}

// Three separate writes; write errors are ignored.
void writeLine(FILE* stream, const char* format, va_list args)
{
    std::fputs("[wpk] ", stream);
    std::vfprintf(stream, format, args);
    std::fputc('\n', stream);
}

enum class Channel : uint8_t { Failure, Message };

// One line on its channel's stream, flushed as the channel wants it:
// w_logFailure always; w_logMessage unless the stream is stderr, which is
// unbuffered (a capture file is flushed so that the line is on disk before
// the code goes on).
void writeToChannel(Channel channel, const char* format, va_list args)
{
    FILE* const stream = channel == Channel::Failure ? failureStream() : messageStream();
    writeLine(stream, format, args);
    if (channel == Channel::Failure || stream != stderr)
        std::fflush(stream);
}

void writeToChannel(Channel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void writeToChannel(Channel channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeToChannel(channel, format, args);
    va_end(args);
}

// ---- the store of lines raised in a real-time section ---------------------
//
// Any number of audio threads may store at once; a slot is claimed with one
// compare-and-swap, filled, and published with a release store.  The writer
// takes a slot only once it is published, and frees it after writing.  The
// order number keeps the lines in the order they were claimed.

enum SlotState : uint32_t { kSlotFree, kSlotFilling, kSlotFilled };

struct DeferredLine {
    std::atomic<uint32_t> state { kSlotFree };
    uint32_t order = 0;
    Channel channel = Channel::Message;
    char text[kDeferredReportLength] = {};
};

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the audio thread stores without a lock");

DeferredLine sDeferredLines[kDeferredReportCapacity];
std::atomic<uint32_t> sNextOrder { 0 };
std::atomic<uint32_t> sDroppedLines { 0 }; // found the store full since the last write-out
std::mutex sWriteOutLock; // one writer at a time; never taken on the audio thread

// The RealTimeSections open on this thread.  Each thread writes only its
// own, so instances running on different threads share no cache line on
// every run.  Static TLS (initial-exec): in the loaded module the access is
// one instruction relative to the thread pointer, never a call into the
// dynamic loader, which may allocate when a thread first touches a module's
// dynamically allocated TLS.
thread_local int tOpenSections __attribute__((tls_model("initial-exec"))) = 0;

bool inRealTimeSection()
{
    return tOpenSections > 0;
}

// [audio thread] No lock, no system call, no heap: vsnprintf formats into
// the slot (the diagnostics formats are %s, %d, %i, %u and %g).
void storeLine(Channel channel, const char* format, va_list args)
{
    for (DeferredLine& line : sDeferredLines) {
        uint32_t expected = kSlotFree;
        if (!line.state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acquire))
            continue;
        line.order = sNextOrder.fetch_add(1, std::memory_order_relaxed);
        line.channel = channel;
        std::vsnprintf(line.text, sizeof line.text, format, args);
        line.state.store(kSlotFilled, std::memory_order_release);
        return;
    }
    sDroppedLines.fetch_add(1, std::memory_order_relaxed);
}

// The published line raised first, or null.  Order numbers wrap: compared
// by their difference.
DeferredLine* earliestStoredLine()
{
    DeferredLine* earliest = nullptr;
    for (DeferredLine& line : sDeferredLines) {
        if (line.state.load(std::memory_order_acquire) != kSlotFilled)
            continue;
        if (earliest == nullptr || static_cast<int32_t>(line.order - earliest->order) < 0)
            earliest = &line;
    }
    return earliest;
}

void logTo(Channel channel, const char* format, va_list args)
{
    if (inRealTimeSection())
        storeLine(channel, format, args);
    else
        writeToChannel(channel, format, args);
}

} // namespace

void w_logFailure(const char* format, ...)
{
    try {
        va_list args;
        va_start(args, format);
        logTo(Channel::Failure, format, args);
        va_end(args);
    } catch (...) {
    }
}

void w_logMessage(const char* format, ...)
{
    try {
        va_list args;
        va_start(args, format);
        logTo(Channel::Message, format, args);
        va_end(args);
    } catch (...) {
    }
}

RealTimeSection::RealTimeSection()
{
    ++tOpenSections;
}

RealTimeSection::~RealTimeSection()
{
    --tOpenSections;
}

void w_writeDeferredReports()
{
    try {
        const std::lock_guard<std::mutex> writer(sWriteOutLock);
        while (DeferredLine* line = earliestStoredLine()) {
            writeToChannel(line->channel, "%s", line->text);
            line->state.store(kSlotFree, std::memory_order_release);
        }
        const uint32_t dropped = sDroppedLines.exchange(0, std::memory_order_relaxed);
        if (dropped != 0)
            writeToChannel(Channel::Message,
                "%u more diagnostics lines from the audio thread did not fit and were dropped", dropped);
    } catch (...) {
    }
}

namespace {

// Lines still stored when the library is unloaded or the process ends.
__attribute__((destructor)) void writeRemainingReports()
{
    w_writeDeferredReports();
}

} // namespace

} // namespace WPK
