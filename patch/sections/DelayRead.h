// DelayRead: a linear-interpolating read of a delay behind a table's write
// head, in milliseconds; the tape heads and the two chorus taps.
//
//   d = max(min(ms S, M), 0)         samples behind the head
//   p = (head - 1) - d,  f = floor p
//   i = trunc(L + f) when f < 0, else trunc(f)
//   result = (p - f) (b[i + 1] - b[i]) + b[i], fused
//
// With L the table's size, M = size - 1 and S samples per ms, set once the
// table has its sample-rate length.  A delay of 0 reads the sample the
// table's writer wrote last.
//
// Threads: setUp runs in the start-up sequence, read per frame; both on the
// audio thread, neither allocates.
#pragma once

#include <cmath>
#include <cstdint>

#include "objects/SignalOps.h"
#include "objects/SignalVariable.h"
#include "objects/TableObjects.h"
#include "patch/ChainSteps.h"
#include "runtime/Table.h"

struct DelayRead {
    TableHead head;
    TableReader lower;
    TableReader upper;
    SignalVariable wrapLength; // L: the table's size
    SignalVariable samplesPerMs; // S
    SignalVariable maximumDelay; // M: size - 1

    // Bound to table, scales 0: set it up before the first read.
    void init(Table* table); // [main-thread]
    // Scales for table once it has its sample-rate length.
    void setUp(const Table& table, float sampleRate); // [audio-thread]
    // The sample ms milliseconds behind the head.  The table must be set up
    // and hold at most 2^24 samples: the indices are not checked.
    float read(float ms) const; // [audio-thread]
};

// ---- implementation

inline void DelayRead::init(Table* table)
{
    head.init(table);
    lower.init(table);
    upper.init(table);
    wrapLength.init(0.0f);
    samplesPerMs.init(0.0f);
    maximumDelay.init(0.0f);
}

inline void DelayRead::setUp(const Table& table, float sampleRate)
{
    const float size = static_cast<float>(table.size);
    maximumDelay.value = size - 1.0f;
    wrapLength.value = size;
    samplesPerMs.value = sampleRate / 1000.0f;
}

inline float DelayRead::read(float ms) const
{
    float d = ms * samplesPerMs.value;
    d = sigMin(d, maximumDelay.value);
    d = sigMax(d, 0.0f);
    const float p = (head.process() - 1.0f) - d;
    const float f = sigFloor(p);
    // With 0 <= d <= size - 1 and the head in 0 ... size, the position lies
    // in -size ... size - 1 and the index in 0 ... size - 1, all exact in
    // float (tables stay within 2^24 samples): index + 1 is at most the
    // guard sample.
    const int32_t index = static_cast<int32_t>(f < 0.0f ? wrapLength.value + f : f);
    const float a = lower.read(index);
    const float b = upper.read(index + 1);
    return chain::interpolate(p - f, a, b);
}
