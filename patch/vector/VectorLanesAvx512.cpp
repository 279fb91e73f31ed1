// The vector segment's lane passes for AVX-512: built from the one source,
// VectorLanePasses.inc, over lanes::avx512 (objects/SignalLanes.h).
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"
#include "patch/ChainSteps.h"

#if REELMIRAGE_LANES_X86

namespace {
namespace L = lanes::avx512;
#define REELMIRAGE_LANE_PASS inline __attribute__((target(REELMIRAGE_LANES_AVX512)))
#include "patch/vector/VectorLanePasses.inc"
#undef REELMIRAGE_LANE_PASS
} // namespace

extern const VectorLanePasses kAvx512LanePasses;
const VectorLanePasses kAvx512LanePasses = { L::kWidth, &laneOscillators, &lanePositions, &laneHeads,
    &laneEcho, &laneClampInputs, &laneInputRows, &laneFillRow, &laneHeadRows, &recurrencesAvx512, 8 };

#endif
