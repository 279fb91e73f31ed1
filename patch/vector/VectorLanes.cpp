// The lane passes by width: those this build has for the machine it targets
// (x86-64: 8 and 16, chosen by the processor at run time; aarch64: 4).
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"

#if REELMIRAGE_LANES_X86
extern const VectorLanePasses kAvx2LanePasses;
extern const VectorLanePasses kAvx512LanePasses;
#endif
#if REELMIRAGE_LANES_NEON
extern const VectorLanePasses kNeonLanePasses;
#endif

const VectorLanePasses* vectorLanePasses(int width)
{
#if REELMIRAGE_LANES_X86
    if (width == 8)
        return &kAvx2LanePasses;
    if (width == 16)
        return &kAvx512LanePasses;
#elif REELMIRAGE_LANES_NEON
    if (width == 4)
        return &kNeonLanePasses;
#else
    (void)width;
#endif
    return nullptr;
}
