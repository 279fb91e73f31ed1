#include "tools/render/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace render {

namespace {

// The temporary file being written, for discard() in a signal handler.
char temporaryPath[4096] = "";

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Follows symbolic links from path to the name they end at, which need not
// exist yet (a dangling link names the file to create).
bool followLinks(const std::string& path, std::string& target, bool& followed)
{
    std::string current = path;
    followed = false;
    for (int hops = 0; hops < 40; ++hops) { // the kernel's own limit for a path
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            target = current;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            target = current;
            return true;
        }
        char text[4096];
        const ssize_t length = readlink(current.c_str(), text, sizeof text - 1);
        if (length < 0) {
            return false;
        }
        const std::string next(text, static_cast<size_t>(length));
        const bool relativeToHere = next[0] != '/' && current.find('/') == std::string::npos;
        current = next[0] == '/' || relativeToHere ? next : folderOf(current) + "/" + next;
        followed = true;
    }
    errno = ELOOP;
    return false;
}

const char* kindOf(mode_t mode)
{
    return S_ISSOCK(mode) ? "a socket" : S_ISBLK(mode) ? "a block device" : "neither a file nor a device";
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

std::string OutputFile::checkStreaming(bool descriptorSeeks) const
{
    if (descriptorSeeks || format.streams) {
        return "";
    }
    const char* const why
        = ": it cannot seek (a pipe, a FIFO or a terminal), so it takes only the formats that "
          "stream, ";
    return "cannot write output " + named + why + kStreamingExtensions + ", not " + format.name
        + " (--format au or --format flac)";
}

std::string OutputFile::prepare(
    const std::string& name, const std::string& inputPath, const OutputFormat& chosen)
{
    named = name;
    format = chosen;
    const std::string prefix = "cannot write output " + named + ": ";

    // Standard output: "-", or another name of the pipe, device or socket
    // it is.  A regular file behind descriptor 1 under another name is
    // written as that file (a temporary beside it, renamed into place).
    struct stat standardOutput;
    const bool haveStandardOutput = fstat(STDOUT_FILENO, &standardOutput) == 0;
    struct stat namedFile;
    if (named == "-"
        || (haveStandardOutput && !S_ISREG(standardOutput.st_mode) && stat(named.c_str(), &namedFile) == 0
            && sameFile(namedFile, standardOutput))) {
        if (!haveStandardOutput) {
            return prefix + "standard output is closed";
        }
        kind = Kind::StandardOutput;
        existing = standardOutput;
        struct stat input;
        if (stat(inputPath.c_str(), &input) == 0 && sameFile(input, existing)) {
            return prefix + "it is the input file";
        }
        canSeek = lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
        return checkStreaming(canSeek);
    }

    if (!followLinks(named, target, throughLink)) {
        return prefix + std::strerror(errno);
    }
    if (stat(target.c_str(), &existing) != 0) {
        if (errno == ENOENT) {
            kind = Kind::NewFile; // a missing folder shows when the file is created
            return "";
        }
        return prefix + std::strerror(errno);
    }
    if (S_ISDIR(existing.st_mode)) {
        return prefix + "it is a folder";
    }
    // Compared by device and inode: hard links, symbolic links and other
    // spellings of the input's path are all the input.
    struct stat input;
    if (stat(inputPath.c_str(), &input) == 0 && sameFile(input, existing)) {
        return prefix + "it is the input file";
    }
    if (S_ISREG(existing.st_mode)) {
        if (access(target.c_str(), W_OK) != 0) {
            return prefix + std::strerror(errno);
        }
        kind = Kind::ExistingFile;
        return "";
    }
    if (S_ISFIFO(existing.st_mode)) {
        kind = Kind::InPlace;
        canSeek = false;
        return checkStreaming(canSeek);
    }
    if (S_ISCHR(existing.st_mode)) {
        kind = Kind::InPlace; // whether it seeks shows once it is open
        return "";
    }
    return prefix + "it is " + kindOf(existing.st_mode)
        + "; the renderer writes regular files, character devices and FIFOs";
}

int OutputFile::open(std::string& error)
{
    const std::string prefix = "cannot write output " + named + ": ";
    if (kind == Kind::StandardOutput) {
        return STDOUT_FILENO;
    }
    if (kind == Kind::InPlace) {
        // Blocks until a FIFO has a reader, as writing to a FIFO does.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        if (fd < 0 || fstat(fd, &opened) != 0) {
            error = prefix + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return -1;
        }
        if (!S_ISCHR(opened.st_mode) && !S_ISFIFO(opened.st_mode)) {
            close(fd);
            error = prefix + "it changed while the render was being set up";
            return -1;
        }
        canSeek = lseek(fd, 0, SEEK_CUR) >= 0;
        error = checkStreaming(canSeek);
        if (!error.empty()) {
            close(fd);
            return -1;
        }
        return fd;
    }

    const size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string pattern = folderOf(target) + "/." + base + ".partial-XXXXXX";
    if (pattern.size() >= sizeof temporaryPath) {
        error = prefix + std::strerror(ENAMETOOLONG);
        return -1;
    }
    std::strcpy(temporaryPath, pattern.c_str());
    const int fd = mkstemp(temporaryPath);
    if (fd < 0) {
        temporaryPath[0] = '\0';
        error = prefix + std::strerror(errno);
        return -1;
    }
    if (kind == Kind::ExistingFile) {
        // Owner and group first: changing them may clear mode bits.  Only
        // root may give a file away; anyone else keeps the file as theirs.
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // the permissions below still hold
        }
        fchmod(fd, existing.st_mode & 0777);
    } else {
        // mkstemp creates 0600; a new file gets the usual permissions.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    return fd;
}

std::string OutputFile::commit(int fd)
{
    if (kind == Kind::StandardOutput) {
        return "";
    }
    const std::string prefix = "writing " + named + " failed while closing it: ";
    if (kind == Kind::InPlace) {
        return close(fd) == 0 ? "" : prefix + std::strerror(errno);
    }
    // On disk before it takes the old file's name: a crash after the rename
    // must not leave a name that points at data never written.
    if (fsync(fd) != 0) {
        const int failure = errno;
        close(fd);
        return prefix + std::strerror(failure);
    }
    if (close(fd) != 0) {
        return prefix + std::strerror(errno);
    }
    if (temporaryPath[0] == '\0') {
        return "";
    }
    if (std::rename(temporaryPath, target.c_str()) != 0) {
        return "cannot move the finished render to " + target + ": " + std::strerror(errno);
    }
    temporaryPath[0] = '\0';
    return "";
}

void OutputFile::discard()
{
    if (temporaryPath[0] != '\0') {
        unlink(temporaryPath);
        temporaryPath[0] = '\0';
    }
}

std::string OutputFile::report() const
{
    std::string text = (kind == Kind::ExistingFile ? "replaced " : "wrote ") + named;
    if (throughLink) {
        text += " (through the link to " + target + ")";
    }
    if (kind == Kind::InPlace) {
        text += S_ISFIFO(existing.st_mode) ? " (in place: a FIFO)" : " (in place: a character device)";
    }
    if (kind == Kind::StandardOutput) {
        text = "wrote standard output";
    }
    return text;
}

} // namespace render
