// The lane passes by width: those this build has for the machine it targets
// and the processor has (x86-64: 8 with AVX2 and FMA, 16 with AVX-512F and
// VL besides; aarch64: 4).  The one place the vector path is chosen.
// Beside it, the instruction sets of the widths built, whatever the
// processor has.
#include "patch/vector/VectorSegment.h"

#include "objects/SignalLanes.h"

#if REELMIRAGE_LANES_X86
extern const VectorLanePasses kAvx2LanePasses;
extern const VectorLanePasses kAvx512LanePasses;
#endif
#if REELMIRAGE_LANES_NEON
extern const VectorLanePasses kNeonLanePasses;
#endif

#if REELMIRAGE_LANES_X86

const VectorLanePasses* vectorLanePasses(int width)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        return nullptr;
    if (width == 8)
        return &kAvx2LanePasses;
    if (width == 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl"))
        return &kAvx512LanePasses;
    return nullptr;
}

const char* vectorLaneSet(int width)
{
    return width == 8 ? "AVX2 and FMA" : width == 16 ? "AVX-512F and AVX-512VL" : nullptr;
}

#elif REELMIRAGE_LANES_NEON

// Advanced SIMD is part of every aarch64 processor.
const VectorLanePasses* vectorLanePasses(int width)
{
    return width == 4 ? &kNeonLanePasses : nullptr;
}

const char* vectorLaneSet(int width)
{
    return width == 4 ? "NEON" : nullptr;
}

#else

const VectorLanePasses* vectorLanePasses(int)
{
    return nullptr;
}

const char* vectorLaneSet(int)
{
    return nullptr;
}

#endif
