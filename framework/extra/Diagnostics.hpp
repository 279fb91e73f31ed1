// The two diagnostics channels and the check macros of the plug-in layer.
//
// Each channel writes "[wpk] " + message + line feed.  The stream is chosen
// once per channel, at its first message: standard error, or a capture file
// under /tmp when WPK_CAPTURE_CONSOLE_OUTPUT is set.  Both may be called from
// any thread; in normal operation only error paths do so.  Lines raised
// inside a RealTimeSection are written out later (below).
#pragma once

namespace WPK {

// Assertion messages and the plug-in layer's configuration warnings.
// Stream: stderr or "/tmp/wpk.stderr2.log"; flushed after every message.
void w_logFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Host-interaction warnings of the LV2 binding and the writer's licence warning.
// Stream: stderr or "/tmp/wpk.stderr.log"; flushed unless it is stderr.
void w_logMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- reports raised on the audio thread -----------------------------------
//
// Writing a line may block (a full pipe on stderr), open the capture file
// and allocate: none of it may happen on the audio thread.  While a
// RealTimeSection is open on the calling thread, both channels hand that
// thread's lines to a fixed store instead, without a lock, a system call or
// a heap call; w_writeDeferredReports writes them out later, in the order
// they were raised, each to its own channel.  Other threads go on writing
// directly.  A line that finds the store full is
// counted, and the count is written after the stored lines.  The store holds
// kDeferredReportCapacity lines of up to kDeferredReportLength - 1 bytes.

constexpr int kDeferredReportCapacity = 32;
constexpr int kDeferredReportLength = 256;

// [audio thread] Open for the duration of one real-time call (run).  Marks
// the calling thread only; sections nest.
class RealTimeSection {
public:
    RealTimeSection();
    ~RealTimeSection();
    RealTimeSection(const RealTimeSection&) = delete;
    RealTimeSection& operator=(const RealTimeSection&) = delete;
};

// [any thread but the audio thread] Writes the stored lines.  Called at the
// start and the end of every call of the LV2 binding outside run.
void w_writeDeferredReports();

// The part of a source path after its last '/'.
constexpr const char* w_fileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

} // namespace WPK

// A failed check writes one assertion message through w_logFailure, naming the
// condition exactly as written, the source unit and the line.  The condition
// is evaluated once.  The _AT forms take the unit name and line explicitly:
// guards whose reported position is part of the plug-in's behaviour use them
// so that the report does not move when the code around them changes.
//
// Every form stringifies its own argument, so the reported text is the
// condition before macro expansion.
#define W_CHECK_AT(cond, file, line) W_CHECK_IMPL_(cond, #cond, file, line)
#define W_CHECK(cond) W_CHECK_IMPL_(cond, #cond, WPK::w_fileName(__FILE__), __LINE__)

// Reports and then returns ret from the enclosing function (leave ret empty in
// a function without a result).
#define W_CHECK_RETURN_AT(cond, file, line, ret) W_CHECK_RETURN_IMPL_(cond, #cond, file, line, ret)
#define W_CHECK_RETURN(cond, ret) W_CHECK_RETURN_IMPL_(cond, #cond, WPK::w_fileName(__FILE__), __LINE__, ret)

// ---- implementation -------------------------------------------------------

#define W_CHECK_IMPL_(cond, text, file, line)                                                                \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            WPK::w_logFailure(                                                                               \
                "assertion failure: \"%s\" in file %s, line %i", text, file, static_cast<int>(line));        \
    } while (0)

#define W_CHECK_RETURN_IMPL_(cond, text, file, line, ret)                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            WPK::w_logFailure(                                                                               \
                "assertion failure: \"%s\" in file %s, line %i", text, file, static_cast<int>(line));        \
            return ret;                                                                                      \
        }                                                                                                    \
    } while (0)
