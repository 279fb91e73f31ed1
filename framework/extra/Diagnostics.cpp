#include "framework/extra/Diagnostics.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace WPK {

namespace {

// Standard error, or the capture file when WPK_CAPTURE_CONSOLE_OUTPUT exists
// (any value, even empty).  A file that cannot be opened leaves stderr.
FILE* chooseStream(const char* captureFile)
{
    FILE* stream = stderr;
    if (std::getenv("WPK_CAPTURE_CONSOLE_OUTPUT") != nullptr) {
        if (FILE* file = std::fopen(captureFile, "a+"))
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

} // namespace

void w_logFailure(const char* format, ...)
{
    try {
        FILE* const stream = failureStream();
        va_list args;
        va_start(args, format);
        writeLine(stream, format, args);
        va_end(args);
        std::fflush(stream);
    } catch (...) {
    }
}

void w_logMessage(const char* format, ...)
{
    try {
        FILE* const stream = messageStream();
        va_list args;
        va_start(args, format);
        writeLine(stream, format, args);
        va_end(args);
        // stderr is unbuffered; a capture file is flushed so that the line is
        // on disk before the code goes on.
        if (stream != stderr)
            std::fflush(stream);
    } catch (...) {
    }
}

} // namespace WPK
