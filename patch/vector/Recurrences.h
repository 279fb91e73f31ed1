// The vector segment's recurrence loop: every recurrence of a chunk's chain
// after the inputs' in one loop, for chunks whose heads the lane pass has
// read and whose writers write at every frame: the tone stage on the bus
// the previous frame left (the toneInput row), the feedback high-pass and
// low-pass on the buses' sums, the limiter and the record low-pass
// (written to the tape), and when echoRow the echo high-pass's w row.  The
// chains share no state, so the processor runs them side by side.
//
// The stages below are the loop's common part: each a step of one frame on
// local copies of its state, which the loop of each instruction set
// (RecurrencesX86.cpp, Recurrences.cpp) runs in the order that suits it.
// Every stage computes what computeFrame computes, operation for operation.
//
// Threads: [audio-thread].
#pragma once

#include "patch/ChainState.h"
#include "patch/ChainSteps.h"
#include "patch/vector/VectorSegment.h"

// Small loops over stages unroll completely, so that their arrays stay in
// registers.
#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")
#define REELMIRAGE_STAGE inline __attribute__((always_inline))
#define REELMIRAGE_STAGE_LAMBDA __attribute__((always_inline))

// The loop's state, taken from the chain and given back, and its stages.
struct RecurrenceStages {
    ChainState& chain;
    VectorScratch& ahead;
    const int frames;
    const bool echoRow;
    LineRamp* const compressor;

    // Set by takeFilters, or where a loop takes its filters from what it
    // kept (which need not set them all).
    float toneP[3] = {}, toneU[3] = {}, toneC[3] = {}, toneG[2] = {}; // tone high-passes: w1, u, C, G
    BiquadFilter mid; // the mid band-pass
    float midGain;
    float lowP[3] = {}, lowC[3] = {}, lowK[3] = {}; // tone low-passes: y1, C, K (K1 G3 for the first)
    float highP, highU, highC = 0.0f; // feedback high-pass: w1, u, C
    float feedbackP, feedbackC, feedbackK; // feedback low-pass: y1, C, K G
    float recordP, recordC, recordK; // record low-pass: y1, C, K
    float* follower; // where the follower's inputs go
    float* tape; // the tape from the writer's head on
    float echoP, echoC; // echo high-pass: w1, C
    // The compressor ramp's x and m while the loop runs it: every frame
    // takes x, then x += m, as LineRamp::process does while it moves.
    float compressorX, compressorM;

    // The chunk's own part: where the follower's inputs and the record go,
    // the echo high-pass and the compressor ramp.  The filters' states and
    // coefficients come from takeFilters, or from where a loop kept them.
    REELMIRAGE_STAGE RecurrenceStages(ChainState& state, VectorScratch& s, const RecurrenceRun& run)
        : chain(state)
        , ahead(s)
        , frames(run.frames)
        , echoRow(run.echoRow)
        , compressor(run.compressor)
    {
        // Without a follower buffer its inputs go to a row nothing reads, so
        // that the loop need not ask.
        follower = chain.feedbackFollower.buffer != nullptr
            ? chain.feedbackFollower.buffer + chain.feedbackFollower.count
            : ahead.followerInput + kPipelineMargin;
        tape = chain.tables[kTapeTable].buffer + chain.writers[kTapeTable].head;

        echoP = chain.echoHighPass.pole.p;
        echoC = chain.echoHighPass.coefficient.value;
        ahead.echoW[0] = chain.echoHighPass.delay.s;
        compressorX = compressor != nullptr ? compressor->x : 0.0f;
        compressorM = compressor != nullptr ? compressor->m : 0.0f;
    }

    // The filters' states and coefficients from the chain.
    REELMIRAGE_STAGE void takeFilters()
    {
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            toneP[h] = chain.toneHighPass[h].pole.p;
            toneU[h] = chain.toneHighPass[h].delay.s;
            toneC[h] = chain.toneHighPass[h].coefficient.value;
            if (h < 2)
                toneG[h] = chain.toneHighPass[h].gain.value;
        }
        mid = chain.midBandPass.filter;
        midGain = chain.midBandPass.gain.value;
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            lowP[h] = chain.toneLowPass[h].pole.p;
            lowC[h] = chain.toneLowPass[h].coefficient.value;
            lowK[h] = chain.toneLowPass[h].gain.value;
        }
        lowK[0] = lowK[0] * chain.toneHighPass[2].gain.value; // K1 G3, formed first

        highP = chain.feedbackHighPass.pole.p;
        highU = chain.feedbackHighPass.delay.s;
        highC = chain.feedbackHighPass.coefficient.value;
        feedbackP = chain.feedbackLowPass.pole.p;
        feedbackC = chain.feedbackLowPass.coefficient.value;
        feedbackK = chain.feedbackLowPass.gain.value * chain.feedbackHighPass.gain.value;
        recordP = chain.recordLowPass.pole.p;
        recordC = chain.recordLowPass.coefficient.value;
        recordK = chain.recordLowPass.gain.value;
    }

    // The filters' states back into the chain.
    REELMIRAGE_STAGE void giveFilters()
    {
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            chain.toneHighPass[h].pole.p = toneP[h];
            chain.toneHighPass[h].delay.s = toneU[h];
            chain.toneLowPass[h].pole.p = lowP[h];
        }
        chain.midBandPass.filter = mid;
        chain.feedbackHighPass.pole.p = highP;
        chain.feedbackHighPass.delay.s = highU;
        chain.feedbackLowPass.pole.p = feedbackP;
        chain.recordLowPass.pole.p = recordP;
    }

    // The follower, the compressor ramp and the tape writer on by the
    // chunk's frames, and the echo high-pass's states into the chain.
    REELMIRAGE_STAGE void giveBack()
    {
        if (chain.feedbackFollower.buffer != nullptr)
            chain.feedbackFollower.count += frames;
        if (compressor != nullptr) {
            compressor->x = compressorX;
            compressor->n -= frames;
        }
        chain.writers[kTapeTable].head += static_cast<uint32_t>(frames);
        chain.tables[kTapeTable].head = chain.writers[kTapeTable].head;
        if (echoRow) {
            chain.echoHighPass.pole.p = echoP;
            chain.echoHighPass.delay.s = echoP;
        }
    }

    // The feedback high-pass's output from its w, and the low-pass on it: g.
    REELMIRAGE_STAGE float feedbackLow(float w)
    {
        const float fd = w - highU;
        highU = w;
        const float g = chain::lowPassStep(fd * feedbackK, feedbackP, feedbackC);
        feedbackP = g;
        return g;
    }

    // Tone stage, on the bus the previous frame left: the band-pass, the
    // high-passes (h = 0 takes the bus, the others d of the one before
    // times its gain), the low-passes, then F.
    REELMIRAGE_STAGE float band(float s) { return mid.process(s); }
    REELMIRAGE_STAGE float highPass(int h, float d)
    {
        const float x = h > 0 ? d * toneG[h - 1] : d;
        const float w = x - toneP[h] * toneC[h];
        toneP[h] = w;
        const float out = w - toneU[h];
        toneU[h] = w;
        return out;
    }
    REELMIRAGE_STAGE float lowPass(int h, float l)
    {
        l = chain::lowPassStep(l * lowK[h], lowP[h], lowC[h]);
        lowP[h] = l;
        return l;
    }
    REELMIRAGE_STAGE float toneOut(float l, float bp) { return chain::toneMix(midGain, bp, l); }

    // The feedback's levels and the follower's input: t.  Frames come in
    // order, so the compressor ramp steps once for each.
    REELMIRAGE_STAGE float compressorLevel(int k)
    {
        if (compressor == nullptr)
            return ahead.level[kCompressor][k];
        const float c = compressorX;
        compressorX += compressorM;
        return c;
    }
    REELMIRAGE_STAGE float feedbackLevels(int k, float g)
    {
        const float q = chain::feedbackLevel(g, ahead.level[kFeedback][k]);
        const float q3 = chain::followerSignal(q);
        follower[k] = q3 * q3;
        const float driven = ahead.level[kDriven][k] * compressorLevel(k);
        return chain::feedbackMix(ahead.level[kDirect][k], q, driven, q3);
    }

    // The limiter and the record low-pass, onto the tape.
    template <chain::Limit Min, chain::Limit Max> REELMIRAGE_STAGE void record(int k, float t, float tone)
    {
        const float r = chain::limitRecord<Min, Max>(t + tone);
        recordScaled(k, r * recordK);
    }
    // The record low-pass on x K, onto the tape.
    REELMIRAGE_STAGE void recordScaled(int k, float scaled)
    {
        const float recorded = chain::lowPassStep(scaled, recordP, recordC);
        recordP = recorded;
        tape[k] = recorded;
    }

    // Frame k of a short chunk, all stages in turn, on g from the loop's
    // feedback filters: filling and emptying a pipeline would cost more.
    template <chain::Limit Min, chain::Limit Max> REELMIRAGE_STAGE void frame(int k, float g)
    {
        const float s = ahead.toneInput()[k];
        const float bp = band(s);
        float d = s;
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h)
            d = highPass(h, d);
        float l = d;
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h)
            l = lowPass(h, l);
        record<Min, Max>(k, feedbackLevels(k, g), toneOut(l, bp));
    }
};
