// The signal chain's constants and its small stateless steps, named once.
//
// The portable frame (SignalChain.cpp), the vector segment's frame-by-frame
// passes and its recurrence loop call these steps; the lane passes
// (vector/VectorLanePasses.inc) take the same constants.  Each step is the
// chain's arithmetic as it stands, its operations in their order and its
// fused multiply-adds where they are: a change here changes every path
// together, and nothing else may change one of them.
//
// The limiters take their minimum and maximum as template arguments, so
// that a path can pass single instructions that compute the same bits
// (minss and maxss answer their second operand whenever the comparison
// fails, as sigMin and sigMax do).
//
// Threads: pure functions, [any-thread]; the chain calls them on the audio
// thread.
#pragma once

#include <cmath>

#include "objects/SignalOps.h"

// Every step inlines where it is called, into the vector segment's loops
// too, whose instruction set then computes its fused multiply-adds.
#define REELMIRAGE_CHAIN_STEP inline __attribute__((always_inline))

namespace chain {

// ---- constants

constexpr float kInputLimit = 1.0f; // inputs are limited to -1 ... 1
constexpr float kFeedbackTrim = 0.66f; // the filtered feedback's scale before its level
constexpr float kFollowerScale = 3.0f; // the feedback level follower hears 3 q
constexpr float kDriveTrim = 0.79f; // the driven feedback's scale of 3 q
constexpr float kRecordLimit = 0.9f; // the recorded signal stays within -0.9 ... 0.9
constexpr float kEchoLimit = 0.9f; // the cleaned-up echo likewise
constexpr float kChorusMix = 0.5f; // a chorus read's share of its output
constexpr float kChorusDepthMs = 2.0f; // the chorus oscillators' swing of the delay
constexpr float kLeftChorusCentreMs = 5.0f;
constexpr float kRightChorusCentreMs = 10.0f;
constexpr float kDryGain = 1.12f;

using Limit = float (*)(float, float);

// ---- steps, in the order a frame takes them

// An input sample limited to -1 ... 1; a NaN becomes -1.
REELMIRAGE_CHAIN_STEP float clampInput(float x)
{
    const float c = kInputLimit < x ? kInputLimit : x;
    return c > -kInputLimit ? c : -kInputLimit;
}

// F = mg bp + l3, fused: the tone stage's output from the mid band-pass
// (mg its gain) and the last tone low-pass.
REELMIRAGE_CHAIN_STEP float toneMix(float midGain, float bandPass, float lowPass)
{
    return fmaf(midGain, bandPass, lowPass);
}

// The heads' feedback buses (head n at index n - 1) in the feedback
// high-pass's grouping: ((B4 + B6) + (B1 + B2)) and (B5 + B3).
REELMIRAGE_CHAIN_STEP float feedbackBusesA(const float* bus)
{
    return (bus[3] + bus[5]) + (bus[0] + bus[1]);
}
REELMIRAGE_CHAIN_STEP float feedbackBusesB(const float* bus)
{
    return bus[4] + bus[2];
}

// The feedback high-pass's w from the buses' two sums, its pole term
// inside the second: sumA + (sumB - C w1).
REELMIRAGE_CHAIN_STEP float feedbackHighPassW(float sumA, float sumB, float coefficient, float pole)
{
    return sumA + (sumB - coefficient * pole);
}

// q: the filtered feedback g trimmed, then scaled by the feedback ramp.
REELMIRAGE_CHAIN_STEP float feedbackLevel(float g, float level)
{
    return (g * kFeedbackTrim) * level;
}

// What the level follower hears of q.
REELMIRAGE_CHAIN_STEP float followerSignal(float q)
{
    return kFollowerScale * q;
}

// t = direct q + driven (0.79 q3), the first product fused into the sum;
// driven is the driven feedback ramp times the compressor gain.
REELMIRAGE_CHAIN_STEP float feedbackMix(float direct, float q, float driven, float q3)
{
    return fmaf(direct, q, driven * (kDriveTrim * q3));
}

// r = max(min(x, 0.9), -0.9): the feedback and the tone, limited before
// the record low-pass.  A NaN becomes 0.9.
template <Limit Min = sigMin, Limit Max = sigMax> REELMIRAGE_CHAIN_STEP float limitRecord(float x)
{
    return Max(Min(x, kRecordLimit), -kRecordLimit);
}

// A one-pole low-pass step on its input already scaled by K:
// y = x K - y1 C (the record low-pass, the tone and feedback low-passes).
REELMIRAGE_CHAIN_STEP float lowPassStep(float scaled, float pole, float coefficient)
{
    return scaled - pole * coefficient;
}

// m = wow depth c1 + (flutter depth c2), fused: the heads' modulation, ms.
REELMIRAGE_CHAIN_STEP float headModulation(float wowDepth, float c1, float flutterDepth, float c2)
{
    return fmaf(wowDepth, c1, flutterDepth * c2);
}

// A delay read's linear interpolation, (p - f) (b - a) + a, fused.
REELMIRAGE_CHAIN_STEP float interpolate(float fraction, float a, float b)
{
    return fmaf(fraction, b - a, a);
}

// E = h6 v6 + (h5 v5 + (h4 v4 + (h3 v3 + (h2 v2 + h1 v1)))), each outer
// term fused, the innermost a plain product; gain[n - 1] is head n's
// output ramp value, v[n - 1] its read.
REELMIRAGE_CHAIN_STEP float echoSum(const float* gain, const float* v)
{
    return fmaf(gain[5], v[5],
        fmaf(gain[4], v[4], fmaf(gain[3], v[3], fmaf(gain[2], v[2], fmaf(gain[1], v[1], gain[0] * v[0])))));
}

// e = max(min(x, 0.9), -0.9), x the echo high-pass's scaled output.
template <Limit Min = sigMin, Limit Max = sigMax> REELMIRAGE_CHAIN_STEP float limitEcho(float x)
{
    return Max(Min(x, kEchoLimit), -kEchoLimit);
}

// A chorus read's delay from its oscillator's cosine: 2 c + centre, fused.
REELMIRAGE_CHAIN_STEP float chorusDelayMs(float c, float centreMs)
{
    return fmaf(kChorusDepthMs, c, centreMs);
}

// A chorus side: v 0.5 + W, fused.
REELMIRAGE_CHAIN_STEP float chorusMix(float read, float echo)
{
    return fmaf(read, kChorusMix, echo);
}

// An output sample: dry 1.12 + chorus side, fused.
REELMIRAGE_CHAIN_STEP float outputSample(float dry, float chorusSide)
{
    return fmaf(dry, kDryGain, chorusSide);
}

} // namespace chain
