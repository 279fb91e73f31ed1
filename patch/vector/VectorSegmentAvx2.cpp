// Patch_Reelmirage: the vector segment, for x86-64 processors with AVX2 and
// FMA (chosen at run time, useVectorFrames).  SignalChain.cpp's computeFrame
// is the reference it is held to, bit for bit (VectorFramesTests).
#include "patch/Patch_Reelmirage.h"

#if REELMIRAGE_VECTOR_FRAMES

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "objects/SignalOps.h"

// The vector segment.  Every lane operation below is the scalar chain's
// operation on that lane, with the same operands in the same order: the
// intrinsics round exactly as the scalar instructions do (minps and maxps
// are sigMin and sigMax: the second operand whenever the comparison fails).
#define REELMIRAGE_VECTOR_INLINE inline __attribute__((target("avx2,fma"), always_inline))
#define REELMIRAGE_VECTOR_PASS __attribute__((target("avx2,fma"), noinline))
// Small loops over lanes unroll completely, so that their arrays stay in
// registers.
#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")

namespace {

// Eight LineRamps side by side; a lane with no ramp idles at 0.
struct RampLanes {
    __m256i n;
    __m256 x, m, t;
};

REELMIRAGE_VECTOR_INLINE RampLanes loadRamps(const LineRamp* const* ramps)
{
    alignas(32) int32_t n[8];
    alignas(32) float x[8], m[8], t[8];
    for (int k = 0; k < 8; ++k) {
        const LineRamp* r = ramps[k];
        n[k] = r != nullptr ? r->n : -1;
        x[k] = r != nullptr ? r->x : 0.0f;
        m[k] = r != nullptr ? r->m : 0.0f;
        t[k] = r != nullptr ? r->t : 0.0f;
    }
    return { _mm256_load_si256(reinterpret_cast<const __m256i*>(n)), _mm256_load_ps(x), _mm256_load_ps(m),
        _mm256_load_ps(t) };
}

REELMIRAGE_VECTOR_INLINE void storeRamps(const RampLanes& lanes, LineRamp* const* ramps)
{
    alignas(32) int32_t n[8];
    alignas(32) float x[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), lanes.n);
    _mm256_store_ps(x, lanes.x);
    for (int k = 0; k < 8; ++k) {
        if (ramps[k] != nullptr) {
            ramps[k]->n = n[k];
            ramps[k]->x = x[k];
        }
    }
}

// cosineApprox in eight lanes.
REELMIRAGE_VECTOR_INLINE __m256 cosineApprox8(__m256i phase)
{
    const __m256i bits = _mm256_or_si256(_mm256_srli_epi32(phase, 9), _mm256_set1_epi32(0x3F800000));
    const __m256 f = _mm256_castsi256_ps(bits);
    const __m256 centred = _mm256_sub_ps(f, _mm256_set1_ps(1.5f));
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), centred);
    const __m256 x
        = _mm256_mul_ps(_mm256_sub_ps(magnitude, _mm256_set1_ps(0.25f)), _mm256_set1_ps(6.2831855f));
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 x3 = _mm256_mul_ps(x2, x);
    const __m256 s = _mm256_fmadd_ps(x3, _mm256_set1_ps(-0.16666667f), x);
    const __m256 x5 = _mm256_mul_ps(x3, x2);
    return _mm256_fmadd_ps(x5, _mm256_set1_ps(0.0078333337f), s);
}

// The phases of eight consecutive frames, from phase on.
REELMIRAGE_VECTOR_INLINE __m256i phaseRun(uint32_t phase, uint32_t increment)
{
    const __m256i steps = _mm256_mullo_epi32(
        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int32_t>(increment)));
    return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(phase)), steps);
}

// sigFloor in every lane.
REELMIRAGE_VECTOR_INLINE __m256 floorLanes(__m256 p)
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), p);
    const __m256 inRange = _mm256_cmp_ps(magnitude, _mm256_set1_ps(8388608.0f), _CMP_LT_OQ);
    const __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(p));
    const __m256 above = _mm256_cmp_ps(t, p, _CMP_GT_OQ);
    const __m256 f = _mm256_blendv_ps(t, _mm256_sub_ps(t, _mm256_set1_ps(1.0f)), above);
    return _mm256_blendv_ps(p, f, inRange);
}

// sigMin, sigMax and clampInput as single instructions: minss and maxss
// answer their second operand whenever the comparison fails, as these do.
REELMIRAGE_VECTOR_INLINE float sigMinLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

REELMIRAGE_VECTOR_INLINE float sigMaxLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

// 1 < x ? 1 : x, then c > -1 ? c : -1.
REELMIRAGE_VECTOR_INLINE float clampInputLane(float x)
{
    const float c = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(1.0f), _mm_set_ss(x)));
    return sigMaxLane(c, -1.0f);
}

// The outputs of eight ramps for frames frames, one row per frame.  Idle
// ramps only repeat their targets.
REELMIRAGE_VECTOR_INLINE void rampRows(RampLanes& r, float (*rows)[8], int frames)
{
    for (int k = 0; k < frames;) {
        const __m256i running = _mm256_cmpgt_epi32(r.n, _mm256_set1_epi32(-1));
        if (_mm256_testz_si256(running, running)) {
            for (; k < frames; ++k)
                _mm256_storeu_ps(rows[k], r.t);
            return;
        }
        // A span of frames in which no running ramp ends: as long as the
        // smallest running count, plus the frame at which it is 0.  Within
        // it the idle lanes add 0 to a value they restore at the end.
        const __m256i counts
            = _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int32_t>::max()), r.n, running);
        __m128i least = _mm_min_epi32(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
        least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0x4E));
        least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
        const int32_t smallest = _mm_cvtsi128_si32(least);
        const int span = smallest >= frames - k ? frames - k : smallest + 1;

        const __m256 mask = _mm256_castsi256_ps(running);
        const __m256 step = _mm256_and_ps(r.m, mask);
        __m256 x = r.x;
        for (const int end = k + span; k < end; ++k) {
            _mm256_storeu_ps(rows[k], _mm256_blendv_ps(r.t, x, mask));
            x = _mm256_add_ps(x, step);
        }
        r.x = _mm256_blendv_ps(r.x, x, mask);
        r.n = _mm256_sub_epi32(r.n, _mm256_and_si256(running, _mm256_set1_epi32(span)));
    }
}

struct ReadScales {
    __m256 wrap; // L
    __m256 perMs; // S
    __m256 maxDelay; // M
};

// The delay reads of frame k up to the table index and the fraction, from
// the table heads as floats: lanes 0 ... 5 take the head delay ramps plus
// the modulation, lanes 6 and 7 the chorus delays.
template <typename Scratch>
REELMIRAGE_VECTOR_INLINE void readPosition(
    Scratch& ahead, int k, __m256 at, const ReadScales& scales, __m256i& lowest, __m256i& highest)
{
    const __m256 headMs
        = _mm256_add_ps(_mm256_loadu_ps(ahead.delayMs[k]), _mm256_set1_ps(ahead.modulation[k]));
    double chorusPair;
    std::memcpy(&chorusPair, ahead.chorusMs[k], sizeof chorusPair);
    const __m256 ms = _mm256_blend_ps(headMs, _mm256_castpd_ps(_mm256_set1_pd(chorusPair)), 0xC0);
    __m256 delay = _mm256_mul_ps(ms, scales.perMs);
    delay = _mm256_min_ps(delay, scales.maxDelay);
    delay = _mm256_max_ps(delay, _mm256_setzero_ps());
    const __m256 p = _mm256_sub_ps(_mm256_sub_ps(at, _mm256_set1_ps(1.0f)), delay);
    const __m256 f = floorLanes(p);
    const __m256 wrapped = _mm256_add_ps(scales.wrap, f);
    const __m256 position = _mm256_blendv_ps(f, wrapped, _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256i index = _mm256_cvttps_epi32(position);
    lowest = _mm256_min_epi32(lowest, index);
    highest = _mm256_max_epi32(highest, index);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ahead.index[k]), index);
    _mm256_storeu_ps(ahead.fraction[k], _mm256_sub_ps(p, f));
}

// A table writer's process on a local copy of its head and its table's head.
REELMIRAGE_VECTOR_INLINE void writeTable(
    float* buffer, uint32_t allocated, uint32_t& writerHead, uint32_t& tableHead, float x)
{
    if (writerHead < allocated) {
        buffer[writerHead] = x;
        ++writerHead;
        tableHead = writerHead;
    }
}

// The lanes of the level ramps' rows.
enum LevelLane { kFeedback, kDirect, kDriven, kCompressor, kEcho, kDryLeft, kDryRight };

} // namespace

// Lanes 0 ... 5 are heads 1 ... 6, lane 6 the left chorus, lane 7 the right.
//
// Nothing but the chain changes the objects within a segment, and much of
// a frame does not depend on the signal: the ramps, the oscillators and
// with them the delay times, and the write heads, which advance one sample
// per frame.  So each chunk of frames runs in passes: the first computes
// those for every frame of the chunk (the oscillators eight frames at a
// time), with every delay read's table index and interpolation fraction;
// the others run the signal through the chunk stage by stage, each stage
// frame by frame, in an order that gives every stage its inputs first.
// Each value is computed by the same operations as in computeFrame, and
// every ramp and oscillator still steps once per frame, so the bits are the
// same.  The heads share nothing within a frame, so their order does not
// matter.  Each pass keeps its state in locals and writes it back.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::runVectorSegment(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    VectorScratch& ahead = vectorScratch;

    // ---- delay reads: scales per lane
    const DelayRead* reads[8] = { &headRead[0], &headRead[1], &headRead[2], &headRead[3], &headRead[4],
        &headRead[5], &chorusRead[0], &chorusRead[1] };
    alignas(32) float wrap[8], perMs[8], maxDelay[8];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 8; ++k) {
        wrap[k] = reads[k]->wrapLength.value;
        perMs[k] = reads[k]->samplesPerMs.value;
        maxDelay[k] = reads[k]->maximumDelay.value;
    }
    const __m256 wrapV = _mm256_load_ps(wrap);
    const __m256 perMsV = _mm256_load_ps(perMs);
    const __m256 maxDelayV = _mm256_load_ps(maxDelay);

    // ---- ramps
    LineRamp* const delayRamps[8] = { &headDelayRamp[0], &headDelayRamp[1], &headDelayRamp[2],
        &headDelayRamp[3], &headDelayRamp[4], &headDelayRamp[5], nullptr, nullptr };
    LineRamp* const feedbackRamps[8] = { &headFeedbackRamp[0], &headFeedbackRamp[1], &headFeedbackRamp[2],
        &headFeedbackRamp[3], &headFeedbackRamp[4], &headFeedbackRamp[5], nullptr, nullptr };
    LineRamp* const outputRamps[8] = { &headOutputRamp[0], &headOutputRamp[1], &headOutputRamp[2],
        &headOutputRamp[3], &headOutputRamp[4], &headOutputRamp[5], nullptr, nullptr };
    LineRamp* const levelRamps[8] = { &feedbackRamp, &directFeedbackRamp, &drivenFeedbackRamp,
        &compressorGainRamp, &echoRamp, &dryRamp[0], &dryRamp[1], nullptr };
    RampLanes delayR = loadRamps(delayRamps);
    RampLanes feedbackR = loadRamps(feedbackRamps);
    RampLanes outputR = loadRamps(outputRamps);
    RampLanes levelR = loadRamps(levelRamps);

    // ---- oscillators
    PhaseAccumulator* const oscillators[4]
        = { &wowOscillator, &flutterOscillator, &chorusOscillator[0], &chorusOscillator[1] };
    const __m256 wowMs = _mm256_set1_ps(wowDepth.value);
    const __m256 flutterMs = _mm256_set1_ps(flutterDepth.value);

    const uint32_t tapeAllocated = tables[kTapeTable].allocated;
    const uint32_t leftAllocated = tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = tables[kRightChorusTable].allocated;

    for (int done = 0; done < n; done += kVectorChunk) {
        const int frames = n - done < kVectorChunk ? n - done : kVectorChunk;

        // ---- oscillators, eight frames at a time (the last group may
        // compute a few frames beyond the chunk, which nothing uses).
        for (int k = 0; k < frames; k += 8) {
            __m256 c[4];
            REELMIRAGE_UNROLL
            for (int o = 0; o < 4; ++o) {
                const uint32_t phase
                    = oscillators[o]->phase + static_cast<uint32_t>(k) * oscillators[o]->increment;
                c[o] = cosineApprox8(phaseRun(phase, oscillators[o]->increment));
            }
            _mm256_storeu_ps(
                ahead.modulation + k, _mm256_fmadd_ps(wowMs, c[0], _mm256_mul_ps(flutterMs, c[1])));
            const __m256 left = _mm256_fmadd_ps(_mm256_set1_ps(2.0f), c[2], _mm256_set1_ps(5.0f));
            const __m256 right = _mm256_fmadd_ps(_mm256_set1_ps(2.0f), c[3], _mm256_set1_ps(10.0f));
            // Interleaved as (left, right) per frame.
            const __m256 low = _mm256_unpacklo_ps(left, right); // frames 0, 1 | 4, 5
            const __m256 high = _mm256_unpackhi_ps(left, right); // frames 2, 3 | 6, 7
            _mm256_storeu_ps(ahead.chorusMs[k], _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(ahead.chorusMs[k + 4], _mm256_permute2f128_ps(low, high, 0x31));
        }
        for (PhaseAccumulator* o : oscillators)
            o->phase += static_cast<uint32_t>(frames) * o->increment;

        // ---- ramps, then the delay reads' positions.  The write heads
        // advance as the writers will.
        rampRows(levelR, ahead.level, frames);
        rampRows(feedbackR, ahead.feedbackGain, frames);
        rampRows(outputR, ahead.outputGain, frames);
        rampRows(delayR, ahead.delayMs, frames);
        const uint32_t tapeWriter = writers[kTapeTable].head;
        uint32_t tapeW = tapeWriter;
        uint32_t leftW = writers[kLeftChorusTable].head;
        uint32_t rightW = writers[kRightChorusTable].head;
        uint32_t tapeH = tables[kTapeTable].head;
        uint32_t leftH = tables[kLeftChorusTable].head;
        uint32_t rightH = tables[kRightChorusTable].head;
        // Lowest and highest lower index each read takes in this chunk.
        __m256i lowest = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
        __m256i highest = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
        const ReadScales scales { wrapV, perMsV, maxDelayV };
        const uint32_t chunk = static_cast<uint32_t>(frames);
        if (tapeW < tapeAllocated && tapeAllocated - tapeW >= chunk && leftW < leftAllocated
            && leftAllocated - leftW >= chunk && rightW < rightAllocated
            && rightAllocated - rightW >= chunk) {
            // Every writer writes at every frame: the tape lanes read at the
            // head the frame's write sets, the chorus lanes at the one the
            // previous frame's write set (at the first frame: the table's).
            const __m256i first = _mm256_setr_epi32(
                0, 0, 0, 0, 0, 0, static_cast<int32_t>(leftH), static_cast<int32_t>(rightH));
            const __m256i tapeLanes = _mm256_set1_epi32(static_cast<int32_t>(tapeW + 1));
            readPosition(ahead, 0, _mm256_cvtepi32_ps(_mm256_blend_epi32(tapeLanes, first, 0xC0)), scales,
                lowest, highest);
            const __m256i written = _mm256_setr_epi32(
                0, 0, 0, 0, 0, 0, static_cast<int32_t>(leftW), static_cast<int32_t>(rightW));
            __m256 at = _mm256_cvtepi32_ps(_mm256_blend_epi32(tapeLanes, written, 0xC0));
            for (int k = 1; k < frames; ++k) {
                at = _mm256_add_ps(at, _mm256_set1_ps(1.0f)); // exact: whole numbers below 2^24 + 2
                readPosition(ahead, k, at, scales, lowest, highest);
            }
            tapeW += chunk;
            leftW += chunk;
            rightW += chunk;
        } else {
            for (int k = 0; k < frames; ++k) {
                // The tape is read after this frame's write, the chorus
                // tables before theirs.
                if (tapeW < tapeAllocated)
                    tapeH = ++tapeW;
                const __m256i heads = _mm256_blend_epi32(_mm256_set1_epi32(static_cast<int32_t>(tapeH)),
                    _mm256_set1_epi64x(static_cast<int64_t>((static_cast<uint64_t>(rightH) << 32) | leftH)),
                    0xC0);
                if (rightW < rightAllocated)
                    rightH = ++rightW;
                if (leftW < leftAllocated)
                    leftH = ++leftW;
                // Heads lie below 2^24 + 2: exact as floats either way.
                readPosition(ahead, k, _mm256_cvtepi32_ps(heads), scales, lowest, highest);
            }
        }

        // The heads may be read ahead of the record pass unless some read
        // (index or index + 1) falls on a sample this chunk records, from
        // tapeWriter to tapeW - 1.
        alignas(32) int32_t low[8], high[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(low), lowest);
        _mm256_store_si256(reinterpret_cast<__m256i*>(high), highest);
        bool headsReadAhead = true;
        if (tapeW != tapeWriter) {
            for (int h = 0; h < 6; ++h) {
                if (static_cast<int64_t>(high[h]) + 1 >= static_cast<int64_t>(tapeWriter)
                    && static_cast<int64_t>(low[h]) < static_cast<int64_t>(tapeW))
                    headsReadAhead = false;
            }
        }

        vectorInputs(inL + done, inR + done, frames);
        vectorToneAndHeads(frames, headsReadAhead);
        vectorRecord(frames, headsReadAhead);
        vectorEcho(outL + done, outR + done, frames);
    }

    storeRamps(delayR, delayRamps);
    storeRamps(feedbackR, feedbackRamps);
    storeRamps(outputR, outputRamps);
    storeRamps(levelR, levelRamps);
}

// The inputs, which feed the next frames' tone stage and the dry outputs,
// with the tone stage's three high-passes on the bus the previous frame
// left.  (The stages share one loop, so that their chains overlap.)
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorInputs(const float* inL, const float* inR, int frames)
{
    VectorScratch& ahead = vectorScratch;
    float p[2], u[2], c[2], g[2];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 2; ++k) {
        p[k] = inputHighPass[k].pole.p;
        u[k] = inputHighPass[k].delay.s;
        c[k] = inputHighPass[k].coefficient.value;
        g[k] = inputHighPass[k].gain.value;
    }
    float toneP[3], toneU[3], toneC[3], toneG[2];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        toneP[k] = toneHighPass[k].pole.p;
        toneU[k] = toneHighPass[k].delay.s;
        toneC[k] = toneHighPass[k].coefficient.value;
        if (k < 2)
            toneG[k] = toneHighPass[k].gain.value;
    }
    ahead.toneInput[0] = inputBus.value;
    for (int k = 0; k < frames; ++k) {
        float x = ahead.toneInput[k];
        float d = 0.0f;
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            if (h > 0)
                x = d * toneG[h - 1];
            const float w = x - toneP[h] * toneC[h];
            toneP[h] = w;
            d = w - toneU[h];
            toneU[h] = w;
        }
        ahead.tone[k] = d; // d3, taken by the low-passes

        const float* const level = ahead.level[k];
        float in[2] = { clampInputLane(inL[k]), clampInputLane(inR[k]) };
        REELMIRAGE_UNROLL
        for (int s = 0; s < 2; ++s) {
            const float w = in[s] - p[s] * c[s];
            p[s] = w;
            in[s] = w - u[s];
            u[s] = w;
        }
        const float left = g[0] * in[0];
        const float right = in[1] * g[1];
        ahead.toneInput[k + 1] = left + right;
        ahead.dryRight[k] = level[kDryRight] * right;
        ahead.dryLeft[k] = level[kDryLeft] * left;
    }
    inputBus.value = ahead.toneInput[frames];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 2; ++k) {
        inputHighPass[k].pole.p = p[k];
        inputHighPass[k].delay.s = u[k];
    }
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        toneHighPass[k].pole.p = toneP[k];
        toneHighPass[k].delay.s = toneU[k];
    }
}

// The rest of the tone stage: the band-pass and the low-passes.  When
// readHeads (the heads read only samples recorded before this chunk), also
// the six heads with the echo sum (head 1 innermost) and the buses' part of
// the feedback sum, ((B4 + B6) + (B1 + B2)) and (B5 + B3): frame k takes
// the buses of frame k - 1.  (The band-pass is a long chain; the heads
// keep the processor busy meanwhile.)
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorToneAndHeads(int frames, bool readHeads)
{
    VectorScratch& ahead = vectorScratch;
    BiquadFilter mid = midBandPass.filter;
    const float midGain = midBandPass.gain.value;
    float p[3], c[3], gain[3];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        p[k] = toneLowPass[k].pole.p;
        c[k] = toneLowPass[k].coefficient.value;
        gain[k] = toneLowPass[k].gain.value;
    }
    gain[0] = gain[0] * toneHighPass[2].gain.value; // K1 G3, formed first
    const float* const tape = tables[kTapeTable].buffer;
    float bus[6];
    REELMIRAGE_UNROLL
    for (int h = 0; h < 6; ++h)
        bus[h] = feedbackBus[h].value;

    for (int k = 0; k < frames; ++k) {
        const float s = ahead.toneInput[k];
        const float bp
            = ((mid.b0 * s + mid.b1 * mid.x1) - (mid.a2 * mid.y2 + mid.a1 * mid.y1)) + mid.b2 * mid.x2;
        mid.x2 = mid.x1;
        mid.x1 = s;
        mid.y2 = mid.y1;
        mid.y1 = bp;
        float l = ahead.tone[k];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            l = l * gain[h] - p[h] * c[h];
            p[h] = l;
        }
        ahead.tone[k] = fmaf(midGain, bp, l);

        if (!readHeads)
            continue;
        ahead.busSum[k][0] = (bus[3] + bus[5]) + (bus[0] + bus[1]);
        ahead.busSum[k][1] = bus[4] + bus[2];
        float v[6];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h) {
            const int32_t index = ahead.index[k][h];
            const float a = tape[index];
            const float b = tape[index + 1];
            v[h] = fmaf(ahead.fraction[k][h], b - a, a);
            bus[h] = ahead.feedbackGain[k][h] * v[h];
        }
        const float* const og = ahead.outputGain[k];
        ahead.echoSum[k] = fmaf(og[5], v[5],
            fmaf(og[4], v[4], fmaf(og[3], v[3], fmaf(og[2], v[2], fmaf(og[1], v[1], og[0] * v[0])))));
    }

    midBandPass.filter = mid;
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k)
        toneLowPass[k].pole.p = p[k];
    if (readHeads) {
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedbackBus[h].value = bus[h];
    }
}

namespace {

// The feedback and record path of one frame, on local copies of its state.
struct RecordPath {
    float highP, highU, highC; // feedback high-pass: w1, u, C
    float lowP, lowC, lowGain; // feedback low-pass: y1, C, K G
    float recordP, recordC, recordK; // record low-pass: y1, C, K
    float* follower; // the follower's buffer, or null
    int32_t count; // its fill
    float* tape;
    uint32_t allocated, writer, head; // the tape writer's and the table's heads
};

// sumA and sumB are the buses' part of the feedback sum,
// ((B4 + B6) + (B1 + B2)) and (B5 + B3).
REELMIRAGE_VECTOR_INLINE void recordFrame(
    RecordPath& r, const float* level, float sumA, float sumB, float tone)
{
    const float w = sumA + (sumB - r.highC * r.highP);
    r.highP = w;
    const float fd = w - r.highU;
    r.highU = w;
    const float g = fd * r.lowGain - r.lowP * r.lowC;
    r.lowP = g;
    const float q = (g * 0.66f) * level[kFeedback];
    const float q3 = 3.0f * q;
    if (r.follower != nullptr)
        r.follower[r.count++] = q3 * q3;
    const float driven = level[kDriven] * level[kCompressor];
    const float t = fmaf(level[kDirect], q, driven * (0.79f * q3));
    const float x = sigMaxLane(sigMinLane(t + tone, 0.9f), -0.9f);
    const float recorded = x * r.recordK - r.recordP * r.recordC;
    r.recordP = recorded;
    writeTable(r.tape, r.allocated, r.writer, r.head, recorded);
}

} // namespace

// Feedback and record; the heads too unless vectorToneAndHeads has read them.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorRecord(int frames, bool headsRead)
{
    VectorScratch& ahead = vectorScratch;
    RecordPath r;
    r.highP = feedbackHighPass.pole.p;
    r.highU = feedbackHighPass.delay.s;
    r.highC = feedbackHighPass.coefficient.value;
    r.lowP = feedbackLowPass.pole.p;
    r.lowC = feedbackLowPass.coefficient.value;
    r.lowGain = feedbackLowPass.gain.value * feedbackHighPass.gain.value;
    r.recordP = recordLowPass.pole.p;
    r.recordC = recordLowPass.coefficient.value;
    r.recordK = recordLowPass.gain.value;
    r.follower = feedbackFollower.buffer;
    r.count = feedbackFollower.count;
    r.tape = tables[kTapeTable].buffer;
    r.allocated = tables[kTapeTable].allocated;
    r.writer = writers[kTapeTable].head;
    r.head = tables[kTapeTable].head;

    if (headsRead) {
        for (int k = 0; k < frames; ++k)
            recordFrame(r, ahead.level[k], ahead.busSum[k][0], ahead.busSum[k][1], ahead.tone[k]);
    } else {
        float feedback[6];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedback[h] = feedbackBus[h].value;
        for (int k = 0; k < frames; ++k) {
            recordFrame(r, ahead.level[k], (feedback[3] + feedback[5]) + (feedback[0] + feedback[1]),
                feedback[4] + feedback[2], ahead.tone[k]);
            float v[6];
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h) {
                const int32_t index = ahead.index[k][h];
                const float a = r.tape[index];
                const float b = r.tape[index + 1];
                v[h] = fmaf(ahead.fraction[k][h], b - a, a);
                feedback[h] = ahead.feedbackGain[k][h] * v[h];
            }
            const float* const og = ahead.outputGain[k];
            ahead.echoSum[k] = fmaf(og[5], v[5],
                fmaf(og[4], v[4], fmaf(og[3], v[3], fmaf(og[2], v[2], fmaf(og[1], v[1], og[0] * v[0])))));
        }
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedbackBus[h].value = feedback[h];
    }

    feedbackHighPass.pole.p = r.highP;
    feedbackHighPass.delay.s = r.highU;
    feedbackLowPass.pole.p = r.lowP;
    recordLowPass.pole.p = r.recordP;
    feedbackFollower.count = r.count;
    writers[kTapeTable].head = r.writer;
    tables[kTapeTable].head = r.head;
}

// Echo clean-up, chorus and outputs.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorEcho(float* outL, float* outR, int frames)
{
    VectorScratch& ahead = vectorScratch;
    float p = echoHighPass.pole.p;
    float u = echoHighPass.delay.s;
    const float c = echoHighPass.coefficient.value;
    const float gain = echoHighPass.gain.value;
    const float sendLeft = chorusSendGain[0].value;
    const float sendRight = chorusSendGain[1].value;
    float* const left = tables[kLeftChorusTable].buffer;
    float* const right = tables[kRightChorusTable].buffer;
    const uint32_t leftAllocated = tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = tables[kRightChorusTable].allocated;
    uint32_t leftWriter = writers[kLeftChorusTable].head;
    uint32_t rightWriter = writers[kRightChorusTable].head;
    uint32_t leftHead = tables[kLeftChorusTable].head;
    uint32_t rightHead = tables[kRightChorusTable].head;

    for (int k = 0; k < frames; ++k) {
        const float w = ahead.echoSum[k] - p * c;
        p = w;
        const float d = w - u;
        u = w;
        const float e = sigMaxLane(sigMinLane(d * gain, 0.9f), -0.9f);
        const float echo = ahead.level[k][kEcho] * e;

        // The chorus tables are read before this frame's writes.
        const int32_t li = ahead.index[k][6];
        const float la = left[li];
        const float vL = fmaf(ahead.fraction[k][6], left[li + 1] - la, la);
        const int32_t ri = ahead.index[k][7];
        const float ra = right[ri];
        const float vR = fmaf(ahead.fraction[k][7], right[ri + 1] - ra, ra);
        const float chorusLeft = fmaf(vL, 0.5f, echo);
        const float chorusRight = fmaf(vR, 0.5f, echo);
        writeTable(right, rightAllocated, rightWriter, rightHead, sendRight * echo);
        writeTable(left, leftAllocated, leftWriter, leftHead, echo * sendLeft);

        // Outputs: 1.12 is the dry gain.
        outR[k] = fmaf(ahead.dryRight[k], 1.12f, chorusRight);
        outL[k] = fmaf(ahead.dryLeft[k], 1.12f, chorusLeft);
    }

    echoHighPass.pole.p = p;
    echoHighPass.delay.s = u;
    writers[kLeftChorusTable].head = leftWriter;
    writers[kRightChorusTable].head = rightWriter;
    tables[kLeftChorusTable].head = leftHead;
    tables[kRightChorusTable].head = rightHead;
}

#endif // REELMIRAGE_VECTOR_FRAMES