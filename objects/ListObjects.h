// ListPack: holds a list of n atoms, fills it from its inlets and emits it.
// ListSlice: emits a contiguous part of an incoming list.
#pragma once

#include <initializer_list>

#include "objects/ObjectSupport.h"

struct ListPack {
    Message* held = nullptr; // n atoms on the heap; null when init failed
    int size = 0; // n

    // Allocates the held message (8 + 16 n bytes) with n Float atoms holding
    // the initial values (stored as floats), time stamp 0.  Returns the bytes
    // allocated; 0 when n is negative, above 4095 or the allocation failed,
    // and the pack then ignores every message.
    uint32_t init(int n, const double* initial); // [main-thread]
    uint32_t init(std::initializer_list<double> initial); // [main-thread]
    // [main-thread]
    void destroy(); // frees the held message; safe after a failed init and without init

    // Inlet i (1 ... n - 1), by atom 0: a Float sets held atom i, a Symbol
    // points held atom i at the same text (the held byteSize grows by its
    // length + 1 every time), a Hash stores its hash, a Bang does nothing.
    // Inlet 0: held atoms min(count, n) - 1 down to 0 take the incoming
    // Floats, and Symbols and Hashes as Hash atoms (Bangs keep the held atom);
    // then the held message takes the incoming time stamp and goes to
    // outlet 0.  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);
};

// Longest slice ListSlice emits: the slice is built on the stack.  A longer
// slice is dropped.
constexpr int kListSliceMaxAtoms = 256;

struct ListSlice {
    int32_t start; // a negative start counts as 0
    int32_t length; // <= 0: to the end of the list

    // [main-thread]
    void init(int32_t initialStart, int32_t initialLength)
    {
        start = initialStart;
        length = initialLength;
    }

    // Inlet 0: atoms start ... start + n - 1 of the list (n = length, or the
    // rest of the list) to outlet 0, Symbols still pointing at the incoming
    // texts; a Bang to outlet 1 when start is not below the atom count.
    // Inlet 1: a float sets start (a second float sets length).  Inlet 2: a
    // float sets length.  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);
};
