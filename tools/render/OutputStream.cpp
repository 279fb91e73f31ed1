#include "tools/render/OutputStream.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace render {

SNDFILE* OutputStream::open(int descriptor, bool canSeek, SF_INFO& info, std::string& error)
{
    fd = descriptor;
    seekable = canSeek;
    firstFailure = 0;
    SNDFILE* file = nullptr;
    if (!seekable && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AU) {
        // AU on a descriptor that cannot seek: libsndfile's own pipe mode
        // leaves the header as first written, where through the callbacks
        // it would append it again at the end.  Its sample writes go
        // straight to the descriptor, so a failure shows in their count.
        file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    } else {
        SF_VIRTUAL_IO io { length, seek, read, write, tell };
        file = sf_open_virtual(&io, SFM_WRITE, &info, this);
    }
    if (file == nullptr) {
        const int systemError = errno;
        error = sf_strerror(nullptr);
        // The header's write failed (a reader that went away): a failed
        // write, not a refusal.
        if (sf_error(nullptr) == SF_ERR_SYSTEM && firstFailure == 0) {
            firstFailure = systemError != 0 ? systemError : EIO;
        }
    }
    return file;
}

sf_count_t OutputStream::length(void* self)
{
    struct stat st;
    return fstat(static_cast<OutputStream*>(self)->fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t OutputStream::seek(sf_count_t offset, int whence, void* self)
{
    const OutputStream& stream = *static_cast<OutputStream*>(self);
    return stream.seekable ? lseek(stream.fd, offset, whence) : -1;
}

sf_count_t OutputStream::read(void* buffer, sf_count_t count, void* self)
{
    return ::read(static_cast<OutputStream*>(self)->fd, buffer, static_cast<size_t>(count));
}

// Writes all of it, or keeps why not.
sf_count_t OutputStream::write(const void* buffer, sf_count_t count, void* self)
{
    OutputStream& stream = *static_cast<OutputStream*>(self);
    const char* bytes = static_cast<const char*>(buffer);
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(stream.fd, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (stream.firstFailure == 0) {
                stream.firstFailure = n < 0 ? errno : EIO;
            }
            break;
        }
        done += n;
    }
    return done;
}

sf_count_t OutputStream::tell(void* self)
{
    const OutputStream& stream = *static_cast<OutputStream*>(self);
    return stream.seekable ? lseek(stream.fd, 0, SEEK_CUR) : -1;
}

} // namespace render
