// The lane passes by width: those this build has for the machine it targets.
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"

#if REELMIRAGE_LANES_X86
extern const VectorLanePasses kAvx2LanePasses;
extern const VectorLanePasses kAvx512LanePasses;
#endif

const VectorLanePasses* vectorLanePasses(int width)
{
#if REELMIRAGE_LANES_X86
    if (width == 8)
        return &kAvx2LanePasses;
    if (width == 16)
        return &kAvx512LanePasses;
#else
    (void)width;
#endif
    return nullptr;
}
