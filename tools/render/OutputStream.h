// The encoder's writes to the output descriptor.
//
// libsndfile does not report every failed write: the last frame a FLAC
// encoder writes from sf_close, or a header written again at the end, can
// fail (a full disk) while sf_close still answers 0.  So the encoder writes
// through callbacks that keep the first failure, and the renderer asks for
// it after every write and after closing.
#pragma once

#include <string>

#include <sndfile.h>

namespace render {

class OutputStream {
public:
    // An encoder on fd, which it does not close; seekable says whether fd
    // can seek.  Null, with libsndfile's reason in error, when refused or
    // when writing the header failed (then failure() is not 0).
    SNDFILE* open(int fd, bool seekable, SF_INFO& info, std::string& error);

    // The errno of the first write that failed, 0 while none has.
    int failure() const { return firstFailure; }

private:
    static sf_count_t length(void* self);
    static sf_count_t seek(sf_count_t offset, int whence, void* self);
    static sf_count_t read(void* buffer, sf_count_t count, void* self);
    static sf_count_t write(const void* buffer, sf_count_t count, void* self);
    static sf_count_t tell(void* self);

    int fd = -1;
    bool seekable = true;
    int firstFailure = 0;
};

} // namespace render
