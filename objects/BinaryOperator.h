// BinaryOperator and BinaryOperatorConst: arithmetic, comparison and bit
// operations of a left operand (the incoming float) with a right operand.
#pragma once

#include "objects/ObjectSupport.h"

// ---- interface

// Operation codes of binaryOp.  Integer operations work on truncateToInt32
// of both operands; their results and every comparison are floats (1 or 0).
enum BinaryOpCode : int {
    kOpAdd = 0,
    kOpSubtract = 1,
    kOpMultiply = 2,
    kOpDivide = 3, // 0 for a divisor of 0 or NaN
    kOpIntegerDivide = 4, // 0 for int(k) == 0, and for -2^31 / -1
    kOpIntegerRemainder = 5, // sign of int(f); 0 for int(k) == 0, and for -2^31 rem -1
    kOpModulo = 6, // remainder made non-negative by adding |k|
    kOpShiftLeft = 7,
    kOpShiftRight = 8, // arithmetic
    kOpBitAnd = 9,
    kOpBitXor = 10,
    kOpBitOr = 11,
    kOpEqual = 12, // also 1 when either operand is NaN
    kOpNotEqual = 13,
    kOpLogicalAnd = 14, // NaN counts as 0
    kOpLogicalOr = 15,
    kOpLess = 16,
    kOpLessEqual = 17,
    kOpGreater = 18,
    kOpGreaterEqual = 19,
    kOpMaximum = 20, // k if k > f, else f: a NaN f passes
    kOpMinimum = 21, // k if k < f, else f
    kOpPower = 22, // 0 for f <= 0
    kOpArcTangent2 = 23, // atan2f(f, k); 0 when both are 0
};

// Result of operation code on left operand f and right operand k; 0 for an
// unknown code.  Never traps and never divides by zero.
float binaryOp(int code, float f, float k); // [any-thread]

// Keeps its right operand between messages.
struct BinaryOperator {
    float right; // k

    void init(float initialRight) { right = initialRight; } // [main-thread]

    // Inlet 0: a float f (and optionally a second float, which first becomes
    // the right operand): emits binaryOp(code, f, right).  Inlet 1: a float
    // sets the right operand, no output.  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet, int code);
};

// The patch passes the right operand with every call.
struct BinaryOperatorConst {
    // Inlet 0: a float f: emits binaryOp(code, f, right); a second float in
    // the message replaces right for this message only.  [audio-thread]
    static void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet,
        int code, float right);
};
