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
#pragma once

#include <string>

#include <sys/stat.h>

namespace render {

class OutputFile {
public:
    // Decides how to write the output named on the command line.  Returns
    // an empty text, or one line saying why it cannot be written.
    std::string prepare(const std::string& named, const std::string& inputPath);

    // Opens the file to write: the temporary file, or the device or FIFO
    // itself.  Returns the descriptor, or -1 with one line in error.
    int open(std::string& error);

    // Moves a complete temporary file into place.  Returns an empty text or
    // one line saying what failed.
    std::string commit();

    // Removes the temporary file, if there is one.  Async-signal-safe: the
    // renderer calls it from its SIGINT and SIGTERM handler.
    static void discard();

    // How the render reached the named output, for the closing report:
    // "wrote OUT", "replaced OUT (through the link to FILE)", "wrote OUT (in
    // place: a FIFO)".
    std::string report() const;

private:
    enum class Kind { NewFile, ExistingFile, InPlace };

    std::string named; // as given
    std::string target; // after symbolic links
    bool throughLink = false;
    Kind kind = Kind::NewFile;
    struct stat existing { }; // the file that is replaced or written in place
};

} // namespace render
