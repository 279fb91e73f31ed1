// Message: a flat, byte-copyable, time-stamped list of 16-byte atoms.
//
// Layout (fixed: arena block classes and ring record sizes are computed
// from it): an 8-byte header {timestamp u32, atomCount u16, byteSize u16}
// followed by atomCount atoms of 16 bytes {type u32, 4 reserved bytes,
// 8-byte payload}.  byteSize counts the header, the atoms and, for a
// self-contained copy, the packed symbol texts behind the atoms.
//
// Construction and the setters never allocate.  Messages are built on the
// caller's stack with MessageBuffer<N>.  Every function here works on the
// caller's memory only and may run on any thread, the audio thread
// included: [any-thread].
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum AtomType : uint32_t {
    Bang = 0,
    Float = 1,
    Symbol = 2,
    Hash = 3,
};

struct Atom {
    uint32_t type;
    uint32_t reserved; // keeps the payload 8-byte aligned; never read
    union {
        float f;
        const char* s;
        uint32_t h;
        uint64_t raw;
    } payload;
};

struct alignas(8) Message {
    uint32_t timestamp; // absolute sample time at which the message is due
    uint16_t atomCount;
    uint16_t byteSize; // bytes of a self-contained copy

    // Accessors of the atoms behind the header.  [any-thread]
    Atom* atoms() { return reinterpret_cast<Atom*>(this + 1); }
    const Atom* atoms() const { return reinterpret_cast<const Atom*>(this + 1); }

    AtomType atomType(int i) const { return static_cast<AtomType>(atoms()[i].type); }

    // Format tests always include the count test.  [any-thread]
    bool isFloat(int i) const { return atomCount > i && atoms()[i].type == Float; }
    bool isBang(int i) const { return atomCount > i && atoms()[i].type == Bang; }
    bool isSymbol(int i) const { return atomCount > i && atoms()[i].type == Symbol; }
    bool isHash(int i) const { return atomCount > i && atoms()[i].type == Hash; }

    float floatAt(int i) const { return atoms()[i].payload.f; }
    const char* symbolAt(int i) const { return atoms()[i].payload.s; }
    uint32_t hashAt(int i) const { return atoms()[i].payload.h; }
};

static_assert(sizeof(Message) == 8, "message header is 8 bytes");
static_assert(sizeof(Atom) == 16, "atoms are 16 bytes");

constexpr uint32_t kMessageHeaderBytes = 8;
constexpr uint32_t kAtomBytes = 16;

constexpr uint32_t messageBytesFor(uint32_t atomCount)
{
    return kMessageHeaderBytes + kAtomBytes * atomCount;
}

// Stack storage for a message of up to N atoms (without symbol texts).
template <int N> struct MessageBuffer {
    alignas(8) unsigned char bytes[messageBytesFor(N)];
    Message* get() { return reinterpret_cast<Message*>(bytes); }
    Message* operator->() { return get(); }
};

// hashSymbol: MurmurHash2 with seed 0, whose tail bytes are taken as signed
// 8-bit values (sign-extended), unlike the common form.  Null and "" hash
// to 0.  constexpr so receiver and table hashes can be checked at compile
// time against their names.  [any-thread]
constexpr uint32_t hashSymbol(const char* text)
{
    if (text == nullptr)
        return 0;
    uint32_t n = 0;
    while (text[n] != '\0')
        ++n;

    constexpr uint32_t m = 0x5bd1e995; // MurmurHash2 multiplier
    uint32_t h = n;
    uint32_t i = 0;
    for (; n - i >= 4; i += 4) {
        uint32_t k = static_cast<uint32_t>(static_cast<unsigned char>(text[i]))
            | static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8
            | static_cast<uint32_t>(static_cast<unsigned char>(text[i + 2])) << 16
            | static_cast<uint32_t>(static_cast<unsigned char>(text[i + 3])) << 24;
        k *= m;
        k ^= k >> 24;
        k *= m;
        h *= m;
        h ^= k;
    }
    const uint32_t r = n - i;
    auto tailByte = [&](uint32_t j) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i + j])));
    };
    if (r == 3)
        h ^= tailByte(2) << 16;
    if (r >= 2)
        h ^= tailByte(1) << 8;
    if (r >= 1) {
        h ^= tailByte(0);
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// ---- construction (caller provides at least messageBytesFor(count) bytes);
// all [any-thread]

inline void initMessage(Message* m, uint16_t count, uint32_t timestamp)
{
    m->timestamp = timestamp;
    m->atomCount = count;
    m->byteSize = static_cast<uint16_t>(messageBytesFor(count));
}

inline void setFloatAtom(Message* m, int i, float f)
{
    Atom& a = m->atoms()[i];
    a.type = Float;
    a.payload.raw = 0;
    a.payload.f = f;
}

inline void setBangAtom(Message* m, int i)
{
    Atom& a = m->atoms()[i];
    a.type = Bang;
    a.payload.raw = 0;
}

inline void setHashAtom(Message* m, int i, uint32_t h)
{
    Atom& a = m->atoms()[i];
    a.type = Hash;
    a.payload.raw = 0;
    a.payload.h = h;
}

// Points atom i at text (not copied) and counts its bytes into byteSize.
inline void setSymbolAtom(Message* m, int i, const char* text)
{
    Atom& a = m->atoms()[i];
    a.type = Symbol;
    a.payload.s = text;
    m->byteSize = static_cast<uint16_t>(m->byteSize + std::strlen(text) + 1);
}

inline void initFloatMessage(Message* m, uint32_t timestamp, float f)
{
    initMessage(m, 1, timestamp);
    setFloatAtom(m, 0, f);
}

inline void initBangMessage(Message* m, uint32_t timestamp)
{
    initMessage(m, 1, timestamp);
    setBangAtom(m, 0);
}

inline void initSymbolMessage(Message* m, uint32_t timestamp, const char* text)
{
    initMessage(m, 1, timestamp);
    setSymbolAtom(m, 0, text);
}

inline void initHashMessage(Message* m, uint32_t timestamp, uint32_t h)
{
    initMessage(m, 1, timestamp);
    setHashAtom(m, 0, h);
}

// ---- tests and copies; all [any-thread]

// True if atom i is a Symbol equal to text, or a Hash equal to hashSymbol(text).
bool atomIsSymbol(const Message* m, int i, const char* text);

// Any atom as a key: Bang 0xFFFFFFFF, Float its raw bits, Symbol its hash,
// Hash its value.
uint32_t atomHash(const Message* m, int i);

// Atom i of dst := atom j of src; a Symbol shares the text and counts its
// bytes into dst's byteSize.  Other types leave dst unchanged.
void copyAtom(Message* dst, int i, const Message* src, int j);

// Deep copy into buffer (at least src->byteSize bytes): header and atoms,
// then every symbol text packed behind the atoms in atom order, with the
// copied atoms re-pointed there.  The copy's byteSize is exact.
Message* copyMessageTo(const Message* src, void* buffer);

// Exact byteSize of a self-contained copy of m.
uint32_t exactByteSize(const Message* m);
