// SpeedLine: the control-rate line with a fixed grain that glides the
// varispeed value.
//
// A glide [x, t] sets R = (t sr) / 1000 samples and the step
// (x - current) / (t / grain).  Each check (one at once, then one per tick,
// a tick every grain) emits the current value and adds the step, until R,
// counted down by the grain, is used up: that check emits exactly x and the
// ticks stop.  With t = 500 and a 20 ms grain that is the current value at
// once, 24 steps and x at 500 ms.
//
// The owner schedules the ticks on tickTimer: after start it clears the
// pending tick, posts one and runs a check; after a check that finished it
// clears the pending tick.
//
// Threads: audio thread, while a message is delivered; nothing allocates.
#pragma once

#include "objects/BinaryOperator.h"
#include "objects/MessageDelay.h"

class PatchContext;

struct SpeedLine {
    MessageDelay tickTimer;
    float current; // value emitted next
    float target;
    float step; // added after each emission
    float remaining; // R: samples left, counted down by the grain
    float grainSamples; // G: the grain in samples
    float sampleRate; // term of R; 0 until start-up
    float stepDivider; // ms per step

    // At rest at 0, no sample-rate terms yet; a grain of grainMs.
    void init(PatchContext* context, float grainMs); // [main-thread]
    // The tick delay: max(grainMs (sr / 1000), 1) samples.
    void setTickDelay(float sampleRate, float grainMs); // [audio-thread]
    // The sample-rate terms; back at rest at 0.
    void setUp(float sampleRate, float grainMs); // [audio-thread]
    // A glide from the current value to x over t ms.
    void start(float x, float t); // [audio-thread]
    // One check: answers the value to emit, and in finished whether the
    // glide is over (the value is then exactly the target).
    float check(bool* finished); // [audio-thread]
};

// ---- implementation

inline void SpeedLine::init(PatchContext* context, float grainMs)
{
    tickTimer.init(context, 0.0f);
    current = 0.0f;
    target = 0.0f;
    step = 0.0f;
    remaining = 0.0f;
    grainSamples = 0.0f;
    sampleRate = 0.0f;
    stepDivider = grainMs;
}

inline void SpeedLine::setTickDelay(float rate, float grainMs)
{
    tickTimer.setDelaySamples(binaryOp(kOpMaximum, grainMs * (rate / 1000.0f), 1.0f));
}

inline void SpeedLine::setUp(float rate, float grainMs)
{
    sampleRate = rate;
    grainSamples = (grainMs * rate) / 1000.0f;
    current = 0.0f;
    stepDivider = grainMs;
}

// A division by 0 (t = 0) gives a step of 0: the first check then finishes.
inline void SpeedLine::start(float x, float t)
{
    remaining = (t * sampleRate) / 1000.0f;
    const float steps = binaryOp(kOpDivide, t, stepDivider);
    target = x;
    step = binaryOp(kOpDivide, x - current, steps);
}

// R is tested as it was before the grain is taken off.
inline float SpeedLine::check(bool* finished)
{
    const float before = remaining;
    remaining = before - grainSamples;
    *finished = before <= 0.0f;
    if (*finished) {
        step = 0.0f;
        current = target;
        return current;
    }
    const float value = current;
    current = current + step;
    return value;
}
