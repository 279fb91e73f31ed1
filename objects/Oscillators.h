// PhaseAccumulator: a 32-bit phase advancing by a fixed increment per frame.
// cosineApprox: a cosine of such a phase from its bits and a short odd
// polynomial.
#pragma once

#include <cmath>
#include <cstring>

#include "objects/ObjectSupport.h"

struct PhaseAccumulator {
    uint32_t phase; // 2^32 is one cycle
    uint32_t increment; // per frame

    // phase 0, increment for frequency f at sample rate r.
    void init(float frequency, double sampleRate); // [main-thread]

    // Inlet 0: a float sets the frequency (Hz, at the context's rate).
    // Inlet 1: a float q sets the phase to q cycles, reduced into 0 ... 1
    // (1.0 is phase 0); NaN and infinities are ignored.
    void onMessage(PatchContext* context, int inlet, const Message* message); // [audio-thread]

    // increment := f * (2^32 / r), in double precision, truncated to a signed
    // 32-bit integer (out of range: -2^31, like every conversion here).
    void setFrequency(float frequency, double sampleRate); // [audio-thread]
    void setPhase(float cycles); // [audio-thread]

    // Outputs the phase before the increment.  [audio-thread]
    uint32_t process()
    {
        const uint32_t out = phase;
        phase += increment;
        return out;
    }
};

// Approximately cos(2 pi phase / 2^32); exactly 0 at a quarter cycle and
// +-0.99974328 at phase 0 and half a cycle.  The steps and the two fused
// multiply-adds are fixed: results are reproducible bit for bit.  [any-thread]
inline float cosineApprox(uint32_t phase)
{
    // The top 23 phase bits as the mantissa of a float in [1, 2).
    const uint32_t bits = (phase >> 9) | 0x3F800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    // A triangle in [-pi/2, pi/2] whose sine is the cosine of the phase.
    const float x = (std::fabs(f - 1.5f) - 0.25f) * 6.2831855f;
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float s = fmaf(x3, -0.16666667f, x);
    const float x5 = x3 * x2;
    return fmaf(x5, 0.0078333337f, s);
}
