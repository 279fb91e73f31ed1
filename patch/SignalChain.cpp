// Patch_Reelmirage: the block procedure and its frame loops.
//
// computeFrame (ChainFrame.h) is the chain, one frame of it, and the
// reference for every other frame loop: runFrames runs it frame by frame
// between due messages; runSegments runs the frames between two due
// messages as one segment, through the vector segment (vector/) where the
// processor has it.  Both compute the same bits.
#include "patch/Patch_Reelmirage.h"

#include "patch/ChainFrame.h"
#include "patch/vector/VectorSegment.h"

// The frame is inlined into the block loop, so that the loop is one body
// of straight-line code.  On x86-64 builds without FMA instructions, the loop
// also gets a clone for processors that have them, chosen at load time: each
// fmaf then is one instruction rather than a library call that spills every
// float register.  Both clones compute the same bits (fmaf rounds once
// either way), and -ffp-contract=off still forbids fusing anything else.
#if defined(__x86_64__) && !defined(__FMA__) && defined(__GNUC__) && !defined(__clang__)
#define REELMIRAGE_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define REELMIRAGE_FMA_CLONES
#endif

// ================================================================ per-frame chain

REELMIRAGE_FMA_CLONES void Patch_Reelmirage::runFrames(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n; ++i) {
        deliverDueMessages(start + static_cast<uint32_t>(i));
        computeFrames(chain, inL + i, inR + i, outL + i, outR + i, 1);
    }
}

bool Patch_Reelmirage::useVectorFrames(bool on)
{
    vectorSegment.closePipeline();
    // The widest lane passes the processor has.
    vectorFrames = on && (useVectorLanes(16) || useVectorLanes(8) || useVectorLanes(4));
    return vectorFrames;
}

bool Patch_Reelmirage::useVectorLanes(int width)
{
    return vectorSegment.useLanes(width);
}

int Patch_Reelmirage::vectorLaneWidth() const
{
    return vectorFrames ? vectorSegment.laneWidth() : 0;
}

bool Patch_Reelmirage::readsHavePatchTables() const
{
    const Table* tape = &chain.tables[kTapeTable];
    for (const DelayRead& r : chain.headRead) {
        if (r.head.table != tape || r.lower.table != tape || r.upper.table != tape)
            return false;
    }
    for (int side = 0; side < 2; ++side) {
        const Table* chorus = &chain.tables[side == 0 ? kLeftChorusTable : kRightChorusTable];
        const DelayRead& r = chain.chorusRead[side];
        if (r.head.table != chorus || r.lower.table != chorus || r.upper.table != chorus)
            return false;
    }
    return true;
}

bool Patch_Reelmirage::hasPatchTableBindings() const
{
    for (int t = 0; t < kTableCount; ++t) {
        if (chain.writers[t].table != &chain.tables[t])
            return false;
    }
    return readsBound;
}

Patch_Reelmirage::DueChanges Patch_Reelmirage::dueChanges(uint32_t now) const
{
    DueChanges changes = DueChanges::kCompressorRamp;
    for (const ScheduledEntry* e = queue.head; e != nullptr && !timeIsBefore(now, e->message->timestamp);
         e = e->next) {
        if (keepsChorusTable(e->sender))
            changes = DueChanges::kChorusUpkeep;
        else if (e->sender != &feedbackLevelReported)
            return DueChanges::kAnything;
    }
    return changes;
}

void Patch_Reelmirage::runSegments(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n;) {
        const uint32_t now = start + static_cast<uint32_t>(i);
        if (messageDue(now)) {
            // Messages may change what the pipeline's later stages take.
            // The follower's reports only start the compressor's glide, and
            // the frames still in the pipeline keep the levels they took;
            // the chorus tables' timers move writers and guards the pipeline
            // never touches (it records onto the tape alone), and which
            // every chunk reads anew.
            const DueChanges changes = dueChanges(now);
            if (changes == DueChanges::kAnything)
                vectorSegment.closePipeline();
            deliverDueMessages(now);
            if (changes == DueChanges::kAnything)
                vectorSegment.objectsChanged();
            else
                vectorSegment.compressorRamped();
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
        if (chain.feedbackFollower.buffer != nullptr) {
            const int32_t untilFull = chain.feedbackFollower.windowSize - chain.feedbackFollower.count;
            if (untilFull < frames)
                frames = untilFull;
        }
        if (frames < 1)
            frames = 1;

        if (hasPatchTableBindings()) {
            vectorSegment.run(inL + i, inR + i, outL + i, outR + i, frames);
            chain.feedbackFollower.reportWhenFull(this, &feedbackLevelReported);
            i += frames;
            continue;
        }
        vectorSegment.closePipeline();
        vectorSegment.objectsChanged(); // the chain runs outside the segment
        computeFrames(chain, inL + i, inR + i, outL + i, outR + i, frames);
        i += frames;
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
        vectorSegment.objectsChanged(); // messages and the chain run outside the segment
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
