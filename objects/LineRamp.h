// LineRamp: a value that jumps or ramps linearly to a target over a number of
// frames, one step per frame.
#pragma once

#include "objects/ObjectSupport.h"

struct LineRamp {
    int32_t n; // frames left; below 0 once the ramp has ended (then it stays -1)
    float x; // current value
    float m; // step per frame
    float t; // target

    void init(); // [main-thread]

    // Inlet 0: [v, d] ramps to v over msToSamples(d) frames, [v] jumps to v,
    // "stop" holds the value the ramp would output next.
    void onMessage(PatchContext* context, int inlet, const Message* message); // [audio-thread]

    // A ramp to v over ms, starting from x + m while a ramp is running, else
    // from the target.  A 0-frame ramp outputs its start value once, then v.
    void ramp(PatchContext* context, float v, float ms); // [audio-thread]
    void jump(float v); // [audio-thread]
    void stop(); // [audio-thread]

    // Once the count is below 0 the output is the target and nothing else
    // changes, so the count never wraps however long the ramp idles.  [audio-thread]
    float process()
    {
        if (n < 0)
            return t;
        const float out = x;
        x += m;
        --n;
        return out;
    }
};
