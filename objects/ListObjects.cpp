/*
 * ListPack edits one heap message in place and sends that same message each time, so its atoms
 * persist from one send to the next. ListSlice keeps only its two numbers and builds each result
 * in a temporary message on the stack.
 */
#include "objects/ListObjects.h"

#include <cstdlib>
#include <cstring>

namespace {

// With an 8-byte header and 16 bytes per atom, 4095 atoms take 65528 bytes; 4096 would take 65544,
// above the limit of 65535.
constexpr int kMaxMessageAtoms = 4095; // byteSize is 16 bits wide

// setSymbolAtom, with byteSize saturating at 65535 rather than wrapping: a
// held list that received symbols many times must never claim fewer bytes
// than its copy needs (the queue then refuses it as too large).
void setSymbolAtomSaturating(Message* m, int i, const char* text)
{
    Atom& a = m->atoms()[i];
    a.type = Symbol;
    a.payload.raw = 0;
    a.payload.s = text;
    // Summed in 32 bits so that an excess shows: 65530 plus a text of 9 characters and its
    // terminator is 65540, stored as 65535.
    const uint32_t grown = m->byteSize + static_cast<uint32_t>(std::strlen(text)) + 1;
    m->byteSize = static_cast<uint16_t>(grown > 0xFFFFu ? 0xFFFFu : grown);
}

} // namespace

uint32_t ListPack::init(int n, const double* initial)
{
    // An earlier held message is not freed here, so destroy has to come before a second init.
    held = nullptr;
    size = 0;
    if (n < 0 || n > kMaxMessageAtoms)
        return 0;
    const uint32_t bytes = messageBytesFor(static_cast<uint32_t>(n));
    held = static_cast<Message*>(std::malloc(bytes));
    if (held == nullptr)
        return 0;
    size = n;
    initMessage(held, static_cast<uint16_t>(n), 0);
    for (int i = 0; i < n; ++i)
        setFloatAtom(held, i, static_cast<float>(initial[i]));
    return bytes;
}

uint32_t ListPack::init(std::initializer_list<double> initial)
{
    return init(static_cast<int>(initial.size()), initial.begin());
}

void ListPack::destroy()
{
    std::free(held);
    held = nullptr;
    size = 0;
}

void ListPack::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    // Inlet 0 passes even when size is 0, so a pack of no atoms still sends its empty message.
    if (held == nullptr || inlet < 0 || (inlet > 0 && inlet >= size))
        return;
    if (inlet > 0) {
        if (message->atomCount < 1)
            return;
        switch (message->atomType(0)) {
        case Float:
            setFloatAtom(held, inlet, message->floatAt(0));
            break;
        case Symbol:
            // Only the pointer is kept, so the text has to outlive its place in the held list.
            setSymbolAtomSaturating(held, inlet, message->symbolAt(0));
            break;
        case Hash:
            setHashAtom(held, inlet, atomHash(message, 0));
            break;
        default:
            break;
        }
        return;
    }
    // Held atoms past the end of a shorter list keep their values: with size 3, [7] replaces atom
    // 0 and three atoms are sent.
    const int fill = message->atomCount < size ? message->atomCount : size;
    for (int i = fill - 1; i >= 0; --i) {
        switch (message->atomType(i)) {
        case Float:
            setFloatAtom(held, i, message->floatAt(i));
            break;
        case Symbol:
        case Hash:
            // Storing the hash means the held message keeps no pointer to a text of the incoming
            // list.
            setHashAtom(held, i, atomHash(message, i));
            break;
        default:
            break;
        }
    }
    held->timestamp = message->timestamp;
    outlet(context, 0, held);
}

void ListSlice::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    switch (inlet) {
    case 0: {
        const int count = message->atomCount;
        const int first = start > 0 ? start : 0;
        // An empty list always ends here, since first is at least 0.
        if (first >= count) {
            emitBang(context, outlet, 1, message->timestamp);
            return;
        }
        const int rest = count - first;
        // With 5 atoms and start 2, rest is 3: length 2 gives atoms 2 and 3, while length 0 or 9
        // gives atoms 2 to 4.
        const int n = (length > 0 && length < rest) ? length : rest;
        // Checked before the buffer is filled, as it has room for no more atoms than this.
        if (n > kListSliceMaxAtoms)
            return;
        MessageBuffer<kListSliceMaxAtoms> slice;
        initMessage(slice.get(), static_cast<uint16_t>(n), message->timestamp);
        for (int i = 0; i < n; ++i)
            copyAtom(slice.get(), i, message, first + i);
        outlet(context, 0, slice.get());
        return;
    }
    case 1:
        if (message->isFloat(0)) {
            start = truncateToInt32(message->floatAt(0));
            if (message->isFloat(1))
                length = truncateToInt32(message->floatAt(1));
        }
        return;
    case 2:
        if (message->isFloat(0))
            length = truncateToInt32(message->floatAt(0));
        return;
    default:
        return;
    }
}
