// SignalLanes: the signal chain's stateless operations on several frames
// side by side, one lane per frame (or per head), for the vector frame
// loops.  Each lane does exactly what the scalar operation of SignalOps.h
// does on its value: a sum, difference or product rounds as the scalar one,
// fma fuses only where the scalar code calls fmaf, and the limits pass a
// NaN x to the bound (sigMin, sigMax).  So a pass written over these
// operations, in the scalar chain's order, computes the scalar bits.
//
// One namespace per instruction set, each with the same names, so that a
// pass is written once and compiled for every set:
//
//   lanes::avx2     8 lanes   x86-64, AVX2 and FMA
//   lanes::avx512  16 lanes   x86-64, AVX-512F (with AVX2 and FMA)
//   lanes::neon     4 lanes   aarch64 (Advanced SIMD is always there)
//
// In each: FloatLanes, IntLanes (32-bit integers) and LaneMask (a per-lane condition);
// kWidth; REELMIRAGE_LANES_<SET> names the compiler target of the set, which
// every function that uses the lanes must carry (x86: the sets are chosen at
// run time, so nothing else in the program is built for them).  A pass file
// includes this header and marks its functions with the target of the set
// it is built for.
//
// The operations built from these, written once for every set, are in
// SignalLanesCommon.inc.  Loads and stores are unaligned.  The x86 sets are there only when the
// compiler is GCC or Clang on x86-64, NEON on aarch64.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
// GCC 12's AVX-512 header starts some results from a deliberately
// uninitialised value, which -Wall reports wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define REELMIRAGE_LANES_X86 1
#else
#define REELMIRAGE_LANES_X86 0
#endif

#if defined(__GNUC__) && defined(__aarch64__)
#include <arm_neon.h>
#define REELMIRAGE_LANES_NEON 1
#else
#define REELMIRAGE_LANES_NEON 0
#endif

#if REELMIRAGE_LANES_X86

#define REELMIRAGE_LANES_AVX2 "avx2,fma"
#define REELMIRAGE_LANES_AVX512 "avx512f,avx2,fma"

namespace lanes {
namespace avx2 {

#define REELMIRAGE_LANE_FN inline __attribute__((always_inline, target(REELMIRAGE_LANES_AVX2)))

constexpr int kWidth = 8;
using FloatLanes = __m256;
using IntLanes = __m256i;
using LaneMask = __m256; // all ones where true

REELMIRAGE_LANE_FN FloatLanes load(const float* p)
{
    return _mm256_loadu_ps(p);
}
REELMIRAGE_LANE_FN void store(float* p, FloatLanes v)
{
    _mm256_storeu_ps(p, v);
}
REELMIRAGE_LANE_FN FloatLanes splat(float x)
{
    return _mm256_set1_ps(x);
}
REELMIRAGE_LANE_FN FloatLanes add(FloatLanes a, FloatLanes b)
{
    return _mm256_add_ps(a, b);
}
REELMIRAGE_LANE_FN FloatLanes sub(FloatLanes a, FloatLanes b)
{
    return _mm256_sub_ps(a, b);
}
REELMIRAGE_LANE_FN FloatLanes mul(FloatLanes a, FloatLanes b)
{
    return _mm256_mul_ps(a, b);
}
// a b + c, rounded once: fmaf.
REELMIRAGE_LANE_FN FloatLanes fma(FloatLanes a, FloatLanes b, FloatLanes c)
{
    return _mm256_fmadd_ps(a, b, c);
}
// sigMin and sigMax: minps and maxps answer their second operand whenever
// the comparison fails, NaN included.
REELMIRAGE_LANE_FN FloatLanes sigMin(FloatLanes x, FloatLanes k)
{
    return _mm256_min_ps(x, k);
}
REELMIRAGE_LANE_FN FloatLanes sigMax(FloatLanes x, FloatLanes k)
{
    return _mm256_max_ps(x, k);
}
// |x|: the sign bit cleared, as fabs.
REELMIRAGE_LANE_FN FloatLanes abs(FloatLanes x)
{
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
}
// Each lane takes the lane below it, lane 0 the last lane of before.
REELMIRAGE_LANE_FN FloatLanes laneBefore(FloatLanes before, FloatLanes x)
{
    // [before's high half, x's low half], then each half's lanes one up
    // with the last lane of the half below in front.
    const __m256 below = _mm256_permute2f128_ps(before, x, 0x21);
    return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(x), _mm256_castps_si256(below), 12));
}
// sigFloor for every value but NaN: the rounding instruction, then + 0 so
// that -0 becomes +0 as the truncation gives it.  Under DAZ both read a
// denormal as 0.
REELMIRAGE_LANE_FN FloatLanes sigFloor(FloatLanes x)
{
    return _mm256_add_ps(_mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), _mm256_setzero_ps());
}
REELMIRAGE_LANE_FN LaneMask less(FloatLanes a, FloatLanes b)
{
    return _mm256_cmp_ps(a, b, _CMP_LT_OQ);
}
REELMIRAGE_LANE_FN FloatLanes select(LaneMask m, FloatLanes ifTrue, FloatLanes ifFalse)
{
    return _mm256_blendv_ps(ifFalse, ifTrue, m);
}
// Truncation towards zero, for values inside the 32-bit range.
REELMIRAGE_LANE_FN IntLanes truncate(FloatLanes x)
{
    return _mm256_cvttps_epi32(x);
}
REELMIRAGE_LANE_FN FloatLanes toFloat(IntLanes i)
{
    return _mm256_cvtepi32_ps(i);
}
// base[index] in every lane.
REELMIRAGE_LANE_FN FloatLanes gather(const float* base, IntLanes index)
{
    return _mm256_i32gather_ps(base, index, 4);
}
// a = base[index], b = base[index + 1] in every lane.
REELMIRAGE_LANE_FN void gatherPair(const float* base, IntLanes index, FloatLanes& a, FloatLanes& b)
{
    a = gather(base, index);
    b = gather(base + 1, index);
}
// The same pair from the kWindow floats at w, with index - first as the
// offset of each lane: a = w[offset], b = w[offset + 1], when every offset
// lies in 0 ... kWindow - 2; false, and a and b untouched, when one does
// not.  Two loads and lane permutes, where a gather loads lane by lane.
constexpr int kWindow = 16;
REELMIRAGE_LANE_FN bool windowPair(const float* w, IntLanes offset, FloatLanes& a, FloatLanes& b)
{
    const __m256i last = _mm256_set1_epi32(kWindow - 2);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(offset, last), offset)) != -1)
        return false;
    const __m256 low = _mm256_loadu_ps(w);
    const __m256 high = _mm256_loadu_ps(w + 8);
    const __m256i next = _mm256_add_epi32(offset, _mm256_set1_epi32(1));
    // vpermps takes the low three bits of an offset; bit 3 picks the half.
    a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, offset), _mm256_permutevar8x32_ps(high, offset),
        _mm256_castsi256_ps(_mm256_slli_epi32(offset, 28)));
    b = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, next), _mm256_permutevar8x32_ps(high, next),
        _mm256_castsi256_ps(_mm256_slli_epi32(next, 28)));
    return true;
}
REELMIRAGE_LANE_FN IntLanes splatInt(int32_t x)
{
    return _mm256_set1_epi32(x);
}
REELMIRAGE_LANE_FN IntLanes loadInt(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
REELMIRAGE_LANE_FN void storeInt(int32_t* p, IntLanes v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// 0, 1, ... kWidth - 1.
REELMIRAGE_LANE_FN IntLanes laneIndex()
{
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
}
REELMIRAGE_LANE_FN IntLanes addInt(IntLanes a, IntLanes b)
{
    return _mm256_add_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes subInt(IntLanes a, IntLanes b)
{
    return _mm256_sub_epi32(a, b);
}
// The low 32 bits of the product, as uint32_t arithmetic wraps.
REELMIRAGE_LANE_FN IntLanes mulInt(IntLanes a, IntLanes b)
{
    return _mm256_mullo_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes minInt(IntLanes a, IntLanes b)
{
    return _mm256_min_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes maxInt(IntLanes a, IntLanes b)
{
    return _mm256_max_epi32(a, b);
}
// True when every lane of a equals that of b.
REELMIRAGE_LANE_FN bool allEqualInt(IntLanes a, IntLanes b)
{
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1;
}
// All ones in the lanes where low < below and high > above.
REELMIRAGE_LANE_FN IntLanes spanMeets(IntLanes low, IntLanes high, IntLanes above, IntLanes below)
{
    return _mm256_and_si256(_mm256_cmpgt_epi32(below, low), _mm256_cmpgt_epi32(high, above));
}
REELMIRAGE_LANE_FN IntLanes orInt(IntLanes a, IntLanes b)
{
    return _mm256_or_si256(a, b);
}
// True when some lane is not 0.
REELMIRAGE_LANE_FN bool anyLaneSet(IntLanes a)
{
    return _mm256_testz_si256(a, a) == 0;
}
// The bits of the float whose mantissa is the top 23 bits of a 32-bit
// phase, in [1, 2): cosineApprox's first step.
REELMIRAGE_LANE_FN FloatLanes phaseMantissa(IntLanes phase)
{
    return _mm256_castsi256_ps(_mm256_or_si256(_mm256_srli_epi32(phase, 9), _mm256_set1_epi32(0x3F800000)));
}

#include "objects/SignalLanesCommon.inc"
#undef REELMIRAGE_LANE_FN

} // namespace avx2

namespace avx512 {

#define REELMIRAGE_LANE_FN inline __attribute__((always_inline, target(REELMIRAGE_LANES_AVX512)))

constexpr int kWidth = 16;
using FloatLanes = __m512;
using IntLanes = __m512i;
using LaneMask = __mmask16;

REELMIRAGE_LANE_FN FloatLanes load(const float* p)
{
    return _mm512_loadu_ps(p);
}
REELMIRAGE_LANE_FN void store(float* p, FloatLanes v)
{
    _mm512_storeu_ps(p, v);
}
REELMIRAGE_LANE_FN FloatLanes splat(float x)
{
    return _mm512_set1_ps(x);
}
REELMIRAGE_LANE_FN FloatLanes add(FloatLanes a, FloatLanes b)
{
    return _mm512_add_ps(a, b);
}
REELMIRAGE_LANE_FN FloatLanes sub(FloatLanes a, FloatLanes b)
{
    return _mm512_sub_ps(a, b);
}
REELMIRAGE_LANE_FN FloatLanes mul(FloatLanes a, FloatLanes b)
{
    return _mm512_mul_ps(a, b);
}
REELMIRAGE_LANE_FN FloatLanes fma(FloatLanes a, FloatLanes b, FloatLanes c)
{
    return _mm512_fmadd_ps(a, b, c);
}
// vminps and vmaxps answer their second operand whenever the comparison
// fails, as the SSE forms do.
REELMIRAGE_LANE_FN FloatLanes sigMin(FloatLanes x, FloatLanes k)
{
    return _mm512_min_ps(x, k);
}
REELMIRAGE_LANE_FN FloatLanes sigMax(FloatLanes x, FloatLanes k)
{
    return _mm512_max_ps(x, k);
}
REELMIRAGE_LANE_FN FloatLanes abs(FloatLanes x)
{
    return _mm512_castsi512_ps(_mm512_andnot_si512(_mm512_set1_epi32(INT32_MIN), _mm512_castps_si512(x)));
}
REELMIRAGE_LANE_FN FloatLanes laneBefore(FloatLanes before, FloatLanes x)
{
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_castps_si512(x), _mm512_castps_si512(before), 15));
}
// Round towards -infinity (imm 0x09: mode 1, no exceptions), then + 0.
REELMIRAGE_LANE_FN FloatLanes sigFloor(FloatLanes x)
{
    return _mm512_add_ps(
        _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), _mm512_setzero_ps());
}
REELMIRAGE_LANE_FN LaneMask less(FloatLanes a, FloatLanes b)
{
    return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ);
}
REELMIRAGE_LANE_FN FloatLanes select(LaneMask m, FloatLanes ifTrue, FloatLanes ifFalse)
{
    return _mm512_mask_blend_ps(m, ifFalse, ifTrue);
}
REELMIRAGE_LANE_FN IntLanes truncate(FloatLanes x)
{
    return _mm512_cvttps_epi32(x);
}
REELMIRAGE_LANE_FN FloatLanes toFloat(IntLanes i)
{
    return _mm512_cvtepi32_ps(i);
}
REELMIRAGE_LANE_FN FloatLanes gather(const float* base, IntLanes index)
{
    return _mm512_i32gather_ps(index, base, 4);
}
REELMIRAGE_LANE_FN void gatherPair(const float* base, IntLanes index, FloatLanes& a, FloatLanes& b)
{
    a = gather(base, index);
    b = gather(base + 1, index);
}
constexpr int kWindow = 32;
REELMIRAGE_LANE_FN bool windowPair(const float* w, IntLanes offset, FloatLanes& a, FloatLanes& b)
{
    if (_mm512_cmp_epu32_mask(offset, _mm512_set1_epi32(kWindow - 2), _MM_CMPINT_LE) != 0xFFFF)
        return false;
    const __m512 low = _mm512_loadu_ps(w);
    const __m512 high = _mm512_loadu_ps(w + 16);
    a = _mm512_permutex2var_ps(low, offset, high);
    b = _mm512_permutex2var_ps(low, _mm512_add_epi32(offset, _mm512_set1_epi32(1)), high);
    return true;
}
REELMIRAGE_LANE_FN IntLanes splatInt(int32_t x)
{
    return _mm512_set1_epi32(x);
}
REELMIRAGE_LANE_FN IntLanes loadInt(const int32_t* p)
{
    return _mm512_loadu_si512(p);
}
REELMIRAGE_LANE_FN void storeInt(int32_t* p, IntLanes v)
{
    _mm512_storeu_si512(p, v);
}
REELMIRAGE_LANE_FN IntLanes laneIndex()
{
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
REELMIRAGE_LANE_FN IntLanes addInt(IntLanes a, IntLanes b)
{
    return _mm512_add_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes subInt(IntLanes a, IntLanes b)
{
    return _mm512_sub_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes mulInt(IntLanes a, IntLanes b)
{
    return _mm512_mullo_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes minInt(IntLanes a, IntLanes b)
{
    return _mm512_min_epi32(a, b);
}
REELMIRAGE_LANE_FN IntLanes maxInt(IntLanes a, IntLanes b)
{
    return _mm512_max_epi32(a, b);
}
REELMIRAGE_LANE_FN bool allEqualInt(IntLanes a, IntLanes b)
{
    return _mm512_cmpeq_epi32_mask(a, b) == 0xFFFF;
}
REELMIRAGE_LANE_FN IntLanes spanMeets(IntLanes low, IntLanes high, IntLanes above, IntLanes below)
{
    const __mmask16 meets = _mm512_cmpgt_epi32_mask(below, low) & _mm512_cmpgt_epi32_mask(high, above);
    return _mm512_maskz_mov_epi32(meets, _mm512_set1_epi32(-1));
}
REELMIRAGE_LANE_FN IntLanes orInt(IntLanes a, IntLanes b)
{
    return _mm512_or_si512(a, b);
}
REELMIRAGE_LANE_FN bool anyLaneSet(IntLanes a)
{
    return _mm512_test_epi32_mask(a, a) != 0;
}
REELMIRAGE_LANE_FN FloatLanes phaseMantissa(IntLanes phase)
{
    return _mm512_castsi512_ps(_mm512_or_si512(_mm512_srli_epi32(phase, 9), _mm512_set1_epi32(0x3F800000)));
}

#include "objects/SignalLanesCommon.inc"
#undef REELMIRAGE_LANE_FN

} // namespace avx512
} // namespace lanes

#endif // REELMIRAGE_LANES_X86

#if REELMIRAGE_LANES_NEON

namespace lanes {
namespace neon {

// Advanced SIMD is part of every aarch64 processor: no target to name.
#define REELMIRAGE_LANE_FN inline __attribute__((always_inline))

constexpr int kWidth = 4;
using FloatLanes = float32x4_t;
using IntLanes = int32x4_t;
using LaneMask = uint32x4_t;

REELMIRAGE_LANE_FN FloatLanes load(const float* p)
{
    return vld1q_f32(p);
}
REELMIRAGE_LANE_FN void store(float* p, FloatLanes v)
{
    vst1q_f32(p, v);
}
REELMIRAGE_LANE_FN FloatLanes splat(float x)
{
    return vdupq_n_f32(x);
}
REELMIRAGE_LANE_FN FloatLanes add(FloatLanes a, FloatLanes b)
{
    return vaddq_f32(a, b);
}
REELMIRAGE_LANE_FN FloatLanes sub(FloatLanes a, FloatLanes b)
{
    return vsubq_f32(a, b);
}
REELMIRAGE_LANE_FN FloatLanes mul(FloatLanes a, FloatLanes b)
{
    return vmulq_f32(a, b);
}
// vfmaq_f32(c, a, b) is c + a b, rounded once.
REELMIRAGE_LANE_FN FloatLanes fma(FloatLanes a, FloatLanes b, FloatLanes c)
{
    return vfmaq_f32(c, a, b);
}
// fmin and fmax would answer the number rather than a NaN x: compare and
// select instead, as sigMin and sigMax do.
REELMIRAGE_LANE_FN FloatLanes sigMin(FloatLanes x, FloatLanes k)
{
    return vbslq_f32(vcltq_f32(x, k), x, k);
}
REELMIRAGE_LANE_FN FloatLanes sigMax(FloatLanes x, FloatLanes k)
{
    return vbslq_f32(vcgtq_f32(x, k), x, k);
}
REELMIRAGE_LANE_FN FloatLanes abs(FloatLanes x)
{
    return vabsq_f32(x);
}
REELMIRAGE_LANE_FN FloatLanes laneBefore(FloatLanes before, FloatLanes x)
{
    return vextq_f32(before, x, 3);
}
// FRINTM rounds towards -infinity; + 0 turns -0 into +0.
REELMIRAGE_LANE_FN FloatLanes sigFloor(FloatLanes x)
{
    return vaddq_f32(vrndmq_f32(x), vdupq_n_f32(0.0f));
}
REELMIRAGE_LANE_FN LaneMask less(FloatLanes a, FloatLanes b)
{
    return vcltq_f32(a, b);
}
REELMIRAGE_LANE_FN FloatLanes select(LaneMask m, FloatLanes ifTrue, FloatLanes ifFalse)
{
    return vbslq_f32(m, ifTrue, ifFalse);
}
REELMIRAGE_LANE_FN IntLanes truncate(FloatLanes x)
{
    return vcvtq_s32_f32(x);
}
REELMIRAGE_LANE_FN FloatLanes toFloat(IntLanes i)
{
    return vcvtq_f32_s32(i);
}
REELMIRAGE_LANE_FN FloatLanes gather(const float* base, IntLanes index)
{
    FloatLanes v = vdupq_n_f32(0.0f);
    v = vsetq_lane_f32(base[vgetq_lane_s32(index, 0)], v, 0);
    v = vsetq_lane_f32(base[vgetq_lane_s32(index, 1)], v, 1);
    v = vsetq_lane_f32(base[vgetq_lane_s32(index, 2)], v, 2);
    v = vsetq_lane_f32(base[vgetq_lane_s32(index, 3)], v, 3);
    return v;
}
// One 64-bit load per lane takes both neighbours; the pairs are then
// split into the a and b lanes.
REELMIRAGE_LANE_FN void gatherPair(const float* base, IntLanes index, FloatLanes& a, FloatLanes& b)
{
    const float32x4_t low
        = vcombine_f32(vld1_f32(base + vgetq_lane_s32(index, 0)), vld1_f32(base + vgetq_lane_s32(index, 1)));
    const float32x4_t high
        = vcombine_f32(vld1_f32(base + vgetq_lane_s32(index, 2)), vld1_f32(base + vgetq_lane_s32(index, 3)));
    a = vuzp1q_f32(low, high);
    b = vuzp2q_f32(low, high);
}
// No window: gatherPair's loads already take both neighbours at once.
constexpr int kWindow = 0;
REELMIRAGE_LANE_FN bool windowPair(const float*, IntLanes, FloatLanes&, FloatLanes&)
{
    return false;
}
REELMIRAGE_LANE_FN IntLanes splatInt(int32_t x)
{
    return vdupq_n_s32(x);
}
REELMIRAGE_LANE_FN IntLanes loadInt(const int32_t* p)
{
    return vld1q_s32(p);
}
REELMIRAGE_LANE_FN void storeInt(int32_t* p, IntLanes v)
{
    vst1q_s32(p, v);
}
REELMIRAGE_LANE_FN IntLanes laneIndex()
{
    const int32_t index[4] = { 0, 1, 2, 3 };
    return vld1q_s32(index);
}
REELMIRAGE_LANE_FN IntLanes addInt(IntLanes a, IntLanes b)
{
    return vaddq_s32(a, b);
}
REELMIRAGE_LANE_FN IntLanes subInt(IntLanes a, IntLanes b)
{
    return vsubq_s32(a, b);
}
REELMIRAGE_LANE_FN IntLanes mulInt(IntLanes a, IntLanes b)
{
    return vreinterpretq_s32_u32(vmulq_u32(vreinterpretq_u32_s32(a), vreinterpretq_u32_s32(b)));
}
REELMIRAGE_LANE_FN IntLanes minInt(IntLanes a, IntLanes b)
{
    return vminq_s32(a, b);
}
REELMIRAGE_LANE_FN IntLanes maxInt(IntLanes a, IntLanes b)
{
    return vmaxq_s32(a, b);
}
REELMIRAGE_LANE_FN bool allEqualInt(IntLanes a, IntLanes b)
{
    return vminvq_u32(vceqq_s32(a, b)) == 0xFFFFFFFFu;
}
REELMIRAGE_LANE_FN IntLanes spanMeets(IntLanes low, IntLanes high, IntLanes above, IntLanes below)
{
    return vreinterpretq_s32_u32(vandq_u32(vcltq_s32(low, below), vcgtq_s32(high, above)));
}
REELMIRAGE_LANE_FN IntLanes orInt(IntLanes a, IntLanes b)
{
    return vorrq_s32(a, b);
}
REELMIRAGE_LANE_FN bool anyLaneSet(IntLanes a)
{
    return vmaxvq_u32(vreinterpretq_u32_s32(a)) != 0;
}
REELMIRAGE_LANE_FN FloatLanes phaseMantissa(IntLanes phase)
{
    const uint32x4_t bits = vorrq_u32(vshrq_n_u32(vreinterpretq_u32_s32(phase), 9), vdupq_n_u32(0x3F800000u));
    return vreinterpretq_f32_u32(bits);
}

#include "objects/SignalLanesCommon.inc"
#undef REELMIRAGE_LANE_FN

} // namespace neon
} // namespace lanes

#endif // REELMIRAGE_LANES_NEON
