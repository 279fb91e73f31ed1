// The vector segment's lane passes for NEON (aarch64): built from the one
// source, VectorLanePasses.inc, over lanes::neon (objects/SignalLanes.h).
// Advanced SIMD is part of every aarch64 processor, so the passes need no
// target of their own and no check at run time.
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"
#include "patch/ChainSteps.h"

#if REELMIRAGE_LANES_NEON

namespace {
namespace L = lanes::neon;
#define REELMIRAGE_LANE_PASS inline
#include "patch/vector/VectorLanePasses.inc"
#undef REELMIRAGE_LANE_PASS
} // namespace

extern const VectorLanePasses kNeonLanePasses;
const VectorLanePasses kNeonLanePasses = { L::kWidth, &laneOscillators, &lanePositions, &laneHeads, &laneEcho,
    &laneClampInputs, &laneInputRows, &laneFillRow, &laneHeadRows, &recurrencesScalar, 0 };

#endif
