// The vector segment's working memory: the values its passes hand on, per
// frame of a chunk.  The patch holds one, so the audio thread never
// allocates it.  Lanes 0 ... 5 are heads 1 ... 6, lane 6 the left chorus,
// lane 7 the right (VectorSegmentAvx2.cpp).
#pragma once

#include <cstdint>

constexpr int kVectorChunk = 64; // frames; a multiple of 8

struct VectorScratch {
    int32_t index[kVectorChunk][8]; // the delay reads' lower table index
    float fraction[kVectorChunk][8]; // and interpolation fraction
    float level[kVectorChunk][8]; // feedback, direct, driven, compressor, echo, dry L, dry R
    float feedbackGain[kVectorChunk][8]; // head feedback ramps
    float outputGain[kVectorChunk][8]; // head output ramps
    float modulation[kVectorChunk]; // m, ms
    float chorusMs[kVectorChunk][2]; // left, right
    float toneInput[kVectorChunk + 1]; // the input bus each frame's tone stage takes
    float dryRight[kVectorChunk]; // dry ramp x high-passed input
    float dryLeft[kVectorChunk];
    float tone[kVectorChunk]; // the high-passes' d3, then F
    float delayMs[kVectorChunk][8]; // head delay ramps
    float busSum[kVectorChunk][2]; // the feedback buses' sums the frame takes
    float echoSum[kVectorChunk]; // E
};
