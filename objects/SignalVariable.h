// SignalVariable: a value set by messages and read by the signal chain.
#pragma once

#include "objects/ObjectSupport.h"

struct SignalVariable {
    float value;

    void init(float initial) { value = initial; } // [main-thread]

    // Inlet 0: a float sets the value.  [audio-thread]
    void onMessage(PatchContext*, int inlet, const Message* message)
    {
        if (inlet == 0 && message->isFloat(0))
            value = message->floatAt(0);
    }

    float process() const { return value; } // [audio-thread]
};
