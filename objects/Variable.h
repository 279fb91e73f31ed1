// Variable: holds one value, a Float or a Hash (a symbol is kept as its
// hashSymbol, since the variable cannot keep its text).
#pragma once

#include "objects/ObjectSupport.h"

struct Variable {
    AtomType type; // Float or Hash
    union {
        float f;
        uint32_t h;
    } value;

    void init(float initial); // [main-thread]
    // [main-thread]
    void initName(const char* name); // stores hashSymbol(name)

    // Inlet 0, by atom 0: a Float, Symbol or Hash is stored (a Symbol as its
    // hash) and the incoming message is forwarded unchanged; a Bang emits the
    // stored value as a one-atom message.  Inlet 1: stores, no output.  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);

    // Direct use by the patch.
    void store(float f); // [audio-thread]
    void storeHash(uint32_t h); // [audio-thread]
    bool holdsFloat() const { return type == Float; } // [audio-thread]
    // Emits the stored value stamped timestamp, as a bang on inlet 0 does.
    void emit(PatchContext* context, uint32_t timestamp, MessageSender outlet) const; // [audio-thread]

private:
    // Stores atom 0 if it is a Float, Symbol or Hash; false for a Bang.
    bool storeAtom(const Message* message); // [audio-thread]
};
