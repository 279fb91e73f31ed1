// Expression: a function of 100 float arguments supplied by the patch.
#pragma once

#include "objects/ObjectSupport.h"

constexpr int kExpressionArguments = 100;

// Evaluates the patch's expression on its argument array.
using ExpressionFunction = float (*)(const float* arguments);

struct Expression {
    float arguments[kExpressionArguments];
    ExpressionFunction function;

    void init(ExpressionFunction f); // [main-thread]

    // Inlet 0: a list (atom 0 not a Bang) sets argument i from every Float
    // atom i (i < 100, walked from the last atom to the first); then every
    // inlet-0 message, a bang or an empty one included, evaluates and emits.
    // Inlet i (1 ... 99): a float sets argument i, no output.  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);

    // 0 without a function.
    float evaluate() const { return function ? function(arguments) : 0.0f; } // [audio-thread]
};
