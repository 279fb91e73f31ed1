// The lane operations against the scalar ones, for every instruction set
// this processor has: floor over every float there is, the rest over tables
// of awkward values.  The exhaustive floor check runs in threads, in the
// processor's default state and with denormals flushed and read as zero (as
// the plug-in runs its blocks: MXCSR's FTZ and DAZ on x86-64, FPCR's FZ on
// aarch64).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "objects/Oscillators.h"
#include "objects/SignalLanes.h"
#include "objects/SignalOps.h"

#if REELMIRAGE_LANES_X86
#include <xmmintrin.h>
#endif

namespace {

// Runs vector versions of the signal operations and their scalar counterparts on the same inputs
// and counts the lanes whose bits differ. One macro writes the two checking functions for an
// instruction set; laneSets lists them together with whether this processor can run them, and the
// tests go through that list, leaving out what it cannot. The floor check is spread over threads
// by overEveryFloat, which gives each its own range of bit patterns and adds up the counts after
// joining. Results are compared as integers, because a float comparison takes 0 and -0 as equal
// and a NaN as different from itself.
uint32_t bitsOf(float x)
{
    uint32_t b;
    // Copying the bytes is the defined way to see a float's bits; reading it through a uint32_t
    // pointer would break the aliasing rules. For example, 1.0f gives 0x3F800000 and -0.0f gives
    // 0x80000000.
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The inverse of bitsOf. The floor check counts through integers and turns each one into an input
// with this, so that infinities, denormals and both zeros come up without being listed. Patterns
// such as 0x7FC00000 become NaNs, which that check leaves out of its count.
float floatOf(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Mismatches of one set's floor against sigFloor over the bit patterns
// [from, to), NaNs skipped; the first one's pattern in *first.
using FloorCheck = uint64_t (*)(uint64_t from, uint64_t to, uint32_t* first);

// A set's checks, written once: NS is the lane namespace, TARGET its target.
#define REELMIRAGE_LANE_CHECKS(NS, TARGET)                                                                   \
    __attribute__((target(TARGET)))                                                                          \
    uint64_t floorMismatches_##NS(uint64_t from, uint64_t to, uint32_t* first)                               \
    {                                                                                                        \
        using namespace lanes::NS;                                                                           \
        constexpr int kChunk = 1024;                                                                         \
        uint64_t mismatches = 0;                                                                             \
        alignas(64) float in[kChunk], lanes[kChunk], scalar[kChunk];                                         \
        for (uint64_t b = from; b < to; b += kChunk) {                                                       \
            for (int k = 0; k < kChunk; ++k)                                                                 \
                in[k] = floatOf(static_cast<uint32_t>(b + static_cast<uint64_t>(k)));                        \
            for (int k = 0; k < kChunk; ++k)                                                                 \
                scalar[k] = ::sigFloor(in[k]);                                                               \
            for (int k = 0; k < kChunk; k += kWidth)                                                         \
                store(lanes + k, sigFloor(load(in + k)));                                                    \
            if (std::memcmp(lanes, scalar, sizeof lanes) == 0)                                               \
                continue;                                                                                    \
            for (int k = 0; k < kChunk; ++k) {                                                               \
                if (!std::isnan(in[k]) && bitsOf(lanes[k]) != bitsOf(scalar[k]) && mismatches++ == 0)        \
                    *first = bitsOf(in[k]);                                                                  \
            }                                                                                                \
        }                                                                                                    \
        return mismatches;                                                                                   \
    }                                                                                                        \
                                                                                                             \
    /* The other operations on every pair of a table of values; the answer is */                             \
    /* the number of lanes that differ from the scalar operation. */                                         \
    __attribute__((target(TARGET))) int otherMismatches_##NS()                                               \
    {                                                                                                        \
        using namespace lanes::NS;                                                                           \
        const float nan = std::numeric_limits<float>::quiet_NaN();                                           \
        const float inf = std::numeric_limits<float>::infinity();                                            \
        const float values[] = { 0.0f, -0.0f, 1.0f, -1.0f, 0.9f, -0.9f, 1.5e-39f, -1.5e-39f, 3.0f, 1e30f,    \
            -1e30f, inf, -inf, nan, 0.1f, -8388608.5f, 16777215.0f, 2.5f };                                  \
        int bad = 0;                                                                                         \
        alignas(64) float a[kWidth], b[kWidth], c[kWidth], out[kWidth];                                      \
        const int count = static_cast<int>(sizeof values / sizeof values[0]);                                \
        for (int i = 0; i < count; ++i) {                                                                    \
            for (int j = 0; j < count; j += kWidth) {                                                        \
                for (int k = 0; k < kWidth; ++k) {                                                           \
                    a[k] = values[i];                                                                        \
                    b[k] = values[(j + k) % count];                                                          \
                    c[k] = values[(i + j + k + 3) % count];                                                  \
                }                                                                                            \
                const lanes::NS::FloatLanes va = load(a), vb = load(b), vc = load(c);                        \
                struct {                                                                                     \
                    lanes::NS::FloatLanes got;                                                               \
                    float (*scalar)(float, float, float);                                                    \
                } ops[] = {                                                                                  \
                    { add(va, vb), [](float x, float y, float) { return x + y; } },                          \
                    { sub(va, vb), [](float x, float y, float) { return x - y; } },                          \
                    { mul(va, vb), [](float x, float y, float) { return x * y; } },                          \
                    { fma(va, vb, vc), [](float x, float y, float z) { return fmaf(x, y, z); } },            \
                    { sigMin(va, vb), [](float x, float y, float) { return ::sigMin(x, y); } },              \
                    { sigMax(va, vb), [](float x, float y, float) { return ::sigMax(x, y); } },              \
                    { select(less(va, vb), vc, va),                                                          \
                        [](float x, float y, float z) { return x < y ? z : x; } },                           \
                };                                                                                           \
                for (const auto& op : ops) {                                                                 \
                    store(out, op.got);                                                                      \
                    for (int k = 0; k < kWidth; ++k)                                                         \
                        bad += bitsOf(out[k]) != bitsOf(op.scalar(a[k], b[k], c[k]));                        \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
        /* cosineApprox over phases of every top-bit pattern and steps that */                               \
        /* wrap. */                                                                                          \
        for (uint32_t step : { 0u, 1u, 26843u, 0x01000000u, 0x9E3779B9u }) {                                 \
            for (uint64_t at = 0; at < 0xFFFFFE00u; at += 0x00FFFF01u) {                                     \
                const uint32_t start = static_cast<uint32_t>(at);                                            \
                store(out, cosineApprox(phaseRun(start, step)));                                             \
                for (int k = 0; k < kWidth; ++k) {                                                           \
                    const uint32_t phase = start + static_cast<uint32_t>(k) * step;                          \
                    bad += bitsOf(out[k]) != bitsOf(::cosineApprox(phase));                                  \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
        /* gatherPair: each lane's index and its neighbour, scattered. */                                    \
        {                                                                                                    \
            float table[64];                                                                                 \
            for (int i = 0; i < 64; ++i)                                                                     \
                table[i] = static_cast<float>(i) * 0.25f - 3.0f;                                             \
            alignas(64) int32_t index[kWidth];                                                               \
            alignas(64) float second[kWidth];                                                                \
            for (int k = 0; k < kWidth; ++k)                                                                 \
                index[k] = (k * 37 + 5) % 63;                                                                \
            FloatLanes first, next;                                                                          \
            gatherPair(table, loadInt(index), first, next);                                                  \
            store(out, first);                                                                               \
            store(second, next);                                                                             \
            for (int k = 0; k < kWidth; ++k) {                                                               \
                bad += bitsOf(out[k]) != bitsOf(table[index[k]]);                                            \
                bad += bitsOf(second[k]) != bitsOf(table[index[k] + 1]);                                     \
            }                                                                                                \
        }                                                                                                    \
        /* laneBefore: each lane takes the one below it, lane 0 the last of */                               \
        /* the lanes before, NaNs and signs kept. */                                                         \
        {                                                                                                    \
            alignas(64) float before[kWidth];                                                                \
            for (int k = 0; k < kWidth; ++k) {                                                               \
                a[k] = values[(k * 5 + 2) % count];                                                          \
                before[k] = values[(k * 7 + 1) % count];                                                     \
            }                                                                                                \
            store(out, laneBefore(load(before), load(a)));                                                   \
            for (int k = 0; k < kWidth; ++k)                                                                 \
                bad += bitsOf(out[k]) != bitsOf(k > 0 ? a[k - 1] : before[kWidth - 1]);                      \
        }                                                                                                    \
        /* windowPair: the pairs gatherPair takes, for offsets from 0 to the */                              \
        /* window's last but one; refused (a and b untouched) for an offset */                               \
        /* past that or below 0, in any lane; never for a set without one. */                                \
        {                                                                                                    \
            float table[64];                                                                                 \
            for (int i = 0; i < 64; ++i)                                                                     \
                table[i] = static_cast<float>(i) * 0.25f - 3.0f;                                             \
            alignas(64) int32_t offset[kWidth];                                                              \
            alignas(64) float second[kWidth];                                                                \
            const int spans[] = { 0, 1, kWindow - 2, kWindow - 1, kWindow, -1 };                             \
            for (int span : spans) {                                                                         \
                for (int lane = 0; lane < kWidth; ++lane) {                                                  \
                    for (int k = 0; k < kWidth; ++k)                                                         \
                        offset[k] = kWindow > 1 ? (k * 7 + 3) % (kWindow - 1) : 0;                           \
                    offset[lane] = span;                                                                     \
                    const bool fits = kWindow > 0 && span >= 0 && span <= kWindow - 2;                       \
                    FloatLanes first = splat(99.0f), next = splat(99.0f);                                    \
                    bad += windowPair(table + 8, loadInt(offset), first, next) != fits;                      \
                    store(out, first);                                                                       \
                    store(second, next);                                                                     \
                    for (int k = 0; k < kWidth; ++k) {                                                       \
                        bad += bitsOf(out[k]) != bitsOf(fits ? table[8 + offset[k]] : 99.0f);                \
                        bad += bitsOf(second[k]) != bitsOf(fits ? table[8 + offset[k] + 1] : 99.0f);         \
                    }                                                                                        \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
        /* Truncation and conversion back, inside the range. */                                              \
        for (float x : { 0.0f, -0.0f, 0.99f, -0.99f, 1.0f, -2.5f, 16777217.0f, -2147483520.0f }) {           \
            alignas(64) int32_t got[kWidth];                                                                 \
            storeInt(got, truncate(splat(x)));                                                               \
            store(out, toFloat(truncate(splat(x))));                                                         \
            for (int k = 0; k < kWidth; ++k) {                                                               \
                bad += got[k] != static_cast<int32_t>(x);                                                    \
                bad += bitsOf(out[k]) != bitsOf(static_cast<float>(static_cast<int32_t>(x)));                \
            }                                                                                                \
        }                                                                                                    \
        return bad;                                                                                          \
    }

#if REELMIRAGE_LANES_X86
// Each use defines floorMismatches_ and otherMismatches_ for one set. The target attribute lets
// the compiler use that set's instructions in these functions alone, so they may be called only
// once the processor is known to have them. The floor function works in whole chunks of 1024
// patterns: from and to must lie a multiple of 1024 apart, or it would run past to. A chunk whose
// bytes all agree is done after one memcmp; otherwise its lanes are looked at one by one, since
// NaNs with different bits may be the whole difference.
REELMIRAGE_LANE_CHECKS(avx2, REELMIRAGE_LANES_AVX2)
REELMIRAGE_LANE_CHECKS(avx512, REELMIRAGE_LANES_AVX512)
#endif
#if REELMIRAGE_LANES_NEON
REELMIRAGE_LANE_CHECKS(neon, "+simd") // always there: the target changes nothing
#endif

struct LaneSet {
    // Goes into the trace of a failing expectation, to tell the sets apart.
    const char* name;
    // False when the processor lacks a feature the two functions below are compiled for. They must
    // not be called then: an instruction the processor does not have ends the whole test program
    // with a fault, not with a failed expectation.
    bool available;
    // Writes its third argument only when it finds a mismatch, so a caller has to look at the
    // count before it makes anything of that pattern.
    FloorCheck floorMismatches;
    // Counts differing lanes over its operations, so one wrong operation can add many, and 0 is
    // the only passing answer. NaN results must agree in their bits here, unlike in the floor
    // check. Its table has 18 values, which 8 lanes do not divide; indices are taken modulo 18, so
    // the last group of 8 starts at 16 and reads values 16 and 17, then 0 to 5.
    int (*otherMismatches)();
};

// Builds the list afresh on each call. Which entries exist is settled when compiling; whether an
// x86 entry may run is settled here, at run time. A set the processor lacks stays in the list with
// available false, so callers must test that field. Without either family of lanes the list is
// empty, and the tests then skip.
std::vector<LaneSet> laneSets()
{
    std::vector<LaneSet> sets;
#if REELMIRAGE_LANES_X86
    // Sees to it that the processor data read by the __builtin_cpu_supports calls below is filled
    // in. Repeating it is harmless, so it can run on each call of laneSets.
    __builtin_cpu_init();
    // AVX2 and FMA are separate feature bits, and neither implies the other, so both are asked
    // for. The checks include a fused multiply-add as well as the plain arithmetic.
    sets.push_back({ "avx2", __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"),
        &floorMismatches_avx2, &otherMismatches_avx2 });
    // The AVX-512 foundation bit is not enough by itself here: the entry also asks for AVX2 and
    // FMA, and a processor that reports only some of the three has the set left out.
    sets.push_back({ "avx512",
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"),
        &floorMismatches_avx512, &otherMismatches_avx512 });
#endif
#if REELMIRAGE_LANES_NEON
    sets.push_back({ "neon", true, &floorMismatches_neon, &otherMismatches_neon });
#endif
    return sets;
}

// Runs check over every 32-bit pattern in worker threads, each with the
// floating-point state flushed or not.
uint64_t overEveryFloat(FloorCheck check, bool flushDenormals, uint32_t* first)
{
    // hardware_concurrency may answer 0 when the number is unknown; the outer max turns that into
    // one worker, which also keeps the division below from dividing by zero. A processor with 16
    // threads gets 6 workers, one with 4 gets 4.
    const unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
    // One more than a uint32_t can hold, which is why the ranges and the check's own counter are
    // 64 bits wide. A 32-bit counter would wrap to 0 and never reach the end.
    const uint64_t total = uint64_t(1) << 32;
    const uint64_t share = total / workers; // shares start at multiples of 1024, below
    std::vector<std::thread> threads;
    // Both vectors get their full size before a thread starts and are not resized afterwards, so
    // the elements stay where they are while the workers write. Each worker touches only its own
    // element, so no lock is needed.
    std::vector<uint64_t> counts(workers, 0);
    std::vector<uint32_t> firsts(workers, 0);
    for (unsigned w = 0; w < workers; ++w) {
        // Rounding down to a multiple of 1024 makes the range fit the check's whole chunks. With 6
        // workers the share is 715827882, and worker 1 starts at 715827200.
        const uint64_t from = (share * w) & ~uint64_t(1023);
        // The same expression as the next worker's start, so neighbouring ranges meet without a
        // gap or an overlap. The last worker goes to the total instead and takes up what the
        // division and the rounding left over; 2^32 is itself a multiple of 1024, so its last
        // chunk ends exactly at pattern 0xFFFFFFFF.
        const uint64_t to = w + 1 == workers ? total : (share * (w + 1)) & ~uint64_t(1023);
        // The loop variable and the range are captured by value, because they change or go out of
        // scope while the thread runs. The two vectors are captured by reference and outlive the
        // threads, which are joined before this function returns.
        threads.emplace_back([=, &counts, &firsts] {
#if REELMIRAGE_LANES_X86
            // 0x8000 is the FTZ bit and 0x0040 the DAZ bit. They are or-ed into the current
            // register so that the rounding mode and the exception masks stay as they are. The
            // register belongs to the thread, and the thread ends after its check, so nothing has
            // to be restored.
            if (flushDenormals)
                _mm_setcsr(_mm_getcsr() | 0x8040); // FTZ and DAZ, this thread only
#elif REELMIRAGE_LANES_NEON
            // The control register is per thread here too, and the other bits are kept by reading
            // it first.
            if (flushDenormals)
                __builtin_aarch64_set_fpcr(__builtin_aarch64_get_fpcr() | (1u << 24)); // FZ, this thread only
#else
            (void)flushDenormals;
#endif
            // The scalar and the lane results are both computed inside this call, after the state
            // was set, so both see the same treatment of denormals. Setting the state in the
            // calling thread alone would not be a sound replacement.
            counts[w] = check(from, to, &firsts[w]);
        });
    }
    uint64_t mismatches = 0;
    for (unsigned w = 0; w < workers; ++w) {
        // The join must come before the worker's results are read: it waits for the thread and
        // makes its writes visible here.
        threads[w].join();
        // Workers are visited in the order of their ranges, so the first one with a non-zero count
        // holds the lowest mismatching pattern. This has to be tested before the count is added:
        // with counts 0, 3 and 2 the pattern comes from worker 1 and the sum is 5. Without a
        // mismatch *first is left alone.
        if (counts[w] != 0 && mismatches == 0)
            *first = firsts[w];
        mismatches += counts[w];
    }
    return mismatches;
}

// Goes through all 2^32 patterns twice for each set that can run, once in each denormal state.
// Expectations are used, not assertions, so a failure in one set or state does not keep the others
// from being checked.
TEST(SignalLanes, FloorByRoundingMatchesSigFloorForEveryFloat)
{
    // Counts the sets that really ran. Without it, a processor with none of them would run through
    // an empty loop and the test would pass without having compared anything.
    int tested = 0;
    for (const LaneSet& set : laneSets()) {
        if (!set.available)
            continue;
        ++tested;
        // Denormal inputs are where the two states can part: the floor of -1e-40 is -1, but
        // arithmetic that reads the input as zero finds a zero. The lanes have to follow the
        // scalar operation in both.
        for (const bool flushed : { false, true }) {
            SCOPED_TRACE(std::string(set.name) + (flushed ? ", FTZ and DAZ" : ", default state"));
            uint32_t first = 0;
            // The comparison, and with it the whole run, is evaluated before the message is put
            // together, so first already holds the reported pattern when it is printed. It means
            // something only on failure, and the expected count of 0 leaves it unprinted.
            EXPECT_EQ(0u, overEveryFloat(set.floorMismatches, flushed, &first))
                << "first at bits 0x" << std::hex << first;
        }
    }
    if (tested == 0)
        GTEST_SKIP() << "this processor has none of the lane instruction sets";
}

// Runs the table-driven checks on the test's own thread, in the denormal state it already has;
// only the floor check changes that state.
TEST(SignalLanes, ArithmeticLimitsSelectionAndCosineMatchTheScalarOperations)
{
    int tested = 0;
    for (const LaneSet& set : laneSets()) {
        if (!set.available)
            continue;
        ++tested;
        SCOPED_TRACE(set.name);
        // The answer is a sum over the arithmetic, limits, selection, cosine, pair loads, lane
        // shift and conversions. A failure therefore tells how many lanes differ but not in which
        // operation; that has to be looked for inside the set's function.
        EXPECT_EQ(0, set.otherMismatches());
    }
    // Reported as skipped, for the same reason as in the floor test.
    if (tested == 0)
        GTEST_SKIP() << "this processor has none of the lane instruction sets";
}

} // namespace
