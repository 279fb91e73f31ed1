// BandPassSection: the tone stage's mid band-pass, a two-pole resonator.
//
//   y = b0 x + 2 r cos(w) y1 - r^2 y2,  w = 2 pi f / sr,
//   m = min(w / Q', 1),  r = 1 - m,  b0 = 2 m (m + r w),  Q' = max(Q, 0.001)
//
// The filter runs as the BiquadFilter kernel with b1 = b2 = 0.  Its output
// is scaled by the gain where the tone stage sums it.
//
// Threads: setQ and design run while a message is delivered, process per
// frame; all on the audio thread, none allocates.
#pragma once

#include "objects/BinaryOperator.h"
#include "objects/Filters.h"
#include "objects/SignalVariable.h"
#include "objects/UnaryOperator.h"
#include "objects/Variable.h"
#include "patch/sections/FilterDesign.h"

struct BandPassSection {
    BiquadFilter filter;
    SignalVariable gain; // mg
    Variable frequency; // Hz, as last set
    Variable q; // Q, as last set
    float sampleRate; // design divisor; 0 until start-up
    float qDivisor; // Q'; 0 until the first Q

    // Passes its input (b0 1), no design yet; gain 0, frequency hz, Q q0.
    void init(float hz, float q0); // [main-thread]
    // Q' = max(Q, 0.001) for the next design.
    void setQ(float value); // [audio-thread]
    // Coefficients for centre frequency hz, in the order a2, a1, b0.
    void design(float hz); // [audio-thread]
    // One sample of the filter, unscaled.
    float process(float x) { return filter.process(x); } // [audio-thread]
};

// ---- implementation

inline void BandPassSection::init(float hz, float q0)
{
    filter.init(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    gain.init(0.0f);
    frequency.init(hz);
    q.init(q0);
    sampleRate = 0.0f;
    qDivisor = 0.0f;
}

inline void BandPassSection::setQ(float value)
{
    qDivisor = binaryOp(kOpMaximum, value, 0.001f);
}

// A division by 0 gives 0 and the power of a base <= 0 gives 0 (binaryOp),
// so no coefficient is an infinity.
inline void BandPassSection::design(float hz)
{
    const float omega = binaryOp(kOpDivide, hz * kDesignTwoPi, sampleRate);
    const float twoCos = unaryOp(kOpCosine, omega) * 2.0f;
    const float m = binaryOp(kOpMinimum, binaryOp(kOpDivide, omega, qDivisor), 1.0f);
    const float r = (m * -1.0f) + 1.0f;
    filter.setA2((binaryOp(kOpPower, r, 2.0f) * -1.0f) * -1.0f);
    filter.setA1((r * twoCos) * -1.0f);
    filter.setB0((m * 2.0f) * (m + r * omega));
}
