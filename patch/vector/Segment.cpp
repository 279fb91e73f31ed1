// The vector segment's chunk driver: the choice of passes for each chunk
// of a segment (VectorSegment.h).  The passes themselves live beside it,
// one job per file: the ramp rows (RampRows.cpp), the lane passes of each
// instruction set (VectorLanes*.cpp, from VectorLanePasses.inc), the
// recurrence loops (Recurrences.cpp, RecurrencesX86.cpp) and the passes
// that run frame by frame (FramePasses.cpp).
#include "patch/vector/VectorSegment.h"

#include <cstring>

#include "patch/ChainFrame.h"
#include "patch/ChainSteps.h"

#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")

VectorSegment::VectorSegment(ChainState* state)
    : chain(*state)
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
        passes->recurrences(chain, scratch, RecurrenceRun { 0, false, nullptr, true, false });
        scratch.pipelineOpen = 0;
    }
}

// The oscillators of a chunk's frames (the last group may run a few
// frames beyond the chunk, into the padding).  Only the positions take
// their rows, so the next chunk's run once this chunk's positions have
// taken theirs, while the recurrence loop still runs.
void VectorSegment::oscillatorRows(int frames)
{
    OscillatorRun& run = scratch.oscillators;
    PhaseAccumulator* const oscillators[4] = { &chain.wowOscillator, &chain.flutterOscillator,
        &chain.chorusOscillator[0], &chain.chorusOscillator[1] };
    REELMIRAGE_UNROLL
    for (int o = 0; o < 4; ++o)
        run.phase[o] = oscillators[o]->phase;
    passes->oscillators(scratch, run, frames);
    REELMIRAGE_UNROLL
    for (PhaseAccumulator* o : oscillators)
        o->phase += static_cast<uint32_t>(frames) * o->increment;
}

#if !REELMIRAGE_VECTOR_FRAMES

// Without lane passes no segment runs (useLanes answers false); the
// portable frames are what one would compute.
void VectorSegment::run(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    computeFrames(chain, inL, inR, outL, outR, n);
}

#else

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
// locals and writes it back.  A chunk that the passes cannot take apart,
// because its heads read what it records or its writers do not write at
// every frame, runs through computeFrame instead.
void VectorSegment::run(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    VectorScratch& ahead = scratch;
    const VectorLanePasses& lanes = *passes;
    const int width = lanes.width;

    // The scales and increments change only with messages.
    ReadScales& scales = ahead.scales;
    OscillatorRun& run = ahead.oscillators;
    if (ahead.objectsKept == 0) {
        PhaseAccumulator* const oscillators[4] = { &chain.wowOscillator, &chain.flutterOscillator,
            &chain.chorusOscillator[0], &chain.chorusOscillator[1] };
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

    // Chunks of kVectorChunk frames, unless the left chorus's shortest
    // delay is shorter than that (at low sample rates): its reads would
    // then fall on what the chunk writes, and the chunk's echo would run
    // frame by frame.  Chunks half as long keep it in lanes there.
    const float shortestChorus = (chain::kLeftChorusCentreMs - chain::kChorusDepthMs) * scales.perMs[6];
    const int longest = shortestChorus >= static_cast<float>(kVectorChunk) ? kVectorChunk : kVectorChunk / 2;
    // The frames of the chunk that starts with `left` frames of the segment left.
    const auto chunkFrames = [longest](int left) { return left < longest ? left : longest; };
    oscillatorRows(chunkFrames(n));
    for (int done = 0; done < n; done += longest) {
        const int frames = chunkFrames(n - done);
        const int padded = (frames + width - 1) & -width; // widths are powers of two
        const int next = chunkFrames(n - done - frames); // 0 after the last chunk

        // ---- the write heads: the passes need every writer to write at
        // every frame of the chunk
        const uint32_t chunk = static_cast<uint32_t>(frames);
        const uint32_t tapeWriter = chain.writers[kTapeTable].head;
        const uint32_t leftWriter = chain.writers[kLeftChorusTable].head;
        const uint32_t rightWriter = chain.writers[kRightChorusTable].head;
        const bool everyFrameWritten = tapeWriter < tapeAllocated && tapeAllocated - tapeWriter >= chunk
            && leftWriter < leftAllocated && leftAllocated - leftWriter >= chunk
            && rightWriter < rightAllocated && rightAllocated - rightWriter >= chunk;
        if (!everyFrameWritten) {
            referenceChunk(inL + done, inR + done, outL + done, outR + done, frames, next);
            continue;
        }

        // ---- ramps: every row after messages have run, else the rows of
        // the ramps that moved in the last chunk
        const uint32_t moving
            = idleRampRows(ahead, lanes, ahead.objectsKept == 0 ? kAllRampRows : ahead.movingRows);
        ahead.objectsKept = 1;
        ahead.movingRows = moving;
        // The compressor level's ramp, which only the record stage takes,
        // moves nearly always.  While it moves through the whole chunk, its
        // running sum can run inside the recurrence loop, where its
        // additions overlap the filters' instead of waiting on each other
        // alone; so its row waits for the loop.
        LineRamp& compressor = *ahead.ramp[kCompressor];
        const uint32_t compressorRow = 1u << kCompressor;
        const bool compressorWaits = (moving & compressorRow) != 0 && compressor.n >= frames - 1;
        const uint32_t rowsNow = compressorWaits ? moving & ~compressorRow : moving;
        // The moving ramps as they were, should the chunk run through
        // computeFrame after all.
        LineRamp before[kRampRows];
        for (uint32_t rows = rowsNow; rows != 0; rows &= rows - 1) {
            const int r = __builtin_ctz(rows);
            before[r] = *ahead.ramp[r];
        }
        if (rowsNow != 0)
            movingRampRows(ahead.ramp, ahead.row, rowsNow, frames, padded);

        // ---- the write heads each frame's reads take, as the writers will
        // advance them, less one (head - 1 is where each read starts from):
        // the tape read after this frame's write, the chorus tables before
        // theirs, the first frame's at the tables' heads.  Heads lie below
        // 2^24 + 2: exact as floats.
        float* const tapeAt = ahead.headAt[kTapeHeadRow];
        float* const leftAt = ahead.headAt[kLeftHeadRow];
        float* const rightAt = ahead.headAt[kRightHeadRow];
        lanes.headRows(ahead, tapeWriter + 1, leftWriter, rightWriter, frames);
        leftAt[0] = static_cast<float>(chain.tables[kLeftChorusTable].head) - 1.0f;
        rightAt[0] = static_cast<float>(chain.tables[kRightChorusTable].head) - 1.0f;
        for (int k = frames; k < padded; ++k) {
            tapeAt[k] = tapeAt[frames - 1];
            leftAt[k] = leftAt[frames - 1];
            rightAt[k] = rightAt[frames - 1];
        }

        // ---- the chorus reads' index and fraction, and whether the heads may
        // be read ahead of the record: unless some read (index or index + 1)
        // falls on a sample this chunk records, from tapeWriter on; likewise
        // the chorus reads ahead of the chorus writes of the chunk, from
        // leftWriter and rightWriter on.  Heads lie below 2^24 + 2: the
        // bounds fit.  While the pipeline is open, the tape also lacks the
        // kPipelineLag samples before tapeWriter.
        ReadSpans spans;
        const bool open = ahead.pipelineOpen != 0;
        const int32_t unrecorded = open ? kPipelineLag : 0;
        spans.headsAbove = static_cast<int32_t>(tapeWriter) - 2 - unrecorded;
        spans.headsBelow = static_cast<int32_t>(tapeWriter + chunk);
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
        const bool chorusReadsAhead = (meets & 2u) == 0;

        // The heads in lanes, from what earlier chunks recorded (they take
        // nothing the input passes give), unless they read what the chunk
        // records: then nothing of the chain has changed but the moving
        // ramps.
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            ahead.busCarry[h] = chain.feedbackBus[h].value;
        if (!lanes.heads(
                ahead, scales, spans, chain.tables[kTapeTable].buffer, tapeAllocated, inputChain, frames)) {
            for (uint32_t rows = rowsNow; rows != 0; rows &= rows - 1) {
                const int r = __builtin_ctz(rows);
                *ahead.ramp[r] = before[r];
            }
            referenceChunk(inL + done, inR + done, outL + done, outR + done, frames, next);
            continue;
        }
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            chain.feedbackBus[h].value = ahead.busCarry[h];
        // The rest of the input chain, then the bus each frame's tone stage
        // takes and the dry signals.
        ahead.toneInput()[0] = chain.inputBus.value;
        lanes.inputRows(ahead, inputChain, inputs, frames);
        REELMIRAGE_UNROLL
        for (int side = 0; side < 2; ++side) {
            chain.inputHighPass[side].pole.p = inputChain.p[side];
            chain.inputHighPass[side].delay.s = inputChain.p[side];
        }

        // Every recurrence of the chain after the inputs' in one loop, so
        // that the chains run side by side.  Its pipeline stays open after
        // the chunk, into the next segment too, where the passes allow it
        // and the chunk is whole groups and long enough to fill the
        // margins.  Such a chunk runs the pipeline even when short.
        const int group = lanes.pipelineGroup;
        const bool keepOpen = group > 0 && (frames & (group - 1)) == 0 && frames >= kPipelineMargin;
        const RecurrenceRun loop
            = { frames, chorusReadsAhead, compressorWaits ? &compressor : nullptr, open, keepOpen };
        lanes.recurrences(chain, ahead, loop);
        ahead.pipelineOpen = keepOpen ? 1 : 0;
        // The bus the next chunk starts with, read only now: right after
        // the input rows' lane stores it would wait for them.
        chain.inputBus.value = ahead.toneInput()[frames];
        // The next chunk's oscillators, independent of the recurrences, can
        // run while their last frames are still on their way.
        if (next > 0)
            oscillatorRows(next);

        if (chorusReadsAhead) {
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
            echoFrames(outL + done, outR + done, frames);
        }
    }
}

#endif // REELMIRAGE_VECTOR_FRAMES
