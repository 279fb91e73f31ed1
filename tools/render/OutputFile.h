// Where a render goes, and how it gets there without harming anything else.
//
// A regular file, new or existing, is written under a temporary name in its
// folder and renamed into place when complete, so a failed or interrupted
// render never leaves a file that looks finished; an existing file keeps its
// permissions (and its owner and group where the user may set them).  A
// symbolic link is followed: its target is written, the link stays.  A
// character device or a FIFO is written in place as it is: nothing is
// created, renamed or truncated.  A folder, a socket, a block device, a file
// the user may not write and the input file itself are refused before
// anything is written.
//
// Standard output is "-", or any name for the pipe, FIFO, character device
// or socket standard output is (/dev/stdout, /dev/fd/1, a link to them): it
// is written in place through descriptor 1.  An output that cannot seek (a
// pipe, a FIFO, a terminal) takes only a format that streams; any other is
// refused before a byte is written.
#pragma once

#include <string>

#include <sys/stat.h>

#include "tools/render/OutputFormat.h"

namespace render {

class OutputFile {
public:
    // Decides how to write the output named on the command line in the
    // given format.  Returns an empty text, or one line saying why it cannot
    // be written.
    std::string prepare(const std::string& named, const std::string& inputPath, const OutputFormat& format);

    // Opens the file to write: the temporary file, the device or FIFO
    // itself, or standard output.  Returns the descriptor, or -1 with one
    // line in error.
    int open(std::string& error);

    // Whether the descriptor open() returned can seek.
    bool seekable() const { return canSeek; }

    // Whether the render goes to standard output (where the closing report
    // must not go).
    bool toStandardOutput() const { return kind == Kind::StandardOutput; }

    // Finishes the descriptor open() returned: a temporary file is synced
    // to disk, closed and moved into place; a device or FIFO is closed;
    // standard output stays open.  Returns an empty text or one line saying
    // what failed (the temporary file then stays for discard()).
    std::string commit(int fd);

    // Removes the temporary file, if there is one.  Async-signal-safe: the
    // renderer calls it from its handler of terminating signals.
    static void discard();

    // How the render reached the named output, for the closing report:
    // "wrote OUT", "replaced OUT (through the link to FILE)", "wrote OUT (in
    // place: a FIFO)".
    std::string report() const;

private:
    enum class Kind { NewFile, ExistingFile, InPlace, StandardOutput };

    // Refuses a format that cannot stream to a descriptor that cannot seek.
    std::string checkStreaming(bool descriptorSeeks) const;

    std::string named; // as given
    std::string target; // after symbolic links
    bool throughLink = false;
    Kind kind = Kind::NewFile;
    OutputFormat format;
    bool canSeek = true;
    struct stat existing { }; // the file that is replaced or written in place
};

} // namespace render
