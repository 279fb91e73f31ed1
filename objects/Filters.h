// BiquadFilter, OnePole and UnitDelay: the filter kernels of the signal chain.
#pragma once

#include "objects/ObjectSupport.h"

// y = ((b0 x + b1 x1) - (a2 y2 + a1 y1)) + b2 x2, in exactly this grouping.
struct BiquadFilter {
    float x1, x2, y1, y2; // history
    float b0, b1, b2, a1, a2; // coefficients

    // Coefficients as given, history 0.  (1, 0, 0, 0, 0) passes its input.
    void init(float b0_, float b1_, float b2_, float a1_, float a2_); // [main-thread]

    // Inlets 1 ... 5: a float sets b0, b1, b2, a1, a2.  Inlet 0 is the signal.
    void onMessage(PatchContext* context, int inlet, const Message* message); // [audio-thread]

    void setB0(float v) { b0 = v; } // [audio-thread]
    void setB1(float v) { b1 = v; } // [audio-thread]
    void setB2(float v) { b2 = v; } // [audio-thread]
    void setA1(float v) { a1 = v; } // [audio-thread]
    void setA2(float v) { a2 = v; } // [audio-thread]

    // [audio-thread]
    float process(float x)
    {
        const float y = ((b0 * x + b1 * x1) - (a2 * y2 + a1 * y1)) + b2 * x2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// y = x - p c; p := y.
struct OnePole {
    float p; // previous output

    void init() { p = 0.0f; } // [main-thread]

    // [audio-thread]
    float process(float x, float c)
    {
        const float y = x - p * c;
        p = y;
        return y;
    }
};

// Outputs the previous frame's input: the output is read before the input is
// stored.
struct UnitDelay {
    float s; // stored sample

    void init() { s = 0.0f; } // [main-thread]

    // [audio-thread]
    float process(float x)
    {
        const float out = s;
        s = x;
        return out;
    }
};
