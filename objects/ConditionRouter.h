// ConditionRouter: passes every message on, to outlet 1 while its condition
// holds and to outlet 0 otherwise.
#pragma once

#include <cmath>

#include "objects/ObjectSupport.h"

struct ConditionRouter {
    bool condition;

    void init(bool initial) { condition = initial; } // [main-thread]

    // Inlet 0: any message, unchanged, to outlet 1 (condition true) or 0.
    // Inlet 1: a float x sets condition := x != 0 (NaN counts as false).  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);

    // The inlet 1 rule on a plain value.
    void setCondition(float x) { condition = x != 0.0f && !std::isnan(x); } // [audio-thread]
};
