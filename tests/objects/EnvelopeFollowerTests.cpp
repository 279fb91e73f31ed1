// EnvelopeFollower: window, period, the four-lane power sum, the level
// formula and the reports through the schedule queue.
#include <cmath>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ObjectTestSupport.h"
#include "objects/EnvelopeFollower.h"

namespace {

// Feeds samples to an envelope follower through a test context and checks its window, its power
// sum, its level formula and the messages it emits. A report goes from process() into the
// context's schedule queue and reaches recordEmission when a later frame delivers it, so out()
// lists reports in delivery order. The tests that process samples must call init() first, since
// the fixture only declares the follower. Expected floats are mostly compared bit for bit, so they
// repeat the follower's operations in the same order.
class Follower : public ObjectTest {
protected:
    void TearDown() override
    {
        // Some tests never initialise this follower and one has already destroyed it, so destroy()
        // must accept both states.
        follower.destroy();
        ObjectTest::TearDown();
    }

    // Runs frames, feeding input(frame) to the follower, then one more frame
    // without input, which delivers a report made in the last one.
    void feed(int frames, const std::function<float(uint32_t)>& input, int blockSize = 64)
    {
        context.onFrame = [&](uint32_t t) { follower.process(&context, input(t), recordEmission); };
        context.run(frames, blockSize);
        // The callback refers to input, which may be a temporary of the caller, so it must not
        // outlive this call. Clearing it also keeps the extra frame from feeding a sample.
        context.onFrame = nullptr;
        context.run(1);
    }

    TestContext context;
    EnvelopeFollower follower;
};

TEST_F(Follower, WindowAndPeriodLimits)
{
    // A window below 1 becomes 1, and the period is held between 1 and the window size: 256 with
    // 512 gives 256, and 256 with 0 gives 1.
    const struct {
        int32_t w, p;
        int32_t windowSize, period;
    } cases[] = {
        { 256, 512, 256, 256 },
        { 256, 64, 256, 64 },
        { 256, 0, 256, 1 },
        { 1, 5, 1, 1 },
        { 0, 0, 1, 1 },
        { -3, 9, 1, 1 },
    };
    for (const auto& c : cases) {
        // init() returns the bytes it allocated, 12 per window sample: 3072 for a window of 256.
        EXPECT_EQ(follower.init(c.w, c.p), 12u * static_cast<uint32_t>(c.windowSize));
        EXPECT_EQ(follower.windowSize, c.windowSize);
        EXPECT_EQ(follower.period, c.period);
        follower.destroy();
    }
}

TEST_F(Follower, WindowIsANormalisedRaisedCosine)
{
    ASSERT_EQ(follower.init(5, 5), 60u);
    float raw[5];
    float sum = 0.0f;
    for (int i = 0; i < 5; ++i) {
        // The product is rounded to float before the division by 4, the window size minus one.
        // Another order could change the last bit and fail the exact comparison.
        const float a = static_cast<float>(i * 6.283185307179586);
        raw[i] = (1.0f - cosf(opaque(a / 4.0f))) * 0.5f;
        sum += raw[i];
    }
    const float scale = 1.0f / sum;
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(sameFloat(follower.window[i], raw[i] * scale)) << i;
    EXPECT_EQ(follower.window[0], 0.0f);
    EXPECT_EQ(follower.window[2], 0.5f); // the raw weights 0, .5, 1, .5, 0 sum to 2
}

TEST_F(Follower, PowerSumsInFourLanesThenTheRest)
{
    ASSERT_NE(follower.init(11, 11), 0u);
    // Neighbouring floats near 1e8 are 8 apart, so adding in index order loses the 0.5 of p[1]
    // beside p[0], while in the lanes it only meets small values.
    const float w[11] = { 1e8f, 1.0f, -1e8f, 3.0f, 0.7f, 1e-3f, 5.0f, 1.1f, 0.3f, 1e7f, -1e7f };
    const float b[11] = { 1.0f, 0.5f, 1.0f, 0.25f, 0.3f, 7.0f, 2.0f, 0.9f, 0.1f, 1.0f, 1.0f };
    for (int i = 0; i < 11; ++i) {
        follower.window[i] = w[i];
        follower.buffer[i] = b[i];
    }
    float p[11];
    for (int i = 0; i < 11; ++i)
        p[i] = w[i] * b[i];
    // Eleven samples make two full rounds of four, and the last three are added one by one
    // afterwards.
    const float lane0 = p[0] + p[4], lane1 = p[1] + p[5], lane2 = p[2] + p[6], lane3 = p[3] + p[7];
    // Float addition is not associative, so the odd lanes must be paired first, then the even
    // ones, to match power() exactly.
    float expected = (lane1 + lane3) + (lane0 + lane2);
    expected += p[8];
    expected += p[9];
    expected += p[10];

    float inOrder = 0.0f;
    for (float x : p)
        inOrder += x;
    ASSERT_FALSE(sameFloat(expected, inOrder)) << "the data does not tell the orders apart";
    EXPECT_TRUE(sameFloat(follower.power(), expected));
}

TEST_F(Follower, LevelFormula)
{
    // The factor is about 10 / ln(10), so a power of 0.01 is -20 dB and gives a level of about 80.
    // Zero and NaN must give 0 too.
    const struct {
        float power, level;
    } cases[] = {
        { 1.0f, 100.0f },
        { 0.01f, logf(opaque(0.01f)) * 4.3429446f + 100.0f },
        { 1e-12f, 0.0f }, // -20 dB is limited to 0
        { 0.0f, 0.0f },
        { std::nanf(""), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameFloat(EnvelopeFollower::levelOf(c.power), c.level)) << c.power;
}

TEST_F(Follower, SilenceReportsZeroEveryPeriod)
{
    ASSERT_EQ(follower.init(256, 512), 3072u);
    feed(1024, [](uint32_t) { return 0.0f; });
    ASSERT_EQ(out().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(out()[i].isSingleFloat(0.0f));
        // The window fills at frame 255 + 256 i; the report (stamped with the
        // block start + 1) is delivered before the next frame.
        EXPECT_EQ(out()[i].frameTime, 256u * (i + 1));
        // The first report is made at frame 255, in the block that starts at 192, so its stamp is
        // 193 = 256 - 64 + 1.
        EXPECT_EQ(out()[i].timestamp, 256u * (i + 1) - 64u + 1u);
    }
}

TEST_F(Follower, ConstantOneReportsOneHundred)
{
    ASSERT_EQ(follower.init(256, 512), 3072u);
    feed(800, [](uint32_t) { return 1.0f; });
    // Windows fill at frames 255, 511 and 767; the last 32 samples do not complete another.
    ASSERT_EQ(out().size(), 3u);
    for (const Emission& e : out())
        EXPECT_NEAR(e.floatAt(0), 100.0f, 1e-4f);
}

TEST_F(Follower, ReportsSlideByThePeriod)
{
    // Window 4, period 2: reports cover samples 0-3, 2-5, 4-7.
    ASSERT_NE(follower.init(4, 2), 0u);
    const float in[8] = { 0.5f, -1.0f, 0.25f, 2.0f, -0.75f, 0.1f, 1.5f, -0.3f };
    // The extra frame in feed() has no callback, so in[8] is never read.
    feed(
        8, [&](uint32_t t) { return in[t]; }, 8);
    ASSERT_EQ(out().size(), 3u);
    const float* w = follower.window;
    for (int r = 0; r < 3; ++r) {
        float sq[4];
        for (int i = 0; i < 4; ++i)
            sq[i] = in[2 * r + i] * in[2 * r + i];
        const float power = (w[1] * sq[1] + w[3] * sq[3]) + (w[0] * sq[0] + w[2] * sq[2]);
        EXPECT_TRUE(sameFloat(out()[r].floatAt(0), logf(opaque(power)) * 4.3429446f + 100.0f)) << r;
        // The windows fill at frames 3, 5 and 7 and the reports arrive one frame later, the last
        // one in the extra frame of feed().
        EXPECT_EQ(out()[r].frameTime, static_cast<uint32_t>(4 + 2 * r));
    }
}

TEST_F(Follower, WindowOfOneReportsEveryFrame)
{
    ASSERT_EQ(follower.init(1, 1), 12u);
    feed(3, [](uint32_t) { return 0.1f; });
    ASSERT_EQ(out().size(), 3u);
    // The square is not weighted, so a window of one must hold the weight 1. The cosine formula
    // would divide by zero at this size.
    const float level = logf(opaque(0.1f * 0.1f)) * 4.3429446f + 100.0f;
    for (const Emission& e : out())
        EXPECT_TRUE(e.isSingleFloat(level));
}

TEST_F(Follower, FailedAllocationLeavesItInert)
{
#ifdef REELMIRAGE_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime cannot run under an address-space limit";
#else
    // In a child whose address space cannot grow by the 12 MB asked for.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit limit {};
        getrlimit(RLIMIT_AS, &limit);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        // The child may grow by 4 MB beyond its present size, too little for the 12 * 2^20 bytes
        // init() needs.
        limit.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
        // Status 3 tells a failed setup from a wrong result, which is 1. _exit skips the exit
        // handlers and stream buffers inherited from the parent.
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        EnvelopeFollower f;
        const uint32_t bytes = f.init(1 << 20, 1);
        f.process(nullptr, 1.0f, nullptr); // inert: touches neither context nor sender
        f.destroy();
        _exit(bytes == 0 && f.buffer == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal, for example on a null access in process(), fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
