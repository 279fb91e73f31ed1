// The vector segment's ramp rows: each level and head ramp's value at
// every frame of a chunk, as LineRamp::process gives them frame by frame.
#include "patch/vector/VectorSegment.h"

#include <cstring>

#include "objects/LineRamp.h"

#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")

namespace {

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

} // namespace

// The rows of the moving ramps (rows: a bit per ramp row) for a chunk.  A
// ramp's values are a running sum, one addition per frame, so one ramp
// alone waits on each addition; up to four at a time keep the additions
// in flight side by side.  Out of line: a segment's ramps are idle far
// more often.
void movingRampRows(LineRamp* const* ramps, float* const* rowOf, uint32_t rows, int frames, int padded)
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

// An idle ramp only repeats its target and stays idle: its row is filled
// once and kept while the target stays (rowConstant, rowFilled).  Out of
// line, like movingRampRows: most chunks find every row kept.
uint32_t idleRampRows(VectorScratch& s, const VectorLanePasses& lanes, uint32_t rows)
{
    uint32_t moving = 0;
    for (; rows != 0; rows &= rows - 1) {
        const int r = __builtin_ctz(rows);
        const LineRamp& ramp = *s.ramp[r];
        if (ramp.n >= 0) {
            s.rowFilled[r] = 0;
            moving |= 1u << r;
            continue;
        }
        uint32_t bits;
        std::memcpy(&bits, &ramp.t, sizeof bits);
        if (s.rowFilled[r] != 0 && s.rowConstant[r] == bits)
            continue;
        lanes.fillRow(s.row[r], ramp.t);
        s.rowConstant[r] = bits;
        s.rowFilled[r] = 1;
    }
    return moving;
}
