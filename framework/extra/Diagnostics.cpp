#include "framework/extra/Diagnostics.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
