// Patch_Reelmirage: the block procedure and the per-frame signal chain.
//
// computeFrame is the chain, one frame of it, and the reference for every
// other frame loop: runFrames runs it frame by frame between due messages;
// runSegments runs the frames between two due messages as one segment,
// through the vector segment (vector/) where the processor has it.  Both
// compute the same bits.
#include "patch/Patch_Reelmirage.h"

#include <cmath>

#include "objects/SignalOps.h"
#include "patch/ChainSteps.h"
#include "patch/vector/VectorSegment.h"

// The frame is inlined into the block loop, so that the loop is one body
// of straight-line code.  On x86-64 builds without FMA instructions, the loop
// also gets a clone for processors that have them, chosen at load time: each
// fmaf then is one instruction rather than a library call that spills every
// float register.  Both clones compute the same bits (fmaf rounds once
// either way), and -ffp-contract=off still forbids fusing anything else.
#define REELMIRAGE_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) && !defined(__FMA__) && defined(__GNUC__) && !defined(__clang__)
#define REELMIRAGE_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define REELMIRAGE_FMA_CLONES
#endif

// ================================================================ per-frame chain

// The order of operations, the groupings and the fused multiply-adds below
// are the patch's arithmetic: change none of them.
REELMIRAGE_INLINE void Patch_Reelmirage::computeFrame(float xL, float xR, float* yL, float* yR)
{
    // Tone stage, on the input bus written by the previous frame.
    const float s = inputBus.value;
    const float bp = midBandPass.process(s);
    const float d1 = toneHighPass[0].process(s);
    const float d2 = toneHighPass[1].process(d1 * toneHighPass[0].gain.value);
    const float d3 = toneHighPass[2].process(d2 * toneHighPass[1].gain.value);
    const float l1 = toneLowPass[0].process(d3, toneLowPass[0].gain.value * toneHighPass[2].gain.value);
    const float l2 = toneLowPass[1].process(l1, toneLowPass[1].gain.value);
    const float l3 = toneLowPass[2].process(l2, toneLowPass[2].gain.value);
    const float tone = chain::toneMix(midBandPass.gain.value, bp, l3);

    // Feedback and record.  The feedback high-pass takes the heads' buses
    // (written by the previous frame) in this grouping, its pole term inside
    // the last pair.
    float buses[6];
    for (int h = 0; h < 6; ++h)
        buses[h] = feedbackBus[h].value;
    const float w = chain::feedbackHighPassW(chain::feedbackBusesA(buses), chain::feedbackBusesB(buses),
        feedbackHighPass.coefficient.value, feedbackHighPass.pole.p);
    feedbackHighPass.pole.p = w;
    const float fd = w - feedbackHighPass.delay.process(w);
    const float g = feedbackLowPass.process(fd, feedbackLowPass.gain.value * feedbackHighPass.gain.value);
    const float q = chain::feedbackLevel(g, feedbackRamp.process());
    const float q3 = chain::followerSignal(q);
    feedbackFollower.process(this, q3, &feedbackLevelReported);
    const float direct = directFeedbackRamp.process();
    const float driven = drivenFeedbackRamp.process() * compressorGainRamp.process();
    const float t = chain::feedbackMix(direct, q, driven, q3);
    const float r = chain::limitRecord(t + tone);
    writers[kTapeTable].process(recordLowPass.process(r, recordLowPass.gain.value));

    // Modulation of the head delays, in ms.
    const float c1 = cosineApprox(wowOscillator.process());
    const float c2 = cosineApprox(flutterOscillator.process());
    const float m = chain::headModulation(wowDepth.value, c1, flutterDepth.value, c2);

    // Heads 6, 4, 2, 1, 3, 5 read the tape just written.
    float v[6];
    for (const int h : { 5, 3, 1, 0, 2, 4 }) {
        v[h] = headRead[h].read(headDelayRamp[h].process() + m);
        feedbackBus[h].value = headFeedbackRamp[h].process() * v[h];
    }

    // Inputs; the bus is taken by the next frame's tone stage.
    const float a = inputHighPass[0].gain.value * inputHighPass[0].process(chain::clampInput(xL));
    const float b = inputHighPass[1].process(chain::clampInput(xR)) * inputHighPass[1].gain.value;
    inputBus.value = a + b;
    const float dryR = dryRamp[1].process() * b;

    // Echo sum, head 1 innermost; the ramps are read head 6 first.
    float h[6];
    for (int n = 5; n >= 0; --n)
        h[n] = headOutputRamp[n].process();
    const float echoSum = chain::echoSum(h, v);

    // Echo clean-up.
    const float e = chain::limitEcho(echoHighPass.process(echoSum) * echoHighPass.gain.value);
    const float echo = echoRamp.process() * e;

    // Chorus: read before this frame's writes.
    const float vL = chorusRead[0].read(
        chain::chorusDelayMs(cosineApprox(chorusOscillator[0].process()), chain::kLeftChorusCentreMs));
    const float left = chain::chorusMix(vL, echo);
    const float vR = chorusRead[1].read(
        chain::chorusDelayMs(cosineApprox(chorusOscillator[1].process()), chain::kRightChorusCentreMs));
    const float right = chain::chorusMix(vR, echo);
    writers[kRightChorusTable].process(chorusSendGain[1].value * echo);
    writers[kLeftChorusTable].process(echo * chorusSendGain[0].value);

    // Outputs: the dry signals at the dry gain, plus the chorus sides.
    *yR = chain::outputSample(dryR, right);
    *yL = chain::outputSample(dryRamp[0].process() * a, left);
}

REELMIRAGE_FMA_CLONES void Patch_Reelmirage::runFrames(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n; ++i) {
        deliverDueMessages(start + static_cast<uint32_t>(i));
        const float xL = inL[i];
        const float xR = inR[i];
        float yL, yR;
        computeFrame(xL, xR, &yL, &yR);
        outL[i] = yL;
        outR[i] = yR;
    }
}

bool Patch_Reelmirage::useVectorFrames(bool on)
{
    closeVectorPipeline();
#if REELMIRAGE_VECTOR_FRAMES && defined(__x86_64__)
    // The widest lane passes the processor has.
    vectorFrames = on && (useVectorLanes(16) || useVectorLanes(8));
#elif REELMIRAGE_VECTOR_FRAMES
    vectorFrames = on && useVectorLanes(4);
#else
    (void)on;
    vectorFrames = false;
#endif
    return vectorFrames;
}

bool Patch_Reelmirage::useVectorLanes(int width)
{
#if REELMIRAGE_VECTOR_FRAMES
    const VectorLanePasses* passes = vectorLanePasses(width);
#if defined(__x86_64__)
    __builtin_cpu_init();
    bool available = passes != nullptr && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (width == 16)
        available = available && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
    // Advanced SIMD is part of every aarch64 processor.
    const bool available = passes != nullptr;
#endif
    if (!available)
        return false;
    closeVectorPipeline();
    vectorLanes = passes;
    vectorScratch.objectsKept = 0; // the other loop may have run
    return true;
#else
    (void)width;
    return false;
#endif
}

int Patch_Reelmirage::vectorLaneWidth() const
{
    return vectorFrames && vectorLanes != nullptr ? vectorLanes->width : 0;
}

bool Patch_Reelmirage::readsHavePatchTables() const
{
    const Table* tape = &tables[kTapeTable];
    for (const DelayRead& r : headRead) {
        if (r.head.table != tape || r.lower.table != tape || r.upper.table != tape)
            return false;
    }
    for (int side = 0; side < 2; ++side) {
        const Table* chorus = &tables[side == 0 ? kLeftChorusTable : kRightChorusTable];
        const DelayRead& r = chorusRead[side];
        if (r.head.table != chorus || r.lower.table != chorus || r.upper.table != chorus)
            return false;
    }
    return true;
}

bool Patch_Reelmirage::hasPatchTableBindings() const
{
    for (int t = 0; t < kTableCount; ++t) {
        if (writers[t].table != &tables[t])
            return false;
    }
    return readsBound;
}

void Patch_Reelmirage::closeVectorPipeline()
{
#if REELMIRAGE_VECTOR_FRAMES && defined(__x86_64__)
    if (vectorScratch.pipelineOpen != 0) {
        recurrenceLoop(0, false, nullptr, true, false);
        vectorScratch.pipelineOpen = 0;
    }
#endif
}

bool Patch_Reelmirage::onlyReportsDue(uint32_t now) const
{
    for (const ScheduledEntry* e = queue.head; e != nullptr && !timeIsBefore(now, e->message->timestamp);
         e = e->next) {
        if (e->sender != &feedbackLevelReported)
            return false;
    }
    return true;
}

void Patch_Reelmirage::runSegments(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n;) {
        const uint32_t now = start + static_cast<uint32_t>(i);
        if (messageDue(now)) {
            // Messages may change what the pipeline's later stages take.
            // The follower's reports only start the compressor's glide, and
            // the frames still in the pipeline keep the levels they took.
            if (!onlyReportsDue(now))
                closeVectorPipeline();
            deliverDueMessages(now);
            vectorScratch.objectsKept = 0; // messages ran
        }

        // Messages are delivered only here, so up to the next due one
        // nothing but the chain itself changes the objects.  The follower
        // schedules its report for the next frame: a segment ends with the
        // frame that fills its window.
        int frames = n - i;
        if (const ScheduledEntry* next = queue.head) {
            const uint32_t untilDue = next->message->timestamp - now; // >= 1: not due now
            if (untilDue < static_cast<uint32_t>(frames))
                frames = static_cast<int>(untilDue);
        }
        if (feedbackFollower.buffer != nullptr) {
            const int32_t untilFull = feedbackFollower.windowSize - feedbackFollower.count;
            if (untilFull < frames)
                frames = untilFull;
        }
        if (frames < 1)
            frames = 1;

#if REELMIRAGE_VECTOR_FRAMES
        if (hasPatchTableBindings()) {
            runVectorSegment(inL + i, inR + i, outL + i, outR + i, frames);
            feedbackFollower.reportWhenFull(this, &feedbackLevelReported);
            i += frames;
            continue;
        }
#endif
        closeVectorPipeline();
        vectorScratch.objectsKept = 0; // the chain runs outside the segment
        for (const int end = i + frames; i < end; ++i) {
            const float xL = inL[i];
            const float xR = inR[i];
            float yL, yR;
            computeFrame(xL, xR, &yL, &yR);
            outL[i] = yL;
            outR[i] = yR;
        }
    }
}

// ================================================================ block procedure

int Patch_Reelmirage::processBlock(const float* const* inputs, float* const* outputs, int n)
{
    drainInputRing(kBlockBangHash); // the last block's bang: no receiver takes it
    PatchContext::postBang(kBlockBangHash);
    if (n <= 0)
        return n;
    if (vectorFrames) {
        runSegments(inputs[0], inputs[1], outputs[0], outputs[1], n);
    } else {
        vectorScratch.objectsKept = 0; // messages and the chain run outside the segment
        runFrames(inputs[0], inputs[1], outputs[0], outputs[1], n);
    }
    finishBlock(n);
    return n;
}

int Patch_Reelmirage::processBlockContiguous(const float* input, float* output, int n)
{
    const int offset = n > 0 ? n : 0; // nothing is read or written for n <= 0
    const float* inputs[2] = { input, input + offset };
    float* outputs[2] = { output, output + offset };
    return Patch_Reelmirage::processBlock(inputs, outputs, n);
}

int Patch_Reelmirage::processBlockInterleaved(const float* input, float* output, int n)
{
    float in[2 * kInterleaveChunkFrames];
    float out[2 * kInterleaveChunkFrames];
    if (n <= 0)
        return Patch_Reelmirage::processBlockContiguous(in, out, n);

    // Each chunk is a block of its own; posted messages reach the chain at
    // the next chunk's start instead of the next block's.
    for (int done = 0; done < n;) {
        const int frames = n - done < kInterleaveChunkFrames ? n - done : kInterleaveChunkFrames;
        const float* from = input + 2 * done;
        for (int i = 0; i < frames; ++i) {
            in[i] = from[2 * i];
            in[frames + i] = from[2 * i + 1];
        }
        Patch_Reelmirage::processBlockContiguous(in, out, frames);
        float* to = output + 2 * done;
        for (int i = 0; i < frames; ++i) {
            to[2 * i] = out[i];
            to[2 * i + 1] = out[frames + i];
        }
        done += frames;
    }
    return n;
}
