// The sample clock through the wrap of its 32-bit time stamps.
//
// Time stamps are absolute sample times modulo 2^32 (a day at 48 kHz).  The
// patch's timers re-schedule themselves forever, so every long-running
// instance crosses the wrap; startClockAt lets a test start just below it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ChildRun.h"
#include "PatchTestSupport.h"

namespace {

using patchtest::makePatch;
using patchtest::PatchPtr;
using patchtest::post;
using patchtest::postDefaults;

constexpr uint32_t belowWrap(uint32_t samples)
{
    return static_cast<uint32_t>(0x100000000ull - samples);
}

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

size_t frames(double seconds)
{
    return static_cast<size_t>(seconds * kRate);
}

struct Automation {
    double seconds;
    const char* receiver;
    float value;
};

// Noise bursts at 0, 2 and 6 s; varispeed glides and a feedback-mode change
// around 1.5 s; the tape writer wraps at 5 s.
const Automation kScript[] = {
    { 1.20, "varispeed_enable", 1.0f },
    { 1.20, "varispeed", 1.0f },
    { 1.45, "fdbck_mode", 2.0f },
    { 1.60, "varispeed", 0.2f },
    { 3.00, "tapehead_mode", 7.0f },
};

float burst(size_t frame)
{
    const double t = frame / kRate;
    if (!((t < 0.2) || (t >= 2.0 && t < 2.2) || (t >= 6.0 && t < 6.1)))
        return 0.0f;
    uint32_t x = static_cast<uint32_t>(frame) * 2654435761u;
    x ^= x >> 15;
    return static_cast<float>(x & 0xFFFF) / 65536.0f - 0.5f;
}

// Runs the script from the patch's current clock into outL; progress counts
// the frames done.
void runScript(Patch_Reelmirage* patch, size_t total, float* outL, uint64_t* progress)
{
    postDefaults(patch);
    std::vector<float> inL(kBlock), inR(kBlock), outR(kBlock);
    size_t next = 0;
    for (size_t done = 0; done < total; done += kBlock) {
        for (; next < sizeof kScript / sizeof kScript[0] && frames(kScript[next].seconds) <= done; ++next)
            post(patch, kScript[next].receiver, kScript[next].value);
        const int n = static_cast<int>(std::min<size_t>(kBlock, total - done));
        for (int i = 0; i < n; ++i)
            inL[i] = inR[i] = burst(done + i);
        const float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL + done, outR.data() };
        patch->processBlock(in, out, n);
        *progress = done + n;
    }
}

// Nothing in the patch depends on the absolute time: started just below the
// wrap it must produce, bit for bit, what it produces started at 0.  The
// wrap falls 1.5 s in, inside a block, while head glides, the speed line, a
// feedback-mode glide and all three tables' timers are running.  The
// wrapping run goes in a child process, so that a timer caught in a loop at
// the wrap fails the test instead of hanging it.
TEST(ClockWrap, EchoPatchRunsThroughTheWrapAsItRunsFromZero)
{
    const size_t total = frames(8.0);
    const uint32_t beforeWrap = static_cast<uint32_t>(frames(1.5)) + 100;

    PatchPtr reference = makePatch(kRate);
    PatchPtr wrapping = makePatch(kRate);
    ASSERT_TRUE(reference && wrapping);
    wrapping->startClockAt(belowWrap(beforeWrap));

    std::vector<float> expected(total);
    uint64_t referenceProgress = 0;
    runScript(reference.get(), total, expected.data(), &referenceProgress);

    // The comparison means something only if the echo is alive after the
    // tape writer's wrap at 5 s: the 6 s burst comes back from the heads.
    double late = 0.0;
    for (size_t i = frames(6.3); i < total; ++i)
        late += double(expected[i]) * expected[i];
    ASSERT_GT(late, 1e-4);

    childrun::SharedArray<float> actual(total);
    childrun::SharedArray<uint64_t> progress(1);
    ASSERT_TRUE(actual.ok() && progress.ok());
    const childrun::Outcome outcome
        = childrun::runInChild(120.0, [&] { runScript(wrapping.get(), total, actual.data(), &progress[0]); });
    const double atMs = (static_cast<double>(progress[0]) - beforeWrap) / kRate * 1000.0;
    ASSERT_EQ(outcome, childrun::Outcome::Finished)
        << childrun::toString(outcome) << " in the block after frame " << progress[0] << " (" << atMs
        << " ms from the wrap)";

    size_t firstDifference = total;
    for (size_t i = 0; i < total && firstDifference == total; ++i) {
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) != 0)
            firstDifference = i;
    }
    EXPECT_EQ(firstDifference, total)
        << "outputs part at frame " << firstDifference << " ("
        << (static_cast<double>(firstDifference) - beforeWrap) / kRate * 1000.0
        << " ms from the wrap): " << expected[firstDifference] << " vs " << actual[firstDifference];
}

} // namespace
