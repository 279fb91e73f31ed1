// The signal chain's sections on their own: each section's response
// against its formula worked out directly in double precision, its designs
// at the limits, and the state init leaves it in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "PatchTestSupport.h"
#include "patch/sections/BandPassSection.h"
#include "patch/sections/DelayRead.h"
#include "patch/sections/HighPassSection.h"
#include "patch/sections/LowPassSection.h"
#include "patch/sections/SpeedLine.h"

namespace {

constexpr double kTwoPi = 6.28319; // the designs' value

// Deterministic noise in -1 ... 1.
std::vector<float> noise(size_t n, uint32_t seed = 12345)
{
    std::vector<float> v(n);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

double clamp01(double x)
{
    return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

// Largest difference between the two responses.
double largestError(const std::vector<float>& got, const std::vector<double>& want)
{
    double e = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
        e = std::max(e, std::fabs(got[i] - want[i]));
    return e;
}

HighPassSection highPass(float hz, float sampleRate)
{
    HighPassSection s;
    s.init(hz);
    s.sampleRate = sampleRate;
    s.design(hz);
    return s;
}

LowPassSection lowPass(float hz, float sampleRate)
{
    LowPassSection s;
    s.init(hz);
    s.radiansPerSample = LowPassSection::radiansAt(sampleRate);
    s.design(hz);
    return s;
}

} // namespace

// ================================================================ high-pass

TEST(HighPassSection, FollowsItsDifferenceEquation)
{
    // y = ((1 + c) / 2) (x - x1) + c y1, c = 1 - 2 pi max(f, 1) / sr in 0 ... 1.
    const struct {
        float hz, sampleRate;
    } cases[] = { { 30, 48000 }, { 400, 48000 }, { 5000, 44100 }, { 0, 48000 }, { 20000, 48000 } };
    const std::vector<float> x = noise(4000);
    for (const auto& k : cases) {
        HighPassSection s = highPass(k.hz, k.sampleRate);
        const double c = clamp01(1.0 - kTwoPi * std::max(1.0, double(k.hz)) / k.sampleRate);
        std::vector<float> got;
        std::vector<double> want;
        double x1 = 0.0, y1 = 0.0;
        for (const float xi : x) {
            got.push_back(s.process(xi) * s.gain.value);
            y1 = (1.0 + c) / 2.0 * (xi - x1) + c * y1;
            x1 = xi;
            want.push_back(y1);
        }
        EXPECT_LT(largestError(got, want), 1e-4) << k.hz << " Hz at " << k.sampleRate;
    }
}

TEST(HighPassSection, BlocksDirectCurrentAndPassesNyquist)
{
    HighPassSection s = highPass(30, 48000);
    float dc = 0.0f, nyquist = 0.0f;
    for (int i = 0; i < 48000; ++i)
        dc = s.process(1.0f) * s.gain.value;
    s = highPass(30, 48000);
    for (int i = 0; i < 48000; ++i)
        nyquist = s.process(i % 2 == 0 ? 1.0f : -1.0f) * s.gain.value;
    EXPECT_NEAR(dc, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(nyquist), 1.0f, 1e-5f);
}

TEST(HighPassSection, BeforeStartupTheDesignPassesTheInput)
{
    // A sample rate of 0 gives w = 0, so c = 1: gain 1, and the pole and the
    // unit delay cancel (up to the rounding of the pole's running sum).
    HighPassSection s = highPass(400, 0.0f);
    EXPECT_EQ(s.gain.value, 1.0f);
    EXPECT_EQ(s.coefficient.value, -1.0f);
    for (const float x : noise(64))
        ASSERT_NEAR(s.process(x) * s.gain.value, x, 1e-5f);
}

TEST(HighPassSection, InitClearsTheHistoryAndTheDesign)
{
    const std::vector<float> x = noise(256);
    HighPassSection used = highPass(400, 48000);
    for (const float xi : x)
        used.process(xi);
    used.init(400);
    EXPECT_EQ(used.coefficient.value, 0.0f);
    EXPECT_EQ(used.gain.value, 0.0f);
    used.sampleRate = 48000;
    used.design(400);

    HighPassSection fresh = highPass(400, 48000);
    for (const float xi : x)
        ASSERT_EQ(patchtest::bitsOf(used.process(xi)), patchtest::bitsOf(fresh.process(xi)));
}

// ================================================================ low-pass

TEST(LowPassSection, FollowsItsDifferenceEquation)
{
    // y = k x + (1 - k) y1, k = 2 pi f / sr in 0 ... 1.
    const struct {
        float hz, sampleRate;
    } cases[] = { { 100, 48000 }, { 3000, 48000 }, { 10000, 44100 }, { 30000, 48000 }, { -5, 48000 } };
    const std::vector<float> x = noise(4000, 99);
    for (const auto& k : cases) {
        LowPassSection s = lowPass(k.hz, k.sampleRate);
        const double g = clamp01(k.hz * (kTwoPi / k.sampleRate));
        std::vector<float> got;
        std::vector<double> want;
        double y1 = 0.0;
        for (const float xi : x) {
            got.push_back(s.process(xi, s.gain.value));
            y1 = g * xi + (1.0 - g) * y1;
            want.push_back(y1);
        }
        EXPECT_LT(largestError(got, want), 1e-4) << k.hz << " Hz at " << k.sampleRate;
    }
}

TEST(LowPassSection, LimitsOfTheDesign)
{
    // Above sr / 2 pi the section passes its input exactly.
    LowPassSection open = lowPass(30000, 48000);
    for (const float x : noise(64))
        ASSERT_EQ(open.process(x, open.gain.value), x);

    // At 0 Hz, and at any frequency before start-up (2 pi / 0 counts as 0),
    // it takes nothing in and stays silent.
    EXPECT_EQ(LowPassSection::radiansAt(0.0f), 0.0f);
    for (LowPassSection closed : { lowPass(0, 48000), lowPass(3000, 0.0f) }) {
        EXPECT_EQ(closed.gain.value, 0.0f);
        for (const float x : noise(64))
            ASSERT_EQ(closed.process(x, closed.gain.value), 0.0f);
    }

    // Unity gain at DC.
    LowPassSection s = lowPass(1000, 48000);
    float y = 0.0f;
    for (int i = 0; i < 4800; ++i)
        y = s.process(1.0f, s.gain.value);
    EXPECT_NEAR(y, 1.0f, 1e-5f);
}

// ================================================================ mid band-pass

namespace {

BandPassSection bandPass(float hz, float q, float sampleRate)
{
    BandPassSection s;
    s.init(hz, q);
    s.sampleRate = sampleRate;
    s.setQ(q);
    s.design(hz);
    return s;
}

// Steady-state peak of the section's response to a sine of hz.
float sineResponse(BandPassSection s, float hz, float sampleRate)
{
    float peak = 0.0f;
    for (int i = 0; i < 24000; ++i) {
        const float y = s.process(static_cast<float>(std::sin(kTwoPi * hz * i / sampleRate)));
        if (i >= 12000)
            peak = std::max(peak, std::fabs(y));
    }
    return peak;
}

} // namespace

TEST(BandPassSection, FollowsTheResonatorEquation)
{
    // y = b0 x + 2 r cos(w) y1 - r^2 y2, w = 2 pi f / sr,
    // m = min(w / max(Q, 0.001), 1), r = 1 - m, b0 = 2 m (m + r w).
    const struct {
        float hz, q, sampleRate;
    } cases[] = { { 1000, 1, 48000 }, { 1000, 20, 48000 }, { 5000, 0.5f, 44100 }, { 22050, 1, 48000 },
        { 1000, 0, 48000 } };
    const std::vector<float> x = noise(4000, 7);
    for (const auto& k : cases) {
        BandPassSection s = bandPass(k.hz, k.q, k.sampleRate);
        const double w = k.hz * kTwoPi / k.sampleRate;
        const double m = std::min(w / std::max(double(k.q), 0.001), 1.0);
        const double r = 1.0 - m;
        const double b0 = 2.0 * m * (m + r * w);
        std::vector<float> got;
        std::vector<double> want;
        double y1 = 0.0, y2 = 0.0;
        for (const float xi : x) {
            got.push_back(s.process(xi));
            const double y = b0 * xi + 2.0 * r * std::cos(w) * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            want.push_back(y);
        }
        EXPECT_LT(largestError(got, want), 1e-3) << k.hz << " Hz, Q " << k.q;
    }
}

TEST(BandPassSection, PeaksAtItsCentreFrequency)
{
    const BandPassSection s = bandPass(1000, 20, 48000);
    const float centre = sineResponse(s, 1000, 48000);
    EXPECT_GT(centre, 3.0f * sineResponse(s, 500, 48000));
    EXPECT_GT(centre, 3.0f * sineResponse(s, 2000, 48000));
}

TEST(BandPassSection, BeforeStartupItIsSilentAndFinite)
{
    // Sample rate and Q divisor 0: w = 0 and m = 0 (divisions by 0 give 0),
    // so b0 = 0 and the resonator never starts.
    BandPassSection s;
    s.init(22050, 1);
    s.design(22050);
    EXPECT_EQ(s.filter.b0, 0.0f);
    for (const float x : noise(256))
        ASSERT_EQ(s.process(x), 0.0f);
}

// ================================================================ delay read

namespace {

// An 8-sample table holding 100 ... 107 and, in its guard, a copy of
// sample 0; one sample per ms.
class DelayReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(table.create(8), 0u);
        for (uint32_t i = 0; i < 8; ++i)
            table.buffer[i] = 100.0f + static_cast<float>(i);
        table.buffer[8] = table.buffer[0];
        read.init(&table);
        read.setUp(table, 1000.0f);
    }
    void TearDown() override { table.destroy(); }

    Table table;
    DelayRead read;
};

} // namespace

TEST_F(DelayReads, InterpolatesBehindTheHeadAndAcrossTheWrap)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        uint32_t head;
        float ms, expected;
    } cases[] = {
        { 5, 0, 104 }, // the sample written last
        { 5, 2, 102 },
        { 5, 1.25f, 102.75f },
        { 8, 0, 107 }, // the writer at the end of the table
        { 1, 2, 106 }, // behind index 0: from the end
        { 0, 0.5f, 106.5f },
        { 1, 0.5f, 103.5f }, // between the last sample and the guard
        { 5, 100, 105 }, // at most size - 1 behind: the oldest sample
        { 5, inf, 105 },
        { 5, std::nanf(""), 105 }, // a NaN delay reads the oldest sample too
        { 5, -3, 104 }, // no delay below 0
        { 5, -inf, 104 },
    };
    for (const auto& k : cases) {
        table.head = k.head;
        EXPECT_EQ(read.read(k.ms), k.expected) << "head " << k.head << ", " << k.ms << " ms";
    }
}

TEST_F(DelayReads, ScalesFollowTheTableAndTheRate)
{
    read.setUp(table, 44100.0f);
    EXPECT_EQ(read.wrapLength.value, 8.0f);
    EXPECT_EQ(read.maximumDelay.value, 7.0f);
    EXPECT_EQ(read.samplesPerMs.value, 44.1f);
    // 0.1 ms is 4.41 samples: 0.59 of the way from sample 0 to sample 1.
    table.head = 6;
    EXPECT_NEAR(read.read(0.1f), 100.59f, 1e-4f);
}

// ================================================================ speed line

namespace {

// A line set up at 48 kHz with the patch's 20 ms grain; the patch is only
// the context its tick timer belongs to.
struct SpeedLineAt48k {
    patchtest::PatchPtr context = patchtest::makePatch();
    SpeedLine line;

    SpeedLineAt48k()
    {
        line.init(context.get(), 20.0f);
        line.setUp(48000.0f, 20.0f);
    }

    // Checks until one finishes (at most limit), with the values emitted.
    std::vector<float> checksUntilDone(int limit = 100)
    {
        std::vector<float> values;
        bool finished = false;
        while (!finished && static_cast<int>(values.size()) < limit)
            values.push_back(line.check(&finished));
        return values;
    }
};

} // namespace

TEST(SpeedLine, GlidesInGrainSizedStepsAndEndsOnTheTarget)
{
    SpeedLineAt48k s;
    s.line.start(1.0f, 500.0f);
    const std::vector<float> values = s.checksUntilDone();
    ASSERT_EQ(values.size(), 26u); // at once, then 25 ticks of 20 ms
    float expected = 0.0f;
    for (size_t k = 0; k + 1 < values.size(); ++k) {
        EXPECT_EQ(values[k], expected) << k;
        expected += 0.04f;
    }
    EXPECT_EQ(values.back(), 1.0f);
    EXPECT_EQ(s.line.step, 0.0f);
}

TEST(SpeedLine, ShortGlidesAndRestarts)
{
    // Shorter than a grain: the current value, then the target.
    SpeedLineAt48k shortGlide;
    shortGlide.line.start(0.5f, 10.0f);
    EXPECT_EQ(shortGlide.checksUntilDone(), (std::vector<float> { 0.0f, 0.5f }));

    // No time: the target at once (the step's division by 0 gives 0).
    SpeedLineAt48k jump;
    jump.line.start(0.75f, 0.0f);
    EXPECT_EQ(jump.checksUntilDone(), (std::vector<float> { 0.75f }));

    // Before start-up R is 0 whatever the time: the target at once.
    SpeedLineAt48k early;
    early.line.init(early.context.get(), 20.0f);
    early.line.start(0.25f, 500.0f);
    EXPECT_EQ(early.checksUntilDone(), (std::vector<float> { 0.25f }));

    // A new glide starts from the value the old one would have emitted next.
    SpeedLineAt48k restart;
    restart.line.start(1.0f, 500.0f);
    bool finished = false;
    for (int k = 0; k < 10; ++k)
        restart.line.check(&finished);
    const float next = restart.line.current;
    restart.line.start(0.0f, 500.0f);
    const std::vector<float> values = restart.checksUntilDone();
    ASSERT_EQ(values.size(), 26u);
    EXPECT_EQ(values.front(), next);
    EXPECT_EQ(values[1], next + (0.0f - next) / 25.0f);
    EXPECT_EQ(values.back(), 0.0f);
}

TEST(SpeedLine, TickDelayIsOneGrainAndAtLeastOneSample)
{
    const struct {
        float sampleRate;
        uint32_t samples;
    } cases[] = { { 48000, 960 }, { 44100, 882 }, { 22050, 441 }, { 10, 1 } };
    SpeedLineAt48k s;
    for (const auto& k : cases) {
        s.line.setTickDelay(k.sampleRate, 20.0f);
        EXPECT_EQ(s.line.tickTimer.delay, k.samples) << k.sampleRate;
    }
}
