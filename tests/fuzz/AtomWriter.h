// Writes well-formed atoms (sizes and 8-byte padding always right) into a
// fixed buffer: enough to build event sequences of any content.
#pragma once

#include <cstdint>
#include <cstring>

#include <lv2/atom/atom.h>

namespace fuzzatom {

class AtomWriter {
public:
    AtomWriter(uint8_t* buffer, uint32_t capacity)
        : buf(buffer)
        , cap(capacity)
    {
    }

    bool hasRoom(uint32_t n) const { return used + n + 8 <= cap; }
    uint32_t size() const { return used; }

    // An atom header whose size endAtom fills in; returns its offset.
    uint32_t beginAtom(uint32_t type)
    {
        const uint32_t at = used;
        const LV2_Atom header = { 0, type };
        raw(&header, sizeof header);
        return at;
    }
    void endAtom(uint32_t at)
    {
        LV2_Atom* atom = reinterpret_cast<LV2_Atom*>(buf + at);
        atom->size = used - at - static_cast<uint32_t>(sizeof(LV2_Atom));
    }

    void raw(const void* data, uint32_t n)
    {
        if (used + n > cap)
            n = cap - used;
        std::memcpy(buf + used, data, n);
        used += n;
    }
    void u32(uint32_t v) { raw(&v, 4); }
    void i64(int64_t v) { raw(&v, 8); }
    void pad()
    {
        static const uint8_t zeros[8] = {};
        raw(zeros, (8 - used % 8) % 8);
    }

private:
    uint8_t* buf;
    uint32_t cap;
    uint32_t used = 0;
};

} // namespace fuzzatom
