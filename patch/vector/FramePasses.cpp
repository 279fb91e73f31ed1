// The vector segment's passes that run frame by frame: the chunks it
// cannot take apart, through computeFrame itself, and the echo and chorus
// of chunks whose chorus reads fall on what the chunk writes (short chorus
// tables, at low sample rates).
#include "patch/vector/VectorSegment.h"

#include <cmath>
#include <initializer_list>

#include "patch/ChainFrame.h"
#include "patch/ChainSteps.h"

void VectorSegment::referenceChunk(
    const float* inL, const float* inR, float* outL, float* outR, int frames, int next)
{
    closePipeline();
    for (PhaseAccumulator* o : { &chain.wowOscillator, &chain.flutterOscillator, &chain.chorusOscillator[0],
             &chain.chorusOscillator[1] })
        o->phase -= static_cast<uint32_t>(frames) * o->increment;
    computeFrames(chain, inL, inR, outL, outR, frames);
    scratch.objectsKept = 0;
    if (next > 0)
        oscillatorRows(next);
}

namespace {

// A table writer's process on a local copy of its head and its table's head.
inline void writeTable(float* buffer, uint32_t allocated, uint32_t& writerHead, uint32_t& tableHead, float x)
{
    if (writerHead < allocated) {
        buffer[writerHead] = x;
        ++writerHead;
        tableHead = writerHead;
    }
}

} // namespace

void VectorSegment::echoFrames(float* outL, float* outR, int frames)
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
        const float e = chain::limitEcho(d * gain);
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
