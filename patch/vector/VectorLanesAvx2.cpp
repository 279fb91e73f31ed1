// The vector segment's lane passes for AVX2: built from the one source,
// VectorLanePasses.inc, over lanes::avx2 (objects/SignalLanes.h).
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"
#include "patch/ChainSteps.h"

#if REELMIRAGE_LANES_X86

namespace {
namespace L = lanes::avx2;
#define REELMIRAGE_LANE_PASS inline __attribute__((target(REELMIRAGE_LANES_AVX2)))
#include "patch/vector/VectorLanePasses.inc"
#undef REELMIRAGE_LANE_PASS
} // namespace

extern const VectorLanePasses kAvx2LanePasses;
const VectorLanePasses kAvx2LanePasses = { L::kWidth, &laneOscillators, &lanePositions, &laneHeads, &laneEcho,
    &laneClampInputs, &laneInputRows, &laneFillRow, &laneHeadRows, &recurrencesAvx2, 8 };

#endif
