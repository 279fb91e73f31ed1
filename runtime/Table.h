// Table: a named float buffer owned by a patch, found by the hash of its
// name.  buffer holds size + 1 floats: index size is a guard sample that
// "mirror" sets to sample 0, so a reader interpolating between the last and
// the first sample needs no wrap.
//
// Signal objects keep a pointer to the Table, never to its buffer: the
// buffer moves whenever the length changes beyond the reserved capacity.
#pragma once

#include <cstdint>

#include "Message.h"

class PatchContext;
using MessageSender = void (*)(PatchContext* context, int inlet, const Message* message);

struct Table {
    float* buffer = nullptr; // allocated floats: indices 0 .. allocated - 1
    uint32_t length = 0; // samples the table holds
    uint32_t size = 0; // same as length; also the guard index
    uint32_t allocated = 0; // size + 1
    uint32_t head = 0; // position the table's writer has reached
    uint32_t capacity = 0; // floats the buffer can hold without reallocating

    // All zero, n samples plus the guard.  Returns bytes allocated.
    // [main-thread]
    uint32_t create(uint32_t n);
    void destroy(); // [main-thread]

    // Makes room for n samples plus the guard up front, keeping length and
    // contents, so that a later setLength(m <= n) does not allocate.
    // Returns the bytes allocated (0 if nothing was needed), or 0 and false
    // through ok when the allocation failed.  [main-thread]
    uint32_t reserve(uint32_t n, bool* ok = nullptr);

    // Changes the length, keeping the first min(old size, n) + 1 samples and
    // zeroing the new ones up to and including the guard.  On allocation
    // failure the old buffer and size are kept.  [audio-thread] when n fits the
    // reserved capacity (no allocation then), [main-thread] otherwise.
    void setLength(uint32_t n);

    // "resize" <x> and "mirror"; anything else is ignored.  "resize" answers
    // the size through outlet 0 with the message's time stamp.  [audio-thread]
    void onMessage(PatchContext* context, const Message* message, MessageSender outlet);
};
