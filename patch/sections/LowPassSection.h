// LowPassSection: the echo's one-pole low-pass, used for the tone stage,
// the feedback and the record path.
//
//   y = x K - C y1,  y1 = y
//
// The caller passes the input gain K: usually the section's own gain, for
// some stages a product formed with the stage before.  With the design
// below this is y = k x + (1 - k) y1, k = 2 pi f / sr limited to 0 ... 1.
//
// Threads: design runs while a message is delivered, process per frame;
// both on the audio thread, neither allocates.
#pragma once

#include "objects/BinaryOperator.h"
#include "objects/Filters.h"
#include "objects/SignalVariable.h"
#include "objects/Variable.h"
#include "patch/sections/FilterDesign.h"

struct LowPassSection {
    OnePole pole; // y1
    SignalVariable coefficient; // C
    SignalVariable gain; // K
    Variable frequency; // Hz, as last set
    float radiansPerSample; // 2 pi / sample rate; 0 until start-up

    // Silent state, no design yet (coefficient and gain 0); frequency hz.
    void init(float hz); // [main-thread]
    // 2 pi / sampleRate as the design takes it (0 for a rate of 0).
    static float radiansAt(float sampleRate); // [any-thread]
    // Sets coefficient and input gain for frequency hz.
    void design(float hz); // [audio-thread]
    // One sample: y for input x scaled by inputGain.
    float process(float x, float inputGain); // [audio-thread]
};

// ---- implementation

inline void LowPassSection::init(float hz)
{
    pole.init();
    coefficient.init(0.0f);
    gain.init(0.0f);
    frequency.init(hz);
    radiansPerSample = 0.0f;
}

inline float LowPassSection::radiansAt(float sampleRate)
{
    return binaryOp(kOpDivide, kDesignTwoPi, sampleRate);
}

inline void LowPassSection::design(float hz)
{
    float k = hz * radiansPerSample;
    k = binaryOp(kOpMinimum, k, 1.0f);
    k = binaryOp(kOpMaximum, k, 0.0f);
    coefficient.value = k - 1.0f;
    gain.value = k;
}

inline float LowPassSection::process(float x, float inputGain)
{
    return pole.process(x * inputGain, coefficient.value);
}
