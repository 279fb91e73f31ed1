// HighPassSection: the echo's first-order high-pass, used for the tone
// stage, the two inputs, the feedback and the echo.
//
//   w = x - C w1,  d = w - u  (u the previous w),  then w1 = u = w
//
// The gain G scales d where the next stage takes it, so the section's own
// output is d.  With the design below this is
// y = ((1 + c) / 2) (x - x1) + c y1, c = 1 - 2 pi f / sr limited to 0 ... 1.
//
// Threads: design runs while a message is delivered, process per frame;
// both on the audio thread, neither allocates.
#pragma once

#include "objects/BinaryOperator.h"
#include "objects/Filters.h"
#include "objects/SignalVariable.h"
#include "objects/Variable.h"
#include "patch/sections/FilterDesign.h"

struct HighPassSection {
    OnePole pole; // w1
    UnitDelay delay; // u
    SignalVariable coefficient; // C
    SignalVariable gain; // G
    Variable frequency; // Hz, as last set
    float sampleRate; // design divisor; 0 until start-up

    // Silent state, no design yet (coefficient and gain 0); frequency hz.
    void init(float hz); // [main-thread]
    // Sets gain and coefficient for frequency hz (at least 1 Hz).
    void design(float hz); // [audio-thread]
    // One sample: d for input x.
    float process(float x); // [audio-thread]
};

// ---- implementation

inline void HighPassSection::init(float hz)
{
    pole.init();
    delay.init();
    coefficient.init(0.0f);
    gain.init(0.0f);
    frequency.init(hz);
    sampleRate = 0.0f;
}

// A division by a sample rate of 0 gives 0 (binaryOp), so a design before
// start-up passes the input (c = 1) rather than making an infinity.
inline void HighPassSection::design(float hz)
{
    const float f = binaryOp(kOpMaximum, hz, 1.0f);
    const float w = binaryOp(kOpDivide, f * kDesignTwoPi, sampleRate);
    float c = 1.0f - w;
    c = binaryOp(kOpMinimum, c, 1.0f);
    c = binaryOp(kOpMaximum, c, 0.0f);
    gain.value = (c + 1.0f) * 0.5f;
    coefficient.value = c * -1.0f;
}

inline float HighPassSection::process(float x)
{
    const float w = pole.process(x, coefficient.value);
    return w - delay.process(w);
}
