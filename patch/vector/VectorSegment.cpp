// Patch_Reelmirage: the vector segment, for x86-64 processors with AVX2 and
// FMA (chosen at run time, useVectorFrames) and for aarch64 (NEON, always
// there).  SignalChain.cpp's computeFrame is the reference it is held to,
// bit for bit (VectorFramesTests).
#include "patch/vector/VectorSegment.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "patch/ChainFrame.h"

VectorSegment::VectorSegment(ChainState& state)
    : chain(state)
    , passes(nullptr)
{
    std::memset(&scratch, 0, sizeof scratch); // no ramp row filled yet
    LineRamp* const levels[kLevelRows]
        = { &chain.feedbackRamp, &chain.directFeedbackRamp, &chain.drivenFeedbackRamp,
              &chain.compressorGainRamp, &chain.echoRamp, &chain.dryRamp[0], &chain.dryRamp[1] };
    for (int r = 0; r < kLevelRows; ++r) {
        scratch.ramp[r] = levels[r];
        scratch.row[r] = scratch.level[r];
    }
    for (int h = 0; h < 6; ++h) {
        const int r = kLevelRows + h;
        scratch.ramp[r] = &chain.headDelayRamp[h];
        scratch.row[r] = scratch.delayMs[h];
        scratch.ramp[r + 6] = &chain.headFeedbackRamp[h];
        scratch.row[r + 6] = scratch.feedbackGain[h];
        scratch.ramp[r + 12] = &chain.headOutputRamp[h];
        scratch.row[r + 12] = scratch.outputGain[h];
    }
}

bool VectorSegment::useLanes(int width)
{
    const VectorLanePasses* lanes = vectorLanePasses(width);
    if (lanes == nullptr)
        return false;
    closePipeline();
    passes = lanes;
    scratch.objectsKept = 0; // the other loop may have run
    return true;
}

int VectorSegment::laneWidth() const
{
    return passes != nullptr ? passes->width : 0;
}

void VectorSegment::closePipeline()
{
    if (scratch.pipelineOpen != 0) {
        recurrenceLoop(0, false, nullptr, true, false);
        scratch.pipelineOpen = 0;
    }
}

#if !REELMIRAGE_VECTOR_FRAMES

// Without lane passes no segment runs (useLanes answers false); the
// portable frames are its meaning.
void VectorSegment::run(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    for (int i = 0; i < n; ++i)
        computeFrame(chain, inL[i], inR[i], &outL[i], &outR[i]);
}

void VectorSegment::recurrenceLoop(int, bool, LineRamp*, bool, bool) { }

#else

#include "objects/SignalLanes.h"

#include "objects/SignalOps.h"
#include "patch/ChainSteps.h"

// The vector segment.  Every lane operation below is the scalar chain's
// operation on that lane, with the same operands in the same order
// (objects/SignalLanes.h).  The segment's own rows are filled with the
// lanes of the set it is built for (SegmentLanes): AVX2 on x86-64, whatever
// the width of the lane passes, NEON on aarch64.
#if defined(__x86_64__)
#define REELMIRAGE_VECTOR_INLINE inline __attribute__((target("avx2,fma"), always_inline))
#define REELMIRAGE_VECTOR_PASS __attribute__((target("avx2,fma"), noinline))
// The stages of a loop, lambdas, which do not take their function's target.
#define REELMIRAGE_VECTOR_STAGE __attribute__((always_inline, target("avx2,fma")))
namespace SegmentLanes = lanes::avx2;
#else
#define REELMIRAGE_VECTOR_INLINE inline __attribute__((always_inline))
#define REELMIRAGE_VECTOR_PASS __attribute__((noinline))
#define REELMIRAGE_VECTOR_STAGE __attribute__((always_inline))
namespace SegmentLanes = lanes::neon;
#endif
// Small loops over lanes unroll completely, so that their arrays stay in
// registers.
#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")
// The recurrence loop's first and last steps: unrolled on aarch64, where
// they run in every chunk; on x86-64 they run once a segment, and there
// the smaller code is the quicker.
#if defined(__x86_64__)
#define REELMIRAGE_EDGE_UNROLL
#else
#define REELMIRAGE_EDGE_UNROLL REELMIRAGE_UNROLL
#endif

namespace {

// sigMin and sigMax as single instructions where there are such: minss and
// maxss answer their second operand whenever the comparison fails, as these
// do.  Elsewhere they are sigMin and sigMax (a compare and a select).
// SSE's, so they inline into every x86-64 loop, whatever its target.
inline __attribute__((always_inline)) float sigMinLane(float x, float k)
{
#if defined(__x86_64__)
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(x), _mm_set_ss(k)));
#else
    return sigMin(x, k);
#endif
}

inline __attribute__((always_inline)) float sigMaxLane(float x, float k)
{
#if defined(__x86_64__)
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(k)));
#else
    return sigMax(x, k);
#endif
}

// A moving ramp's outputs for frames from ... frames - 1 of a chunk, then
// its last output again up to padded frames: LineRamp::process on local
// copies of its state.
inline void movingRampRow(LineRamp& ramp, float* row, int from, int frames, int padded)
{
    int32_t n = ramp.n;
    float x = ramp.x;
    const float m = ramp.m;
    const float t = ramp.t;
    for (int k = from; k < frames; ++k) {
        if (n < 0) {
            row[k] = t;
        } else {
            row[k] = x;
            x += m;
            --n;
        }
    }
    ramp.n = n;
    ramp.x = x;
    for (int k = frames; k < padded; ++k)
        row[k] = row[frames - 1];
}

// The rows of n moving ramps together: the frames in which all of them
// still move first, their running sums side by side, then each one's rest
// alone.
template <int N> inline void movingRampGroup(LineRamp* const* ramp, float* const* row, int frames, int padded)
{
    float x[N], m[N];
    int together = frames;
    for (int j = 0; j < N; ++j) {
        x[j] = ramp[j]->x;
        m[j] = ramp[j]->m;
        // A moving ramp outputs x for n + 1 frames (n >= 0).
        if (ramp[j]->n < together - 1)
            together = ramp[j]->n + 1;
    }
    for (int k = 0; k < together; ++k) {
        REELMIRAGE_UNROLL
        for (int j = 0; j < N; ++j) {
            row[j][k] = x[j];
            x[j] += m[j];
        }
    }
    for (int j = 0; j < N; ++j) {
        ramp[j]->x = x[j];
        ramp[j]->n -= together;
        movingRampRow(*ramp[j], row[j], together, frames, padded);
    }
}

// The rows of the moving ramps (rows: a bit per ramp row) for a chunk.  A
// ramp's values are a running sum, one addition per frame, so one ramp
// alone waits on each addition; up to four at a time keep the additions
// in flight side by side.  Out of line: a segment's ramps are idle far
// more often.
__attribute__((noinline)) void movingRampRows(
    LineRamp* const* ramps, float* const* rowOf, uint32_t rows, int frames, int padded)
{
    while (rows != 0) {
        LineRamp* ramp[4];
        float* row[4];
        int size = 0;
        for (; size < 4 && rows != 0; ++size, rows &= rows - 1) {
            const int r = __builtin_ctz(rows);
            ramp[size] = ramps[r];
            row[size] = rowOf[r];
        }
        switch (size) {
        case 1:
            movingRampRow(*ramp[0], row[0], 0, frames, padded);
            break;
        case 2:
            movingRampGroup<2>(ramp, row, frames, padded);
            break;
        case 3:
            movingRampGroup<3>(ramp, row, frames, padded);
            break;
        default:
            movingRampGroup<4>(ramp, row, frames, padded);
            break;
        }
    }
}

// A ramp's row for a chunk.  An idle ramp only repeats its target and
// stays idle: its row is filled once and kept while the target stays
// (*constant, *filled).  Answers whether the ramp moves, and leaves its
// row to movingRampRows then.
REELMIRAGE_VECTOR_INLINE bool rampRow(LineRamp& ramp, float* row, uint32_t* constant, uint8_t* filled)
{
    if (ramp.n < 0) {
        uint32_t bits;
        std::memcpy(&bits, &ramp.t, sizeof bits);
        if (*filled != 0 && *constant == bits)
            return false;
        const SegmentLanes::FloatLanes t = SegmentLanes::splat(ramp.t);
        for (int k = 0; k < kVectorChunk; k += SegmentLanes::kWidth)
            SegmentLanes::store(row + k, t);
        *constant = bits;
        *filled = 1;
        return false;
    }
    *filled = 0;
    return true;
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

} // namespace

// Nothing but the chain changes the objects within a segment, and much of
// a frame does not depend on the signal: the ramps, the oscillators and
// with them the delay times, and the write heads, which advance one sample
// per frame.  So each chunk of frames runs in passes: the first ones
// compute those for every frame of the chunk, with every delay read's table
// index and interpolation fraction, frames side by side in lanes; the
// heads follow in lanes too when they read only what earlier chunks
// recorded.  The others run the signal's recurrences through the chunk
// stage by stage, each stage frame by frame, in an order that gives every
// stage its inputs first.  Each value is computed by the same operations as
// in computeFrame, and every ramp and oscillator still steps once per
// frame, so the bits are the same.  The heads share nothing within a
// frame, so their order does not matter.  Each pass keeps its state in
// locals and writes it back.
REELMIRAGE_VECTOR_PASS void VectorSegment::run(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    VectorScratch& ahead = scratch;
    const VectorLanePasses& lanes = *passes;
    const int width = lanes.width;

    // The scales and increments change only with messages.
    ReadScales& scales = ahead.scales;
    OscillatorRun& run = ahead.oscillators;
    PhaseAccumulator* const oscillators[4] = { &chain.wowOscillator, &chain.flutterOscillator,
        &chain.chorusOscillator[0], &chain.chorusOscillator[1] };
    if (ahead.objectsKept == 0) {
        REELMIRAGE_UNROLL
        for (int r = 0; r < kReadLanes; ++r) {
            const DelayRead& read = r < 6 ? chain.headRead[r] : chain.chorusRead[r - 6];
            scales.wrap[r] = read.wrapLength.value;
            scales.perMs[r] = read.samplesPerMs.value;
            scales.maxDelay[r] = read.maximumDelay.value;
        }
        REELMIRAGE_UNROLL
        for (int o = 0; o < 4; ++o)
            run.increment[o] = oscillators[o]->increment;
        run.wowDepth = chain.wowDepth.value;
        run.flutterDepth = chain.flutterDepth.value;
    }

    const uint32_t tapeAllocated = chain.tables[kTapeTable].allocated;
    const uint32_t leftAllocated = chain.tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = chain.tables[kRightChorusTable].allocated;

    // The oscillators of a chunk's frames (the last group may run a few
    // frames beyond the chunk, into the padding).  Only the positions take
    // their rows, so the next chunk's run once this chunk's positions have
    // taken theirs, while the recurrence loop still runs.
    const auto oscillatorRows = [&](int frames) {
        REELMIRAGE_UNROLL
        for (int o = 0; o < 4; ++o)
            run.phase[o] = oscillators[o]->phase;
        lanes.oscillators(ahead, run, frames);
        REELMIRAGE_UNROLL
        for (PhaseAccumulator* o : oscillators)
            o->phase += static_cast<uint32_t>(frames) * o->increment;
    };
    // The frames of the chunk that starts with `left` frames of the segment left.
    const auto chunkFrames = [](int left) { return left < kVectorChunk ? left : kVectorChunk; };
    oscillatorRows(chunkFrames(n));
    for (int done = 0; done < n; done += kVectorChunk) {
        const int frames = chunkFrames(n - done);
        const int padded = (frames + width - 1) & -width; // widths are powers of two
        const int next = chunkFrames(n - done - frames); // 0 after the last chunk

        // ---- ramps: every row after messages have run, else the rows of
        // the ramps that moved in the last chunk
        uint32_t moving = 0;
        if (ahead.objectsKept == 0) {
            for (int r = 0; r < kRampRows; ++r) {
                if (rampRow(*ahead.ramp[r], ahead.row[r], &ahead.rowConstant[r], &ahead.rowFilled[r]))
                    moving |= 1u << r;
            }
            ahead.objectsKept = 1;
        } else {
            for (uint32_t rows = ahead.movingRows; rows != 0; rows &= rows - 1) {
                const int r = __builtin_ctz(rows);
                if (rampRow(*ahead.ramp[r], ahead.row[r], &ahead.rowConstant[r], &ahead.rowFilled[r]))
                    moving |= 1u << r;
            }
        }
        // The compressor level's ramp, which only the record stage takes,
        // moves nearly always.  While it moves through the whole chunk, its
        // running sum can run inside the recurrence loop, where its
        // additions overlap the filters' instead of waiting on each other
        // alone; so its row waits until the loop is chosen.
        LineRamp& compressor = *ahead.ramp[kCompressor];
        const uint32_t compressorRow = 1u << kCompressor;
        const bool compressorWaits = (moving & compressorRow) != 0 && compressor.n >= frames - 1;
        const uint32_t rowsNow = compressorWaits ? moving & ~compressorRow : moving;
        if (rowsNow != 0)
            movingRampRows(ahead.ramp, ahead.row, rowsNow, frames, padded);
        ahead.movingRows = moving;

        // ---- the write heads each frame's reads take, as the writers will
        // advance them, less one (head - 1 is where each read starts from):
        // the tape read after this frame's write, the chorus tables before
        // theirs.  Heads lie below 2^24 + 2: exact as floats.
        const uint32_t tapeWriter = chain.writers[kTapeTable].head;
        uint32_t tapeW = tapeWriter;
        uint32_t leftW = chain.writers[kLeftChorusTable].head;
        uint32_t rightW = chain.writers[kRightChorusTable].head;
        uint32_t tapeH = chain.tables[kTapeTable].head;
        uint32_t leftH = chain.tables[kLeftChorusTable].head;
        uint32_t rightH = chain.tables[kRightChorusTable].head;
        float* const tapeAt = ahead.headAt[kTapeHeadRow];
        float* const leftAt = ahead.headAt[kLeftHeadRow];
        float* const rightAt = ahead.headAt[kRightHeadRow];
        const uint32_t chunk = static_cast<uint32_t>(frames);
        const uint32_t leftWriter = leftW, rightWriter = rightW;
        const bool everyFrameWritten = tapeW < tapeAllocated && tapeAllocated - tapeW >= chunk
            && leftW < leftAllocated && leftAllocated - leftW >= chunk && rightW < rightAllocated
            && rightAllocated - rightW >= chunk;
        if (everyFrameWritten) {
            // Every writer writes at every frame.
            namespace S = SegmentLanes;
            const S::IntLanes step = S::laneIndex();
            const S::FloatLanes one = S::splat(1.0f);
            for (int k = 0; k < frames; k += S::kWidth) {
                const S::IntLanes at = S::addInt(step, S::splatInt(k));
                const S::IntLanes tape = S::addInt(at, S::splatInt(static_cast<int32_t>(tapeW + 1)));
                const S::IntLanes left = S::addInt(at, S::splatInt(static_cast<int32_t>(leftW)));
                const S::IntLanes right = S::addInt(at, S::splatInt(static_cast<int32_t>(rightW)));
                S::store(tapeAt + k, S::sub(S::toFloat(tape), one));
                S::store(leftAt + k, S::sub(S::toFloat(left), one));
                S::store(rightAt + k, S::sub(S::toFloat(right), one));
            }
            // The chorus reads of the first frame take the tables' heads.
            leftAt[0] = static_cast<float>(leftH) - 1.0f;
            rightAt[0] = static_cast<float>(rightH) - 1.0f;
            tapeW += chunk;
            leftW += chunk;
            rightW += chunk;
        } else {
            for (int k = 0; k < frames; ++k) {
                if (tapeW < tapeAllocated)
                    tapeH = ++tapeW;
                tapeAt[k] = static_cast<float>(tapeH) - 1.0f;
                leftAt[k] = static_cast<float>(leftH) - 1.0f;
                rightAt[k] = static_cast<float>(rightH) - 1.0f;
                if (rightW < rightAllocated)
                    rightH = ++rightW;
                if (leftW < leftAllocated)
                    leftH = ++leftW;
            }
        }
        for (int k = frames; k < padded; ++k) {
            tapeAt[k] = tapeAt[frames - 1];
            leftAt[k] = leftAt[frames - 1];
            rightAt[k] = rightAt[frames - 1];
        }

        // ---- every read's index and fraction, and whether the heads may
        // be read ahead of the record pass: unless some read (index or
        // index + 1) falls on a sample this chunk records, from tapeWriter
        // to tapeW - 1; likewise the chorus reads ahead of the chorus writes
        // of the chunk, from leftWriter and rightWriter on, when every frame
        // writes.  Heads lie below 2^24 + 2: the bounds fit.
        // While the pipeline is open, the tape also lacks the kPipelineLag
        // samples before tapeWriter.
        ReadSpans spans;
        const bool open = ahead.pipelineOpen != 0;
        const bool tapeRecords = tapeW != tapeWriter || open;
        const int32_t unrecorded = open ? kPipelineLag : 0;
        spans.headsAbove = tapeRecords ? static_cast<int32_t>(tapeWriter) - 2 - unrecorded : INT32_MAX;
        spans.headsBelow = tapeRecords ? static_cast<int32_t>(tapeW) : INT32_MIN;
        spans.chorusAbove[0] = static_cast<int32_t>(leftWriter) - 2;
        spans.chorusBelow[0] = static_cast<int32_t>(leftWriter + chunk);
        spans.chorusAbove[1] = static_cast<int32_t>(rightWriter) - 2;
        spans.chorusBelow[1] = static_cast<int32_t>(rightWriter + chunk);
        // The inputs limited, then their high-passes' chain.  Its steps
        // wait on each other alone, and in the recurrence loop they took
        // the floating-point pipes the tone stage's chain waits for; the
        // positions and heads passes, whose lane groups leave room, step it
        // beside their own work instead.
        const InputRun inputs = { inL + done, inR + done, chain.inputHighPass[0].gain.value,
            chain.inputHighPass[1].gain.value };
        lanes.clampInputs(ahead, inputs, frames);
        InputChain inputChain;
        REELMIRAGE_UNROLL
        for (int side = 0; side < 2; ++side) {
            inputChain.p[side] = chain.inputHighPass[side].pole.p;
            inputChain.c[side] = chain.inputHighPass[side].coefficient.value;
            ahead.inputW[side][0] = chain.inputHighPass[side].delay.s;
        }
        inputChain.done = 0;
        const uint32_t meets = lanes.positions(ahead, scales, spans, inputChain, frames);
        const bool headsReadAhead = (meets & 1u) == 0;
        const bool chorusReadsAhead = everyFrameWritten && (meets & 2u) == 0;

        // The heads in lanes when they read only what earlier chunks
        // recorded (they take nothing the input passes give).
        if (headsReadAhead) {
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h)
                ahead.busCarry[h] = chain.feedbackBus[h].value;
            lanes.heads(ahead, chain.tables[kTapeTable].buffer, tapeAllocated, inputChain, frames);
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h)
                chain.feedbackBus[h].value = ahead.busCarry[h];
        }
        // The rest of the input chain, then the bus each frame's tone stage
        // takes and the dry signals.
        ahead.toneInput()[0] = chain.inputBus.value;
        lanes.inputRows(ahead, inputChain, inputs, frames);
        chain.inputBus.value = ahead.toneInput()[frames];
        REELMIRAGE_UNROLL
        for (int side = 0; side < 2; ++side) {
            chain.inputHighPass[side].pole.p = inputChain.p[side];
            chain.inputHighPass[side].delay.s = inputChain.p[side];
        }

        const bool recurrencesTogether = headsReadAhead && everyFrameWritten;
#if defined(__x86_64__)
        // An open pipeline closes before the frame-by-frame passes, which
        // take the objects' states and the tape as the frames before left
        // them.
        if (open && !recurrencesTogether)
            closePipeline();
#endif
        if (recurrencesTogether) {
            // Every recurrence of the chain after the inputs' in one loop,
            // so that the chains run side by side.  Its pipeline stays open
            // into the next chunk of the segment.
            LineRamp* const rampInLoop = compressorWaits ? &compressor : nullptr;
#if defined(__x86_64__)
            // The pipeline stays open after the chunk, into the next
            // segment too, when the chunk is whole lane groups and long
            // enough to fill the margins.  Such a chunk runs the pipeline
            // even when short.
            const bool keepOpen = frames % SegmentLanes::kWidth == 0 && frames >= kPipelineMargin;
            recurrenceLoop(frames, chorusReadsAhead, rampInLoop, open, keepOpen);
            ahead.pipelineOpen = keepOpen ? 1 : 0;
#else
            vectorRecurrences(frames, chorusReadsAhead, rampInLoop, false, false);
#endif
        } else {
            if (compressorWaits)
                movingRampRow(compressor, ahead.row[kCompressor], 0, frames, padded);
            toneHighPasses(frames);
            vectorTone(frames);
            vectorRecord(frames, headsReadAhead);
        }
        // The next chunk's oscillators, independent of the recurrences, can
        // run while their last frames are still on their way.
        if (next > 0)
            oscillatorRows(next);

        if (chorusReadsAhead) {
            if (!recurrencesTogether)
                echoHighPassRow(frames);
            const EchoRun echo = { chain.echoHighPass.gain.value, chain.chorusSendGain[0].value,
                chain.chorusSendGain[1].value, chain.tables[kLeftChorusTable].buffer,
                chain.tables[kRightChorusTable].buffer, leftAllocated, rightAllocated, leftWriter,
                rightWriter };
            lanes.echo(ahead, echo, outL + done, outR + done, frames);
            chain.writers[kLeftChorusTable].head = leftWriter + chunk;
            chain.writers[kRightChorusTable].head = rightWriter + chunk;
            chain.tables[kLeftChorusTable].head = leftWriter + chunk;
            chain.tables[kRightChorusTable].head = rightWriter + chunk;
        } else {
            vectorEcho(outL + done, outR + done, frames);
        }
    }
}

// The tone stage's three high-passes on the bus each frame takes (the
// previous frame's), frame by frame.
REELMIRAGE_VECTOR_PASS void VectorSegment::toneHighPasses(int frames)
{
    VectorScratch& ahead = scratch;
    float toneP[3], toneU[3], toneC[3], toneG[2];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        toneP[k] = chain.toneHighPass[k].pole.p;
        toneU[k] = chain.toneHighPass[k].delay.s;
        toneC[k] = chain.toneHighPass[k].coefficient.value;
        if (k < 2)
            toneG[k] = chain.toneHighPass[k].gain.value;
    }
    for (int k = 0; k < frames; ++k) {
        float x = ahead.toneInput()[k];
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
    }
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        chain.toneHighPass[k].pole.p = toneP[k];
        chain.toneHighPass[k].delay.s = toneU[k];
    }
}

// The rest of the tone stage: the band-pass and the low-passes.
REELMIRAGE_VECTOR_PASS void VectorSegment::vectorTone(int frames)
{
    VectorScratch& ahead = scratch;
    BiquadFilter mid = chain.midBandPass.filter;
    const float midGain = chain.midBandPass.gain.value;
    float p[3], c[3], gain[3];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        p[k] = chain.toneLowPass[k].pole.p;
        c[k] = chain.toneLowPass[k].coefficient.value;
        gain[k] = chain.toneLowPass[k].gain.value;
    }
    gain[0] = gain[0] * chain.toneHighPass[2].gain.value; // K1 G3, formed first

    for (int k = 0; k < frames; ++k) {
        const float bp = mid.process(ahead.toneInput()[k]);
        float l = ahead.tone[k];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            l = l * gain[h] - p[h] * c[h];
            p[h] = l;
        }
        ahead.tone[k] = chain::toneMix(midGain, bp, l);
    }

    chain.midBandPass.filter = mid;
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k)
        chain.toneLowPass[k].pole.p = p[k];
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
    RecordPath& r, const VectorScratch& ahead, int k, float sumA, float sumB, float tone)
{
    const float w = chain::feedbackHighPassW(sumA, sumB, r.highC, r.highP);
    r.highP = w;
    const float fd = w - r.highU;
    r.highU = w;
    const float g = chain::lowPassStep(fd * r.lowGain, r.lowP, r.lowC);
    r.lowP = g;
    const float q = chain::feedbackLevel(g, ahead.level[kFeedback][k]);
    const float q3 = chain::followerSignal(q);
    if (r.follower != nullptr)
        r.follower[r.count++] = q3 * q3;
    const float driven = ahead.level[kDriven][k] * ahead.level[kCompressor][k];
    const float t = chain::feedbackMix(ahead.level[kDirect][k], q, driven, q3);
    const float x = chain::limitRecord<sigMinLane, sigMaxLane>(t + tone);
    const float recorded = chain::lowPassStep(x * r.recordK, r.recordP, r.recordC);
    r.recordP = recorded;
    writeTable(r.tape, r.allocated, r.writer, r.head, recorded);
}

} // namespace

// Every recurrence of a chunk's chain after the inputs' in one loop, for
// chunks whose heads the lane pass has read and whose writers write at
// every frame: the tone stage on the bus the previous frame left (the
// toneInput row), the feedback high-pass and low-pass on the buses'
// sums, the limiter and the record low-pass (written to the tape), and
// when echoRow the echo high-pass's w row.  The chains share no state, so
// the processor runs them side by side.
REELMIRAGE_VECTOR_PASS void VectorSegment::vectorRecurrences(
    int frames, bool echoRow, LineRamp* compressor, bool carried, bool keepOpen)
{
    recurrences(frames, echoRow, compressor, carried, keepOpen);
}

#if defined(__x86_64__)
// The same loop with AVX-512's 32 registers, which hold every state of the
// chains (16 do not): the scalar instructions and their rounding are the
// same.
__attribute__((target("avx512f,avx512vl,avx2,fma"), noinline)) void VectorSegment::vectorRecurrencesWide(
    int frames, bool echoRow, LineRamp* compressor, bool carried, bool keepOpen)
{
    recurrences(frames, echoRow, compressor, carried, keepOpen);
}

void VectorSegment::recurrenceLoop(
    int frames, bool echoRow, LineRamp* compressor, bool carried, bool keepOpen)
{
    if (passes->width == 16)
        vectorRecurrencesWide(frames, echoRow, compressor, carried, keepOpen);
    else
        vectorRecurrences(frames, echoRow, compressor, carried, keepOpen);
}
#endif

inline __attribute__((always_inline)) void VectorSegment::recurrences(
    int frames, bool echoRow, LineRamp* compressor, bool carried, bool keepOpen)
{
    VectorScratch& ahead = scratch;

    float toneP[3], toneU[3], toneC[3], toneG[2];
    REELMIRAGE_UNROLL
    for (int h = 0; h < 3; ++h) {
        toneP[h] = chain.toneHighPass[h].pole.p;
        toneU[h] = chain.toneHighPass[h].delay.s;
        toneC[h] = chain.toneHighPass[h].coefficient.value;
        if (h < 2)
            toneG[h] = chain.toneHighPass[h].gain.value;
    }
    BiquadFilter mid = chain.midBandPass.filter;
    const float midGain = chain.midBandPass.gain.value;
    float lowP[3], lowC[3], lowK[3];
    REELMIRAGE_UNROLL
    for (int h = 0; h < 3; ++h) {
        lowP[h] = chain.toneLowPass[h].pole.p;
        lowC[h] = chain.toneLowPass[h].coefficient.value;
        lowK[h] = chain.toneLowPass[h].gain.value;
    }
    lowK[0] = lowK[0] * chain.toneHighPass[2].gain.value; // K1 G3, formed first

    float highP = chain.feedbackHighPass.pole.p;
    float highU = chain.feedbackHighPass.delay.s;
    const float highC = chain.feedbackHighPass.coefficient.value;
    float feedbackP = chain.feedbackLowPass.pole.p;
    const float feedbackC = chain.feedbackLowPass.coefficient.value;
    const float feedbackK = chain.feedbackLowPass.gain.value * chain.feedbackHighPass.gain.value;
    float recordP = chain.recordLowPass.pole.p;
    const float recordC = chain.recordLowPass.coefficient.value;
    const float recordK = chain.recordLowPass.gain.value;
    // Without a follower buffer its inputs go to a row nothing reads, so
    // that the loop need not ask.
    float* const follower = chain.feedbackFollower.buffer != nullptr
        ? chain.feedbackFollower.buffer + chain.feedbackFollower.count
        : ahead.followerInput + kPipelineMargin;
    float* const tape = chain.tables[kTapeTable].buffer + chain.writers[kTapeTable].head;

    float echoP = chain.echoHighPass.pole.p;
    const float echoC = chain.echoHighPass.coefficient.value;
    ahead.echoW[0] = chain.echoHighPass.delay.s;
    // The compressor ramp's x and m while the loop runs it: every frame
    // takes x, then x += m, as LineRamp::process does while it moves.
    float compressorX = compressor != nullptr ? compressor->x : 0.0f;
    const float compressorM = compressor != nullptr ? compressor->m : 0.0f;

    // The stages, each a step of one frame on its own state.
    // The feedback high-pass's output from its w, and the low-pass on it: g.
    const auto feedbackLow = [&](float w) REELMIRAGE_VECTOR_STAGE {
        const float fd = w - highU;
        highU = w;
        const float g = chain::lowPassStep(fd * feedbackK, feedbackP, feedbackC);
        feedbackP = g;
        return g;
    };
#if defined(__x86_64__)
    // The feedback high-pass (lane 0) and the echo high-pass (lane 1) side
    // by side in the low lanes of a register: w = x - p C, with the
    // feedback's sumA added to lane 0 alone, (sumB - C p) + sumA.  Their
    // coefficients then take one register instead of two, which leaves more
    // of the other stages' states in registers.
    __m128 highPole = _mm_setr_ps(highP, echoP, 0.0f, 0.0f);
    const __m128 highCoefficient = _mm_setr_ps(highC, echoC, 0.0f, 0.0f);
    // The feedback high-pass and low-pass on the buses' sums: g; and when
    // echoRow the echo high-pass's w.
    const auto feedbackFilters = [&](int k) REELMIRAGE_VECTOR_STAGE {
        const __m128 x
            = _mm_insert_ps(_mm_load_ss(&ahead.busSum[1][k]), _mm_load_ss(&ahead.echoSum[k]), 0x10);
        const __m128 w = _mm_add_ss(
            _mm_sub_ps(x, _mm_mul_ps(highCoefficient, highPole)), _mm_load_ss(&ahead.busSum[0][k]));
        highPole = w;
        // Without echoRow the w row is not taken: the store needs no test.
        _mm_store_ss(&ahead.echoW[k + 1], _mm_movehdup_ps(w));
        return feedbackLow(_mm_cvtss_f32(w));
    };
#else
    // The feedback high-pass and low-pass on the buses' sums: g; and when
    // echoRow the echo high-pass's w.
    const auto feedbackFilters = [&](int k) REELMIRAGE_VECTOR_STAGE {
        if (echoRow) {
            const float we = ahead.echoSum[k] - echoP * echoC;
            echoP = we;
            ahead.echoW[k + 1] = we;
        }
        const float w = chain::feedbackHighPassW(ahead.busSum[0][k], ahead.busSum[1][k], highC, highP);
        highP = w;
        return feedbackLow(w);
    };
#endif
    // Tone stage, on the bus the previous frame left: the band-pass, the
    // high-passes (h = 0 takes the bus, the others d of the one before
    // times its gain), the low-passes, then F.
    const auto band = [&](float s) REELMIRAGE_VECTOR_STAGE { return mid.process(s); };
    const auto highPass = [&](int h, float d) REELMIRAGE_VECTOR_STAGE {
        const float x = h > 0 ? d * toneG[h - 1] : d;
        const float w = x - toneP[h] * toneC[h];
        toneP[h] = w;
        const float out = w - toneU[h];
        toneU[h] = w;
        return out;
    };
    const auto lowPass = [&](int h, float l) REELMIRAGE_VECTOR_STAGE {
        l = l * lowK[h] - lowP[h] * lowC[h];
        lowP[h] = l;
        return l;
    };
    const auto toneOut
        = [&](float l, float bp) REELMIRAGE_VECTOR_STAGE { return chain::toneMix(midGain, bp, l); };
    // The feedback's levels and the follower's input: t.  Frames come in
    // order, so the compressor ramp steps once for each.
    const auto compressorLevel = [&](int k) REELMIRAGE_VECTOR_STAGE {
        if (compressor == nullptr)
            return ahead.level[kCompressor][k];
        const float c = compressorX;
        compressorX += compressorM;
        return c;
    };
    const auto feedbackLevels = [&](int k, float g) REELMIRAGE_VECTOR_STAGE {
        const float q = chain::feedbackLevel(g, ahead.level[kFeedback][k]);
        const float q3 = chain::followerSignal(q);
        follower[k] = q3 * q3;
        const float driven = ahead.level[kDriven][k] * compressorLevel(k);
        return chain::feedbackMix(ahead.level[kDirect][k], q, driven, q3);
    };
    // The limiter and the record low-pass, onto the tape.
    const auto record = [&](int k, float t, float tone) REELMIRAGE_VECTOR_STAGE {
        const float r = chain::limitRecord<sigMinLane, sigMaxLane>(t + tone);
        const float recorded = chain::lowPassStep(r * recordK, recordP, recordC);
        recordP = recorded;
        tape[k] = recorded;
    };

    // A frame's chain from the bus to the tape is some twenty operations
    // deep, while each recurrence in it carries only two or three from
    // frame to frame.  So over a long chunk the loop is a pipeline: each
    // step of it runs the stages on different frames, the later stages a
    // frame or more behind the ones that feed them, and hands values on
    // through the scratch rows (tone: d, then F; feedback: g, then t).
    // Within a step no stage waits for another, and the processor overlaps
    // the steps as far as the recurrences allow.  Filling and emptying the
    // pipeline costs steps of their own, so a short chunk runs frame by
    // frame instead, unless it runs on from an open pipeline or leaves its
    // own open.  Either way every stage runs frame by frame in order.
    if (frames < kPipelineFrames && !carried && !keepOpen) {
        float bus = ahead.toneInput()[0];
        for (int k = 0; k < frames; ++k) {
            const float s = bus;
            const float bp = band(s);
            float d = s;
            REELMIRAGE_UNROLL
            for (int h = 0; h < 3; ++h)
                d = highPass(h, d);
            float l = d;
            REELMIRAGE_UNROLL
            for (int h = 0; h < 3; ++h)
                l = lowPass(h, l);
            record(k, feedbackLevels(k, feedbackFilters(k)), toneOut(l, bp));
            bus = ahead.toneInput()[k + 1];
        }
    } else {
#if defined(__x86_64__)
        // The tone stage's six one-poles as a pipeline in the lanes of two
        // registers: lanes 0 ... 3 of the first run stages 0 ... 3 (the
        // high-passes and the first low-pass), lanes 0 and 1 of the second
        // stages 4 and 5.  Stage h runs on the frame h steps behind stage
        // 0's and takes the output stage h - 1 gave in the step before,
        // which one lane shift hands on (the bus into stage 0, stage 3's
        // output into stage 4).  Each lane computes y = x K - p C and hands
        // on y - u (a high-pass) or y - 0, which is y (the first low-pass);
        // the second register's low-passes hand on y.  K is 1 in the first
        // high-pass, whose x is the bus itself (x 1 is exact).  Lanes 2 and
        // 3 of the second register compute what nothing takes.  Split so,
        // a step hands on within 128 bits, which is quicker than across
        // the halves of a wider register.  In the first and last steps,
        // lanes whose frame lies outside the chunk keep their state.
        constexpr int kCascade = 6;
        const __m128 gainA = _mm_setr_ps(1.0f, toneG[0], toneG[1], lowK[0]);
        const __m128 coefficientA = _mm_setr_ps(toneC[0], toneC[1], toneC[2], lowC[0]);
        __m128 poleA = _mm_setr_ps(toneP[0], toneP[1], toneP[2], lowP[0]);
        __m128 delayA = _mm_setr_ps(toneU[0], toneU[1], toneU[2], 0.0f);
        const __m128 gainB = _mm_setr_ps(lowK[1], lowK[2], 0.0f, 0.0f);
        const __m128 coefficientB = _mm_setr_ps(lowC[1], lowC[2], 0.0f, 0.0f);
        __m128 poleB = _mm_setr_ps(lowP[1], lowP[2], 0.0f, 0.0f);
        __m128 outA = carried ? _mm_loadu_ps(ahead.cascadeOut) : _mm_setzero_ps();
        __m128 outB = carried ? _mm_loadu_ps(ahead.cascadeOut + 4) : _mm_setzero_ps();
        // The rows later stages read, from frame -kPipelineMargin on.  While
        // the pipeline runs on from the chunk before, the stages behind the
        // first run on its last frames first (first < 0).
        float* const toneRow = ahead.tone + kPipelineMargin;
        float* const feedbackRow = ahead.feedback + kPipelineMargin;
        const int first = carried ? -kPipelineLag : 0;
        // The band-pass with only y1 carried in a register: its inputs x
        // and outputs y of the frames before come back from rows that
        // start with the states (bandInput: x2, x1, then each frame's s;
        // bandOutput: y2, y1, then each frame's y).
        float* const bandInput = ahead.bandInput;
        float* const bandOutput = ahead.bandOutput + kPipelineMargin;
        bandInput[0] = mid.x2;
        bandInput[1] = mid.x1;
        bandOutput[0] = mid.y2;
        bandOutput[1] = mid.y1;
        float y1 = mid.y1;
        const auto bandFromRows = [&](int k) REELMIRAGE_VECTOR_STAGE {
            const float bp = ((mid.b0 * bandInput[k + 2] + mid.b1 * bandInput[k + 1])
                                 - (mid.a2 * bandOutput[k] + mid.a1 * y1))
                + mid.b2 * bandInput[k];
            y1 = bp;
            bandOutput[k + 2] = bp;
        };
        // [x3, a0, a1, a2] from a and x: a's lanes one lane up, x's last
        // lane into lane 0.
        const auto handOn = [](__m128 a, __m128 x) REELMIRAGE_VECTOR_STAGE {
            return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(a), _mm_castps_si128(x), 12));
        };
        const auto cascade = [&](int i, bool edge) REELMIRAGE_VECTOR_STAGE {
            const __m128 highPassLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
            const float s = !edge || i < frames ? bandInput[i + 2] : 0.0f;
            const __m128 xB = handOn(outB, outA);
            const __m128 xA = handOn(outA, _mm_set1_ps(s));
            const __m128 yA = _mm_sub_ps(_mm_mul_ps(xA, gainA), _mm_mul_ps(poleA, coefficientA));
            outA = _mm_sub_ps(yA, _mm_and_ps(delayA, highPassLanes));
            const __m128 yB = _mm_sub_ps(_mm_mul_ps(xB, gainB), _mm_mul_ps(poleB, coefficientB));
            outB = yB;
            if (edge) {
                // Stage h runs frame i - h: kept unless first <= i - h < frames.
                const __m128i stageA = _mm_setr_epi32(0, 1, 2, 3);
                const __m128i stageB = _mm_setr_epi32(4, 5, 6, 7);
                const __m128i from = _mm_set1_epi32(i - first + 1);
                const __m128i last = _mm_set1_epi32(i - frames);
                const __m128i insideA
                    = _mm_and_si128(_mm_cmpgt_epi32(from, stageA), _mm_cmpgt_epi32(stageA, last));
                const __m128i insideB
                    = _mm_and_si128(_mm_cmpgt_epi32(from, stageB), _mm_cmpgt_epi32(stageB, last));
                poleA = _mm_blendv_ps(poleA, yA, _mm_castsi128_ps(insideA));
                delayA = _mm_blendv_ps(delayA, yA, _mm_castsi128_ps(insideA));
                poleB = _mm_blendv_ps(poleB, yB, _mm_castsi128_ps(insideB));
            } else {
                poleA = yA;
                delayA = yA;
                poleB = yB;
            }
            // The last low-pass's output; the level lanes form F from it.
            const int k = i - (kCascade - 1);
            if (!edge || (k >= first && k < frames))
                toneRow[k] = _mm_cvtss_f32(_mm_movehdup_ps(outB));
        };
        // The levels, F, the limiter and the record low-pass's x K of eight
        // frames side by side, from the g, l and band-pass rows (feedback,
        // tone, bandOutput): the follower's input q3 q3, and x K into the
        // feedback row, which the record stage then takes, y = x K - y1 C.
        // Only the chunk's frames reach the follower.  A chunk that leaves
        // the pipeline open gives the follower its last eight frames'
        // inputs itself, so that its window is whole when it fills.
        float* const compressorRow = ahead.level[kCompressor];
        namespace S = SegmentLanes;
        // q = (g 0.66) x the feedback level, q3 = 3 q and the follower's
        // input q3 q3, of the eight frames from b.
        struct Heard {
            S::FloatLanes q, q3, input;
        };
        const auto heardLanes = [&](int b, const float* feedbackLevel) REELMIRAGE_VECTOR_STAGE {
            const S::FloatLanes g = S::load(feedbackRow + b);
            const S::FloatLanes q = S::mul(S::mul(g, S::splat(chain::kFeedbackTrim)), S::load(feedbackLevel));
            const S::FloatLanes q3 = S::mul(S::splat(chain::kFollowerScale), q);
            return Heard { q, q3, S::mul(q3, q3) };
        };
        const auto levelLanes = [&](int b) REELMIRAGE_VECTOR_STAGE {
            // The chunk before's last eight frames' levels, kept apart (b = -8);
            // that chunk gave the follower their inputs.
            const bool before = b < 0;
            const float* const feedbackLevel = before ? ahead.levelCarry[0] : ahead.level[kFeedback] + b;
            const float* const directLevel = before ? ahead.levelCarry[1] : ahead.level[kDirect] + b;
            const float* const drivenLevel = before ? ahead.levelCarry[2] : ahead.level[kDriven] + b;
            const float* const compressorLevel = before ? ahead.levelCarry[3] : compressorRow + b;
            const Heard heard = heardLanes(b, feedbackLevel);
            const S::FloatLanes q = heard.q, q3 = heard.q3;
            if (!before && b + S::kWidth <= frames) {
                S::store(follower + b, heard.input);
            } else if (!before) {
                alignas(32) float lanes[S::kWidth];
                S::store(lanes, heard.input);
                for (int j = 0; b + j < frames; ++j)
                    follower[b + j] = lanes[j];
            }
            const S::FloatLanes driven = S::mul(S::load(drivenLevel), S::load(compressorLevel));
            const S::FloatLanes t
                = S::fma(S::load(directLevel), q, S::mul(driven, S::mul(S::splat(chain::kDriveTrim), q3)));
            const S::FloatLanes tone
                = S::fma(S::splat(midGain), S::load(bandOutput + b + 2), S::load(toneRow + b));
            const S::FloatLanes x = S::sigMax(
                S::sigMin(S::add(t, tone), S::splat(chain::kRecordLimit)), S::splat(-chain::kRecordLimit));
            S::store(feedbackRow + b, S::mul(x, S::splat(recordK)));
        };
        // Step i: the band-pass and the feedback filters on frame i (and
        // the compressor level it takes), the cascade's stages
        // on frames i ... i - 5, every eighth step the level lanes on the
        // eight frames from i - 14, and the record on i - 14.  The cascade
        // completes the last of those eight frames two steps before.  Right
        // after, the level lanes' load of eight tone values would span
        // stores still on their way to the cache, and such a load waits for
        // them; two steps later they have arrived.
        constexpr int kLevelLag = kCascade + 6 + 2;
        constexpr int kDepth = kLevelLag;
        static_assert(kDepth == kPipelineLag, "the record runs kPipelineLag frames behind");
        static_assert(kLevelLag >= S::kWidth && kLevelLag < 2 * S::kWidth,
            "a chunk that leaves the pipeline open leaves one lane group of levels to the next");
        static_assert(kPipelineMargin >= kDepth && kPipelineMargin >= kCascade - 1 + 2,
            "the margins hold the frames the stages behind take");
        // lanesNow: whether this step runs the level lanes, where the caller
        // knows; else the step asks.
        const auto step = [&](int i, bool edge, int lanesNow = -1) REELMIRAGE_VECTOR_STAGE {
            if (!edge || i < frames) {
                bandFromRows(i);
                feedbackRow[i] = feedbackFilters(i);
                if (compressor != nullptr)
                    compressorRow[i] = compressorLevel(i);
            }
            if (!edge || i - frames < kCascade)
                cascade(i, edge);
            const int b = i - kLevelLag;
            if (lanesNow < 0 ? (b & (SegmentLanes::kWidth - 1)) == 0 && (!edge || (b >= first && b < frames))
                             : lanesNow > 0)
                levelLanes(b);
            const int k = i - kDepth;
            if (!edge || (k >= first && k < frames)) {
                const float recorded = feedbackRow[k] - recordP * recordC;
                recordP = recorded;
                tape[k] = recorded;
            }
        };
#else
        // Step i: the band-pass, the first high-pass and the feedback
        // filters on frame i, the other high-passes and the levels
        // on i - 1, the low-passes on i - 2 and the record on i - 3.
        constexpr int kDepth = 3;
        const auto step = [&](int i, bool edge) REELMIRAGE_VECTOR_STAGE {
            if (!edge || i < frames) {
                const float s = ahead.toneInput()[i];
                ahead.bandPass[i] = band(s);
                ahead.tone[i] = highPass(0, s);
                ahead.feedback[i] = feedbackFilters(i);
            }
            if (!edge || (i >= 1 && i - 1 < frames)) {
                ahead.tone[i - 1] = highPass(2, highPass(1, ahead.tone[i - 1]));
                ahead.feedback[i - 1] = feedbackLevels(i - 1, ahead.feedback[i - 1]);
            }
            if (!edge || (i >= 2 && i - 2 < frames)) {
                float l = ahead.tone[i - 2];
                REELMIRAGE_UNROLL
                for (int h = 0; h < 3; ++h)
                    l = lowPass(h, l);
                ahead.tone[i - 2] = toneOut(l, ahead.bandPass[i - 2]);
            }
            if (!edge || (i >= kDepth && i - kDepth < frames))
                record(i - kDepth, ahead.feedback[i - kDepth], ahead.tone[i - kDepth]);
        };
#endif
        // The first steps fill the pipeline, unless it runs on from the
        // chunk before; the last ones empty it, unless it stays open.  In
        // these, stages whose frame lies outside the chunk (and the frames
        // it runs on from) do nothing.  A chunk of kPipelineFrames, or one
        // that stays open (kPipelineMargin frames at least), has a frame
        // for every stage of the first step.
        static_assert(kPipelineFrames >= kDepth, "the first and last steps are apart");
        if (!carried) {
            REELMIRAGE_EDGE_UNROLL
            for (int i = 0; i < kDepth; ++i)
                step(i, true);
        }
#if defined(__x86_64__)
        // The steady steps in groups of eight from a multiple of eight, so
        // that a chunk that runs on is all groups; in each, the step whose
        // level lanes start at a multiple of eight runs them.
        constexpr int kGroup = SegmentLanes::kWidth;
        constexpr int kLevelStep = kLevelLag & (kGroup - 1);
        int i = carried ? 0 : kDepth;
        for (; i < frames && (i & (kGroup - 1)) != 0; ++i)
            step(i, false);
        for (; i + kGroup <= frames; i += kGroup) {
            REELMIRAGE_UNROLL
            for (int j = 0; j < kGroup; ++j)
                step(i + j, false, j == kLevelStep ? 1 : 0);
        }
        for (; i < frames; ++i)
            step(i, false);
#else
        for (int i = kDepth; i < frames; ++i)
            step(i, false);
#endif
        if (!keepOpen) {
            REELMIRAGE_EDGE_UNROLL
            for (int j = 0; j < kDepth; ++j)
                step(frames + j, true);
        }
#if defined(__x86_64__)
        if (keepOpen) {
            // What the stages behind take of this chunk's last frames goes
            // to the margins before frame 0, where the next chunk's loop
            // finds it.  The chunk has kPipelineMargin frames at least, in
            // whole lane groups, so the copies do not overlap and the level
            // lanes' last group lies whole.
            static_assert(
                kPipelineMargin % S::kWidth == 0 && sizeof ahead.levelCarry[0] == sizeof(float) * S::kWidth,
                "the margins copy in whole groups");
            REELMIRAGE_UNROLL
            for (int j = -kPipelineMargin; j < 0; j += S::kWidth) {
                S::store(toneRow + j, S::load(toneRow + frames + j));
                S::store(feedbackRow + j, S::load(feedbackRow + frames + j));
                S::store(bandOutput + j + 2, S::load(bandOutput + frames + j + 2));
            }
            const int last = frames - S::kWidth;
            S::store(ahead.levelCarry[0], S::load(ahead.level[kFeedback] + last));
            S::store(ahead.levelCarry[1], S::load(ahead.level[kDirect] + last));
            S::store(ahead.levelCarry[2], S::load(ahead.level[kDriven] + last));
            S::store(ahead.levelCarry[3], S::load(compressorRow + last));
            S::store(follower + last, heardLanes(last, ahead.level[kFeedback] + last).input);
            _mm_storeu_ps(ahead.cascadeOut, outA);
            _mm_storeu_ps(ahead.cascadeOut + 4, outB);
        }
        mid.x2 = bandInput[frames];
        mid.x1 = bandInput[frames + 1];
        mid.y2 = bandOutput[frames];
        mid.y1 = y1;
        alignas(16) float poles[8], delays[4];
        _mm_store_ps(poles, poleA);
        _mm_store_ps(poles + 4, poleB);
        _mm_store_ps(delays, delayA);
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            toneP[h] = poles[h];
            toneU[h] = delays[h];
        }
        lowP[0] = poles[3];
        lowP[1] = poles[4];
        lowP[2] = poles[5];
#endif
    }

#if defined(__x86_64__)
    alignas(16) float pair[4];
    _mm_store_ps(pair, highPole);
    highP = pair[0];
    echoP = pair[1];
#endif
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

// Feedback and record; the heads too unless the lane pass has read them.
REELMIRAGE_VECTOR_PASS void VectorSegment::vectorRecord(int frames, bool headsRead)
{
    VectorScratch& ahead = scratch;
    RecordPath r;
    r.highP = chain.feedbackHighPass.pole.p;
    r.highU = chain.feedbackHighPass.delay.s;
    r.highC = chain.feedbackHighPass.coefficient.value;
    r.lowP = chain.feedbackLowPass.pole.p;
    r.lowC = chain.feedbackLowPass.coefficient.value;
    r.lowGain = chain.feedbackLowPass.gain.value * chain.feedbackHighPass.gain.value;
    r.recordP = chain.recordLowPass.pole.p;
    r.recordC = chain.recordLowPass.coefficient.value;
    r.recordK = chain.recordLowPass.gain.value;
    r.follower = chain.feedbackFollower.buffer;
    r.count = chain.feedbackFollower.count;
    r.tape = chain.tables[kTapeTable].buffer;
    r.allocated = chain.tables[kTapeTable].allocated;
    r.writer = chain.writers[kTapeTable].head;
    r.head = chain.tables[kTapeTable].head;

    if (headsRead) {
        for (int k = 0; k < frames; ++k)
            recordFrame(r, ahead, k, ahead.busSum[0][k], ahead.busSum[1][k], ahead.tone[k]);
    } else {
        float feedback[6];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedback[h] = chain.feedbackBus[h].value;
        for (int k = 0; k < frames; ++k) {
            recordFrame(r, ahead, k, (feedback[3] + feedback[5]) + (feedback[0] + feedback[1]),
                feedback[4] + feedback[2], ahead.tone[k]);
            float v[6];
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h) {
                const int32_t index = ahead.index[h][k];
                const float a = r.tape[index];
                const float b = r.tape[index + 1];
                v[h] = chain::interpolate(ahead.fraction[h][k], a, b);
                feedback[h] = ahead.feedbackGain[h][k] * v[h];
            }
            float og[6];
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h)
                og[h] = ahead.outputGain[h][k];
            ahead.echoSum[k] = chain::echoSum(og, v);
        }
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            chain.feedbackBus[h].value = feedback[h];
    }

    chain.feedbackHighPass.pole.p = r.highP;
    chain.feedbackHighPass.delay.s = r.highU;
    chain.feedbackLowPass.pole.p = r.lowP;
    chain.recordLowPass.pole.p = r.recordP;
    chain.feedbackFollower.count = r.count;
    chain.writers[kTapeTable].head = r.writer;
    chain.tables[kTapeTable].head = r.head;
}

// The echo high-pass's recurrence alone, w = E - C w1, into the w row the
// echo lane pass takes its output d = w - u from.
REELMIRAGE_VECTOR_PASS void VectorSegment::echoHighPassRow(int frames)
{
    VectorScratch& ahead = scratch;
    float p = chain.echoHighPass.pole.p;
    const float c = chain.echoHighPass.coefficient.value;
    ahead.echoW[0] = chain.echoHighPass.delay.s;
    for (int k = 0; k < frames; ++k) {
        const float w = ahead.echoSum[k] - p * c;
        p = w;
        ahead.echoW[k + 1] = w;
    }
    chain.echoHighPass.pole.p = p;
    chain.echoHighPass.delay.s = p;
}

// Echo clean-up, chorus and outputs.
REELMIRAGE_VECTOR_PASS void VectorSegment::vectorEcho(float* outL, float* outR, int frames)
{
    VectorScratch& ahead = scratch;
    float p = chain.echoHighPass.pole.p;
    float u = chain.echoHighPass.delay.s;
    const float c = chain.echoHighPass.coefficient.value;
    const float gain = chain.echoHighPass.gain.value;
    const float sendLeft = chain.chorusSendGain[0].value;
    const float sendRight = chain.chorusSendGain[1].value;
    float* const left = chain.tables[kLeftChorusTable].buffer;
    float* const right = chain.tables[kRightChorusTable].buffer;
    const uint32_t leftAllocated = chain.tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = chain.tables[kRightChorusTable].allocated;
    uint32_t leftWriter = chain.writers[kLeftChorusTable].head;
    uint32_t rightWriter = chain.writers[kRightChorusTable].head;
    uint32_t leftHead = chain.tables[kLeftChorusTable].head;
    uint32_t rightHead = chain.tables[kRightChorusTable].head;

    for (int k = 0; k < frames; ++k) {
        const float w = ahead.echoSum[k] - p * c;
        p = w;
        const float d = w - u;
        u = w;
        const float e = chain::limitEcho<sigMinLane, sigMaxLane>(d * gain);
        const float echo = ahead.level[kEcho][k] * e;

        // The chorus tables are read before this frame's writes.
        const int32_t li = ahead.index[6][k];
        const float la = left[li];
        const float vL = chain::interpolate(ahead.fraction[6][k], la, left[li + 1]);
        const int32_t ri = ahead.index[7][k];
        const float ra = right[ri];
        const float vR = chain::interpolate(ahead.fraction[7][k], ra, right[ri + 1]);
        const float chorusLeft = chain::chorusMix(vL, echo);
        const float chorusRight = chain::chorusMix(vR, echo);
        writeTable(right, rightAllocated, rightWriter, rightHead, sendRight * echo);
        writeTable(left, leftAllocated, leftWriter, leftHead, echo * sendLeft);

        outR[k] = chain::outputSample(ahead.dryRight[k], chorusRight);
        outL[k] = chain::outputSample(ahead.dryLeft[k], chorusLeft);
    }

    chain.echoHighPass.pole.p = p;
    chain.echoHighPass.delay.s = u;
    chain.writers[kLeftChorusTable].head = leftWriter;
    chain.writers[kRightChorusTable].head = rightWriter;
    chain.tables[kLeftChorusTable].head = leftHead;
    chain.tables[kRightChorusTable].head = rightHead;
}

#endif // REELMIRAGE_VECTOR_FRAMES