// UnaryOperator: the one-argument functions of the control graph.
#pragma once

#include "objects/ObjectSupport.h"

// ---- interface

// Operation codes of unaryOp (single-precision library functions).
enum UnaryOpCode : int {
    kOpArcSine = 0,
    kOpArcSineHyperbolic = 1,
    kOpArcCosine = 2,
    kOpArcCosineHyperbolic = 3,
    kOpArcTangent = 4,
    kOpArcTangentHyperbolic = 5,
    kOpSine = 6,
    kOpSineHyperbolic = 7,
    kOpCosine = 8,
    kOpCosineHyperbolic = 9,
    kOpTangent = 10,
    kOpTangentHyperbolic = 11,
    kOpExponential = 12,
    kOpAbsolute = 13,
    kOpSquareRoot = 14, // 0 for x <= 0 and NaN
    kOpLog = 15, // natural; 0 for x <= 0 and NaN
    kOpLog2 = 16,
    kOpLog10 = 17,
    kOpCeiling = 18, // |x| >= 2^23 and NaN pass unchanged
    kOpFloor = 19,
    kOpRound = 20, // halves away from zero
};

// Result of operation code on x.  *emitted (when given) says whether the code
// exists (0 ... 20); for any other code the result is 0 and nothing is to be
// emitted.
float unaryOp(int code, float x, bool* emitted = nullptr); // [any-thread]

struct UnaryOperator {
    // Inlet 0: a float x: emits unaryOp(code, x) for codes 0 ... 20.  [audio-thread]
    static void onMessage(
        PatchContext* context, int inlet, const Message* message, MessageSender outlet, int code);
};
