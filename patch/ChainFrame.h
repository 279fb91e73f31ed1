// computeFrame: one frame of the echo's signal chain on its state, the
// reference for every other frame loop.  The patch's portable loop runs it
// frame by frame between due messages (SignalChain.cpp); the vector
// segment runs it for the chunks it cannot take apart (vector/).
//
// Threads: [audio-thread]; no allocation, no lock, no system call.
#pragma once

#include <cmath>
#include <initializer_list>

#include "objects/SignalOps.h"
#include "patch/ChainState.h"
#include "patch/ChainSteps.h"

// Inlined into every loop that runs it, so that the loop is one body of
// straight-line code built for the loop's instruction set.
#define REELMIRAGE_FRAME inline __attribute__((always_inline))

// The order of operations, the groupings and the fused multiply-adds below
// are the patch's arithmetic: change none of them.
REELMIRAGE_FRAME void computeFrame(ChainState& chain, float xL, float xR, float* yL, float* yR)
{
    // Tone stage, on the input bus written by the previous frame.
    const float s = chain.inputBus.value;
    const float bp = chain.midBandPass.process(s);
    const float d1 = chain.toneHighPass[0].process(s);
    const float d2 = chain.toneHighPass[1].process(d1 * chain.toneHighPass[0].gain.value);
    const float d3 = chain.toneHighPass[2].process(d2 * chain.toneHighPass[1].gain.value);
    const float l1 = chain.toneLowPass[0].process(
        d3, chain.toneLowPass[0].gain.value * chain.toneHighPass[2].gain.value);
    const float l2 = chain.toneLowPass[1].process(l1, chain.toneLowPass[1].gain.value);
    const float l3 = chain.toneLowPass[2].process(l2, chain.toneLowPass[2].gain.value);
    const float tone = chain::toneMix(chain.midBandPass.gain.value, bp, l3);

    // Feedback and record.  The feedback high-pass takes the heads' buses
    // (written by the previous frame) in this grouping, its pole term inside
    // the last pair.
    const float buses[6]
        = { chain.feedbackBus[0].value, chain.feedbackBus[1].value, chain.feedbackBus[2].value,
              chain.feedbackBus[3].value, chain.feedbackBus[4].value, chain.feedbackBus[5].value };
    const float w = chain::feedbackHighPassW(chain::feedbackBusesA(buses), chain::feedbackBusesB(buses),
        chain.feedbackHighPass.coefficient.value, chain.feedbackHighPass.pole.p);
    chain.feedbackHighPass.pole.p = w;
    const float fd = w - chain.feedbackHighPass.delay.process(w);
    const float g = chain.feedbackLowPass.process(
        fd, chain.feedbackLowPass.gain.value * chain.feedbackHighPass.gain.value);
    const float q = chain::feedbackLevel(g, chain.feedbackRamp.process());
    const float q3 = chain::followerSignal(q);
    chain.feedbackFollower.process(chain.reportContext, q3, chain.levelReported);
    const float direct = chain.directFeedbackRamp.process();
    const float driven = chain.drivenFeedbackRamp.process() * chain.compressorGainRamp.process();
    const float t = chain::feedbackMix(direct, q, driven, q3);
    const float r = chain::limitRecord(t + tone);
    chain.writers[kTapeTable].process(chain.recordLowPass.process(r, chain.recordLowPass.gain.value));

    // Modulation of the head delays, in ms.
    const float c1 = cosineApprox(chain.wowOscillator.process());
    const float c2 = cosineApprox(chain.flutterOscillator.process());
    const float m = chain::headModulation(chain.wowDepth.value, c1, chain.flutterDepth.value, c2);

    // Heads 6, 4, 2, 1, 3, 5 read the tape just written.
    float v[6];
    for (const int h : { 5, 3, 1, 0, 2, 4 }) {
        v[h] = chain.headRead[h].read(chain.headDelayRamp[h].process() + m);
        chain.feedbackBus[h].value = chain.headFeedbackRamp[h].process() * v[h];
    }

    // Inputs; the bus is taken by the next frame's tone stage.
    const float a = chain.inputHighPass[0].gain.value * chain.inputHighPass[0].process(chain::clampInput(xL));
    const float b = chain.inputHighPass[1].process(chain::clampInput(xR)) * chain.inputHighPass[1].gain.value;
    chain.inputBus.value = a + b;
    const float dryR = chain.dryRamp[1].process() * b;

    // Echo sum, head 1 innermost; the ramps are read head 6 first.
    const float h6 = chain.headOutputRamp[5].process();
    const float h5 = chain.headOutputRamp[4].process();
    const float h4 = chain.headOutputRamp[3].process();
    const float h3 = chain.headOutputRamp[2].process();
    const float h2 = chain.headOutputRamp[1].process();
    const float h1 = chain.headOutputRamp[0].process();
    const float h[6] = { h1, h2, h3, h4, h5, h6 };
    const float echoSum = chain::echoSum(h, v);

    // Echo clean-up.
    const float e = chain::limitEcho(chain.echoHighPass.process(echoSum) * chain.echoHighPass.gain.value);
    const float echo = chain.echoRamp.process() * e;

    // Chorus: read before this frame's writes.
    const float vL = chain.chorusRead[0].read(
        chain::chorusDelayMs(cosineApprox(chain.chorusOscillator[0].process()), chain::kLeftChorusCentreMs));
    const float left = chain::chorusMix(vL, echo);
    const float vR = chain.chorusRead[1].read(
        chain::chorusDelayMs(cosineApprox(chain.chorusOscillator[1].process()), chain::kRightChorusCentreMs));
    const float right = chain::chorusMix(vR, echo);
    chain.writers[kRightChorusTable].process(chain.chorusSendGain[1].value * echo);
    chain.writers[kLeftChorusTable].process(echo * chain.chorusSendGain[0].value);

    // Outputs: the dry signals at the dry gain, plus the chorus sides.
    *yR = chain::outputSample(dryR, right);
    *yL = chain::outputSample(chain.dryRamp[0].process() * a, left);
}

// Frames 0 ... n - 1 through computeFrame.  Each frame's outputs are
// written after both of its inputs are read, so the inputs and outputs may
// be the same buffers.
REELMIRAGE_FRAME void computeFrames(
    ChainState& chain, const float* inL, const float* inR, float* outL, float* outR, int n)
{
    for (int i = 0; i < n; ++i) {
        const float xL = inL[i];
        const float xR = inR[i];
        float yL, yR;
        computeFrame(chain, xL, xR, &yL, &yR);
        outL[i] = yL;
        outR[i] = yR;
    }
}
