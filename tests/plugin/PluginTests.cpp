// The echo plug-in through its LV2 descriptor: what a host hears.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "hostkit/Lv2Host.h"
#include "RtGuard.h"

namespace {

constexpr uint32_t kBlock = 256;

struct Render {
    std::vector<float> left, right;
};

class EchoPlugin : public ::testing::Test {
protected:
    Lv2Host host { REELMIRAGE_MODULE };

    std::unique_ptr<Lv2Instance> makeInstance(double rate)
    {
        return std::make_unique<Lv2Instance>(host, rate, kBlock);
    }

    // Runs `frames` frames of input through the instance in blocks.
    static Render run(Lv2Instance& instance, const std::vector<float>& input)
    {
        Render out;
        for (size_t start = 0; start < input.size(); start += kBlock) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, input.size() - start));
            std::copy_n(input.begin() + start, n, instance.inL.begin());
            std::copy_n(input.begin() + start, n, instance.inR.begin());
            instance.run(n);
            out.left.insert(out.left.end(), instance.outL.begin(), instance.outL.begin() + n);
            out.right.insert(out.right.end(), instance.outR.begin(), instance.outR.begin() + n);
        }
        return out;
    }

    static std::vector<float> silence(double rate, double seconds)
    {
        return std::vector<float>(static_cast<size_t>(rate * seconds), 0.0f);
    }
};

// FNV-1a over the bit patterns of a render.
uint64_t fingerprint(const std::vector<float>& samples, uint64_t hash = 0xcbf29ce484222325ull)
{
    for (float v : samples) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// Energy of x[from, to).
double energy(const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        e += double(x[i]) * x[i];
    return e;
}

// Index of the largest |x| in [from, to).
size_t peakIndex(const std::vector<float>& x, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best;
}

struct Tap {
    double ms;
    double level; // relative to head 1
};

// Feeds one impulse after the heads have settled and finds the taps in the
// output: with feedback off, dry off and the chorus silent (feedback mode 0),
// the output holds only the heads' echoes.
void expectTaps(Lv2Instance& instance, double rate, const std::vector<Tap>& taps)
{
    instance.controls[kParamDry] = 0.0f;
    instance.controls[kParamFeedback] = 0.0f;
    std::fill(instance.inL.begin(), instance.inL.end(), 0.0f);
    std::fill(instance.inR.begin(), instance.inR.end(), 0.0f);
    // Head glides last at most 1.8 s.
    for (size_t done = 0; done < static_cast<size_t>(rate * 2.5); done += kBlock)
        instance.run(kBlock);

    std::vector<float> input(static_cast<size_t>(rate * 0.8), 0.0f);
    input[0] = 1.0f;
    Render out;
    for (size_t start = 0; start < input.size(); start += kBlock) {
        std::fill(instance.inL.begin(), instance.inL.end(), 0.0f);
        std::fill(instance.inR.begin(), instance.inR.end(), 0.0f);
        if (start == 0)
            instance.inL[0] = instance.inR[0] = 1.0f;
        instance.run(kBlock);
        out.left.insert(out.left.end(), instance.outL.begin(), instance.outL.end());
    }

    const size_t window = static_cast<size_t>(rate * 0.010);
    std::vector<double> energies;
    for (const Tap& tap : taps) {
        const size_t expected = static_cast<size_t>(tap.ms * rate / 1000.0);
        const size_t peak = peakIndex(out.left, expected - window, expected + window);
        EXPECT_NEAR(double(peak), double(expected), rate * 0.002)
            << "tap at " << tap.ms << " ms found at " << peak * 1000.0 / rate << " ms";
        energies.push_back(energy(out.left, peak - window, peak + window));
    }
    for (size_t i = 1; i < taps.size(); ++i)
        EXPECT_NEAR(std::sqrt(energies[i] / energies[0]), taps[i].level, 0.03)
            << "level of the tap at " << taps[i].ms << " ms";

    // Nothing between the taps but the tone filters' ringing: far below them.
    const size_t quietFrom = static_cast<size_t>(rate * 0.160), quietTo = static_cast<size_t>(rate * 0.410);
    EXPECT_LT(energy(out.left, quietFrom, quietTo), energies[0] * 0.01);
}

TEST_F(EchoPlugin, DefaultModeEchoesAtTheHeadTimes)
{
    ASSERT_NE(host.descriptor(), nullptr) << host.loadError();
    for (double rate : { 44100.0, 48000.0 }) {
        SCOPED_TRACE(rate);
        auto instance = makeInstance(rate);
        ASSERT_TRUE(instance->ok());
        // Mode 1: heads 1, 4 and 5 at 122, 428 and 603 ms, levels 1, 0.79, 0.63.
        expectTaps(*instance, rate, { { 122.0, 1.0 }, { 428.0, 0.79 }, { 603.0, 0.63 } });
    }
}

TEST_F(EchoPlugin, WithoutEchoTheOutputIsTheHighPassedDryInput)
{
    const double rate = 48000.0;
    auto instance = makeInstance(rate);
    ASSERT_TRUE(instance->ok());
    instance->controls[kParamEcho] = 0.0f;

    // Let the echo ramp finish its first glide; silence leaves the input
    // high-pass at rest.
    run(*instance, silence(rate, 0.5));

    std::vector<float> input(static_cast<size_t>(rate * 0.5));
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * std::sin(0.05f * float(i)) + (i % 997 == 0 ? 3.0f : 0.0f);
    const Render out = run(*instance, input);

    // The 30 Hz input high-pass, designed and run with the same float steps.
    const float w = (30.0f * 6.28319f) / float(rate);
    const float c = std::max(std::min(1.0f - w, 1.0f), 0.0f);
    const float gain = (c + 1.0f) * 0.5f;
    const float coefficient = c * -1.0f;
    float w1 = 0.0f, u = 0.0f;
    for (size_t i = 0; i < input.size(); ++i) {
        float x = 1.0f < input[i] ? 1.0f : input[i];
        x = x > -1.0f ? x : -1.0f;
        const float section = x - coefficient * w1;
        const float d = section - u;
        w1 = u = section;
        const float expected = (1.0f * (gain * d)) * 1.12f;
        ASSERT_EQ(out.left[i], expected) << "frame " << i;
        ASSERT_EQ(out.right[i], (d * gain) * 1.0f * 1.12f) << "frame " << i;
    }
}

TEST_F(EchoPlugin, SampleRateChangeRebuildsThePatch)
{
    auto instance = makeInstance(48000.0);
    ASSERT_TRUE(instance->ok());
    instance->controls[kParamFeedback] = 0.9f;

    // Build up an echo tail.
    std::vector<float> burst(48000, 0.0f);
    for (size_t i = 2000; i < 4000; ++i)
        burst[i] = (i % 7) / 7.0f - 0.5f;
    Render before = run(*instance, silence(48000.0, 2.0));
    before = run(*instance, burst);
    ASSERT_GT(energy(before.left, 24000, 48000), 1e-3);

    // The same rate is no change: the tail goes on.
    ASSERT_EQ(host.setSampleRate(instance->handle, 48000.0f), 0u);
    Render same = run(*instance, silence(48000.0, 0.2));
    EXPECT_GT(energy(same.left, 0, same.left.size()), 1e-6);

    // A new rate clears every tail...
    ASSERT_EQ(host.setSampleRate(instance->handle, 44100.0f), 0u);
    Render after = run(*instance, silence(44100.0, 1.0));
    EXPECT_EQ(energy(after.left, 0, after.left.size()), 0.0);
    EXPECT_EQ(energy(after.right, 0, after.right.size()), 0.0);

    // ...and the new patch got the current values: mode 1 at the new rate.
    expectTaps(*instance, 44100.0, { { 122.0, 1.0 }, { 428.0, 0.79 }, { 603.0, 0.63 } });
}

TEST_F(EchoPlugin, RefusesARateTheTapeCannotBeAllocatedFor)
{
    ASSERT_NE(host.descriptor(), nullptr);
    EXPECT_EQ(host.instantiate(1.0e12, kBlock), nullptr);

    // A running instance asked for such a rate keeps its running patch: outputs stay finite.
    auto instance = makeInstance(48000.0);
    ASSERT_TRUE(instance->ok());
    host.setSampleRate(instance->handle, 1.0e12f);
    std::vector<float> noise(4096);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = (i % 13) / 13.0f - 0.5f;
    const Render out = run(*instance, noise);
    for (float v : out.left)
        ASSERT_TRUE(std::isfinite(v));
}

#if defined(__SSE2__) || defined(__aarch64__)
// The processor's floating-point control: the MXCSR on x86, the FPCR on
// 64-bit Arm.
uint64_t floatingPointControl()
{
#if defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    return fpcr;
#else
    return _mm_getcsr();
#endif
}

// A decaying tail: at 8 kHz with half feedback, a burst, then 45 s of the
// silence after it, fingerprinted from the burst's left output on, a second
// at a time, left then right.
constexpr double kTailRate = 8000.0;
constexpr int kTailSeconds = 45;
constexpr uint64_t kTailFingerprint = 0xafe0db9686ca35b3ull;

std::vector<float> tailBurst()
{
    std::vector<float> burst(800, 0.0f);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = ((i * 7919) % 101) / 101.0f - 0.5f;
    return burst;
}

// Decaying tails would otherwise crawl through denormal numbers: inside run
// they are flushed to zero, and the caller's floating-point state comes back
// unchanged.  The tail falls through the smallest normal floats to silence
// within 40 s; where it crosses them the flush decides the bits, the same on
// every processor.
TEST_F(EchoPlugin, DenormalsAreFlushedOnlyInsideRun)
{
    auto instance = makeInstance(kTailRate);
    ASSERT_TRUE(instance->ok());
    instance->controls[kParamFeedback] = 0.5f;
    const Render start = run(*instance, tailBurst());

    const uint64_t callerState = floatingPointControl();
    size_t subnormal = 0;
    float smallest = 1.0f;
    uint64_t hash = fingerprint(start.left);
    Render tail;
    for (int second = 0; second < kTailSeconds; ++second) {
        tail = run(*instance, silence(kTailRate, 1.0));
        for (const std::vector<float>* channel : { &tail.left, &tail.right }) {
            for (float v : *channel) {
                subnormal += std::fpclassify(v) == FP_SUBNORMAL;
                if (v != 0.0f)
                    smallest = std::min(smallest, std::fabs(v));
            }
            hash = fingerprint(*channel, hash);
        }
        ASSERT_EQ(floatingPointControl(), callerState);
    }
    EXPECT_EQ(subnormal, 0u);
    EXPECT_LT(smallest, 1.0e-37f) << "the tail never came near the denormal range";
    EXPECT_TRUE(std::all_of(tail.left.begin(), tail.left.end(), [](float v) { return v == 0.0f; }))
        << "the tail has not died away";
    EXPECT_EQ(hash, kTailFingerprint);
}

void setFloatingPointControl(uint64_t state)
{
#if defined(__aarch64__)
    asm volatile("msr fpcr, %0" : : "r"(state));
#else
    _mm_setcsr(static_cast<unsigned>(state));
#endif
}

// A host may flush denormals itself, wholly or in part: the tail sounds the
// same, and the host's state is what it was after every run.
TEST_F(EchoPlugin, TheTailIsTheSameWhateverTheHostFlushes)
{
#if defined(__aarch64__)
    constexpr uint64_t kFlushBits = uint64_t(1) << 24; // FZ
    const uint64_t flushBits[] = { 0, kFlushBits };
#else
    constexpr uint64_t kFlushBits = 0x8040; // FTZ and DAZ
    const uint64_t flushBits[] = { 0, 0x8000, 0x0040, kFlushBits };
#endif
    const uint64_t original = floatingPointControl();
    for (uint64_t bits : flushBits) {
        const uint64_t callerState = (original & ~kFlushBits) | bits;
        auto instance = makeInstance(kTailRate);
        ASSERT_TRUE(instance->ok());
        instance->controls[kParamFeedback] = 0.5f;
        const std::vector<float> burst = tailBurst(); // before the caller's state is set
        setFloatingPointControl(callerState);
        uint64_t hash = fingerprint(run(*instance, burst).left);
        EXPECT_EQ(floatingPointControl(), callerState) << "caller's flush bits " << bits;
        for (int second = 0; second < kTailSeconds; ++second) {
            const Render tail = run(*instance, silence(kTailRate, 1.0));
            hash = fingerprint(tail.right, fingerprint(tail.left, hash));
        }
        EXPECT_EQ(floatingPointControl(), callerState) << "caller's flush bits " << bits;
        setFloatingPointControl(original);
        EXPECT_EQ(hash, kTailFingerprint) << "caller's flush bits " << bits;
    }
}
#endif

// Every run, the first one included, stays off the heap, takes no lock and
// makes no system call, through preset, mode and varispeed changes.
TEST_F(EchoPlugin, RunIsRealTimeSafeFromTheFirstBlock)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator and seccomp guards are unavailable under sanitizers";
    auto instance = makeInstance(48000.0);
    ASSERT_TRUE(instance->ok());
    for (size_t i = 0; i < kBlock; ++i)
        instance->inL[i] = instance->inR[i] = (i % 31) / 31.0f - 0.5f;

    auto automate = [&instance](int block) {
        instance->controls[kParamTapeheadMode] = float(block % 16);
        instance->controls[kParamFeedbackMode] = float(block % 3);
        instance->controls[kParamVarispeed] = (block % 10) / 10.0f;
        instance->controls[kParamVarispeedEnable] = float((block / 7) % 2);
        instance->controls[kParamFeedback] = (block % 5) / 5.0f;
        instance->controls[kParamEcho] = (block % 4) / 4.0f;
    };

    const rtguard::ChildResult result = rtguard::runWithoutSystemCalls([&] {
        for (int block = 0; block < 400; ++block) {
            automate(block);
            instance->run(kBlock);
        }
    });
    EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);

    rtguard::HeapCallCounter counter;
    for (int block = 0; block < 400; ++block) {
        automate(block);
        instance->run(block % 2 ? kBlock : 17);
    }
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);
}

} // namespace

namespace {

// A render that walks through every preset, feedback mode, varispeed and
// wow and flutter, with odd block sizes, at two sample rates.
uint64_t referenceScenarioFingerprint(Lv2Host& host, double rate)
{
    Lv2Instance instance(host, rate, 512);
    if (!instance.ok())
        return 0;
    uint32_t noise = 0x2545F491u;
    uint64_t hash = 0xcbf29ce484222325ull;
    const uint32_t sizes[] = { 512, 1, 77, 256, 300, 13 };
    for (int block = 0; block < 900; ++block) {
        const uint32_t n = sizes[block % 6];
        for (uint32_t i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const float x = (block % 40 < 6) ? float(noise >> 8) / 8388608.0f - 1.0f : 0.0f;
            instance.inL[i] = x;
            instance.inR[i] = 0.5f * x;
        }
        if (block % 50 == 0) {
            const int step = block / 50;
            instance.controls[kParamTapeheadMode] = float(step % 16);
            instance.controls[kParamFeedbackMode] = float(step % 3);
            instance.controls[kParamFeedback] = 0.3f + 0.04f * float(step % 17);
            instance.controls[kParamVarispeed] = float(step % 5) / 4.0f;
            instance.controls[kParamVarispeedEnable] = float((step / 3) % 2);
            instance.controls[kParamEcho] = 0.25f + 0.05f * float(step % 10);
        }
        instance.run(n);
        hash = fingerprint(std::vector<float>(instance.outL.begin(), instance.outL.begin() + n), hash);
        hash = fingerprint(std::vector<float>(instance.outR.begin(), instance.outR.begin() + n), hash);
    }
    return hash;
}

} // namespace

// The per-frame arithmetic is fixed bit for bit.  These fingerprints were
// recorded from the implementation that the behaviour tests above verify;
// any change to the chain's order of operations, groupings or fused
// multiply-adds, or to the control graph's values and times, changes them.
// A faster implementation must reproduce them exactly.
TEST_F(EchoPlugin, OutputIsBitForBitTheReferenceRender)
{
    ASSERT_NE(host.descriptor(), nullptr);
    EXPECT_EQ(referenceScenarioFingerprint(host, 48000.0), 0x41faeceffe674d61ull);
    EXPECT_EQ(referenceScenarioFingerprint(host, 44100.0), 0x65c871b8427d2dcbull);
}
