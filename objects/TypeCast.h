// TypeCast: converts a message to a bang, a float or a symbol.
#pragma once

#include "objects/ObjectSupport.h"

enum TypeCastTarget : int {
    kCastToBang = 0,
    kCastToFloat = 1,
    kCastToSymbol = 2,
};

struct TypeCast {
    // Inlet 0.  To bang: any message gives a one-atom Bang.  To float: a float
    // in atom 0 gives a one-atom Float (the rest of a list is dropped).  To
    // symbol, by atom 0: a Float gives the Symbol "float", a Bang the Symbol
    // "bang", a Symbol forwards the message unchanged, a Hash gives nothing.  [audio-thread]
    static void onMessage(
        PatchContext* context, int inlet, const Message* message, MessageSender outlet, int target);
};
