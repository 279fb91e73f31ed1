/*
 * Tests, keys, copies and measures messages by the type tag of their atoms. Symbol texts live
 * outside the atoms: copyAtom shares the pointer, while copyMessageTo packs the texts behind the
 * atoms, in the layout exactByteSize measures.
 */
#include "Message.h"

bool atomIsSymbol(const Message* m, int i, const char* text)
{
    if (m->atomCount <= i)
        return false;
    const Atom& a = m->atoms()[i];
    if (a.type == Symbol)
        return std::strcmp(a.payload.s, text) == 0;
    // Only hashes are compared here, so another text with the same hash also matches.
    if (a.type == Hash)
        return a.payload.h == hashSymbol(text);
    return false;
}

uint32_t atomHash(const Message* m, int i)
{
    const Atom& a = m->atoms()[i];
    switch (a.type) {
    case Bang:
        return 0xFFFFFFFFu;
    case Float: {
        uint32_t bits;
        // Keys follow the bit pattern, not numeric equality: 0.0f gives 0, -0.0f gives 0x80000000.
        std::memcpy(&bits, &a.payload.f, sizeof bits);
        return bits;
    }
    case Symbol:
        return hashSymbol(a.payload.s);
    case Hash:
        return a.payload.h;
    default:
        return 0;
    }
}

void copyAtom(Message* dst, int i, const Message* src, int j)
{
    const Atom& a = src->atoms()[j];
    switch (a.type) {
    case Bang:
        setBangAtom(dst, i);
        break;
    case Float:
        setFloatAtom(dst, i, a.payload.f);
        break;
    case Hash:
        setHashAtom(dst, i, a.payload.h);
        break;
    case Symbol:
        setSymbolAtom(dst, i, a.payload.s);
        break;
    default:
        break;
    }
}

uint32_t exactByteSize(const Message* m)
{
    // One Symbol atom holding "echo" takes 8 + 16 + 5 = 29 bytes, terminator included.
    uint32_t bytes = messageBytesFor(m->atomCount);
    for (int i = 0; i < m->atomCount; ++i)
        if (m->atoms()[i].type == Symbol)
            bytes += static_cast<uint32_t>(std::strlen(m->atoms()[i].payload.s)) + 1;
    return bytes;
}

Message* copyMessageTo(const Message* src, void* buffer)
{
    Message* copy = static_cast<Message*>(buffer);
    const uint32_t fixed = messageBytesFor(src->atomCount);
    std::memcpy(copy, src, fixed);
    char* next = static_cast<char*>(buffer) + fixed;
    for (int i = 0; i < src->atomCount; ++i) {
        Atom& a = copy->atoms()[i];
        if (a.type != Symbol)
            continue;
        const size_t len = std::strlen(src->atoms()[i].payload.s) + 1;
        std::memcpy(next, src->atoms()[i].payload.s, len);
        a.payload.s = next;
        next += len;
    }
    // Replaces the count copied from src, which can differ from the bytes written; the total must
    // stay within 65535 to fit.
    copy->byteSize = static_cast<uint16_t>(next - static_cast<char*>(buffer));
    return copy;
}
