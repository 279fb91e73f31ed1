// The per-frame signal chain, checked from the outputs and the tape.
#include <algorithm>
#include <cmath>
#include <limits>

#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

const uint32_t kTapeHash = hashSymbol("del-1001-delayA");

// First-order 30 Hz high-pass as the input sections compute it at 48 kHz.
struct ReferenceHighPass {
    float c = 1.0f - (30.0f * 6.28319f) / 48000.0f;
    float gain = (c + 1.0f) * 0.5f;
    float coefficient = c * -1.0f;
    float w1 = 0.0f;

    float operator()(float x)
    {
        const float w = x - w1 * coefficient;
        const float d = w - w1;
        w1 = w;
        return d;
    }
};

float peakOf(const std::vector<float>& v, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to && i < v.size(); ++i)
        peak = std::max(peak, std::fabs(v[i]));
    return peak;
}

} // namespace

TEST(SignalChain, InputsAreClampedBeforeTheHighPass)
{
    // Twin patches; one gets the raw samples, the other what they must be
    // clamped to.  A NaN becomes -1.
    const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> raw[]
        = { { nan, -1 }, { 3, 1 }, { -7, -1 }, { inf, 1 }, { -inf, -1 }, { 1, 1 } };

    PatchPtr a = makePatch(), b = makePatch();
    postDefaults(a.get());
    postDefaults(b.get());
    const size_t n = msToFrames(300);
    Stereo in(n), clamped(n);
    for (size_t i = 0; i < n; ++i) {
        const auto& l = raw[(i / 7) % 6];
        const auto& r = raw[(i / 5 + 3) % 6];
        const bool special = i % 3 == 0;
        in.left[i] = special ? l.first : 0.2f;
        in.right[i] = special ? r.first : -0.2f;
        clamped.left[i] = special ? l.second : 0.2f;
        clamped.right[i] = special ? r.second : -0.2f;
    }
    const Stereo outA = render(a.get(), in);
    const Stereo outB = render(b.get(), clamped);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(bitsOf(outA.left[i]), bitsOf(outB.left[i])) << i;
        ASSERT_EQ(bitsOf(outA.right[i]), bitsOf(outB.right[i])) << i;
        ASSERT_TRUE(std::isfinite(outA.left[i])) << i;
    }
}

TEST(SignalChain, WithoutEchoTheOutputsAreTheHighPassedDryInputs)
{
    PatchPtr p = makePatch();
    postDefaults(p.get());
    post(p.get(), "echo", 0);
    const size_t n = msToFrames(600);
    Stereo in(n);
    for (size_t i = 0; i < n; ++i) {
        in.left[i] = i < n / 2 ? 0.5f : 0.3f * std::sin(0.01f * static_cast<float>(i));
        in.right[i] = i < n / 2 ? -0.25f : 0.7f * std::sin(0.003f * static_cast<float>(i));
    }
    const Stereo out = render(p.get(), in, 100);

    ReferenceHighPass left, right;
    for (size_t i = 0; i < n; ++i) {
        const float a = left.gain * left(in.left[i]);
        const float b = right(in.right[i]) * right.gain;
        // The echo glided away within 20 ms; the chorus tables are clear
        // once they have wrapped.
        if (i < msToFrames(60))
            continue;
        ASSERT_EQ(out.left[i], fmaf(a, 1.12f, 0.0f)) << i;
        ASSERT_EQ(out.right[i], fmaf(b, 1.12f, 0.0f)) << i;
    }
    // A constant input decays away through the 30 Hz high-pass.
    EXPECT_LT(std::fabs(out.left[n / 2 - 1]), 1e-6f);
    EXPECT_GT(std::fabs(out.left[0]), 0.5f);
}

TEST(SignalChain, HeadDelayCountsFromTheSampleJustRecorded)
{
    // One head, no tone shaping yet (the start-up designs pass nearly
    // everything), no chorus, no dry signal: the echo of an impulse (below
    // the record limit) appears one sample after it (the input bus) plus
    // the head's delay, scaled only by the three high-passes on its way.
    struct Case {
        float ms;
        size_t offset;
    };
    for (const Case& c : { Case { 0, 1 }, Case { 1, 49 }, Case { 2.5f, 121 } }) {
        SCOPED_TRACE(c.ms);
        PatchPtr p = makePatch();
        post(p.get(), "varispeed_enable", 0); // speed factor 1
        post(p.get(), "head1", c.ms);
        post(p.get(), "h1", 1);
        post(p.get(), "echo", 1);
        post(p.get(), "chrs", 0);
        run(p.get(), msToFrames(700));

        Stereo in(400);
        in.left[10] = 0.5f;
        const Stereo out = render(p.get(), in);
        const size_t onset = 10 + c.offset;
        EXPECT_LT(peakOf(out.left, 0, onset), 0.005f);
        EXPECT_GT(out.left[onset], 0.49f);
        EXPECT_LT(out.left[onset], 0.5f);
        EXPECT_EQ(out.left[onset], out.right[onset]); // the echo is mono without chorus
    }
}

TEST(SignalChain, FeedbackAndEchoAreLimitedToNinetyPercent)
{
    PatchPtr p = makePatch();
    postDefaults(p.get());
    post(p.get(), "dry", 0);
    post(p.get(), "echo", 1);
    post(p.get(), "feedback", 1);
    post(p.get(), "fdbck_mode", 2); // driven feedback, chorus on
    post(p.get(), "chrs", 0); // ... but no chorus in the outputs
    for (const char* h : { "h1", "h2", "h3", "h4", "h5", "h6", "f1", "f2", "f3", "f4", "f5", "f6" })
        post(p.get(), h, 40);
    const size_t n = msToFrames(1500);
    Stereo in(n);
    for (size_t i = 0; i < n; ++i)
        in.left[i] = in.right[i] = std::sin(0.07f * static_cast<float>(i));
    const Stereo out = render(p.get(), in, 256);

    // The record low-pass passes 10 kHz at 48 kHz unchanged (gain 1), so the
    // tape holds the limited record signal itself.
    const Table* tape = p->findTable(kTapeHash);
    float tapePeak = 0.0f;
    for (uint32_t i = 0; i < tape->head; ++i)
        tapePeak = std::max(tapePeak, std::fabs(tape->buffer[i]));
    EXPECT_EQ(tapePeak, 0.9f);
    EXPECT_EQ(peakOf(out.left, 0, n), 0.9f);
    EXPECT_EQ(peakOf(out.right, 0, n), 0.9f);

    // A NaN in the feedback becomes the upper limit before the record low-pass.
    post(p.get(), "f1", std::nanf(""));
    const Stereo after = run(p.get(), 1000);
    EXPECT_EQ(tape->buffer[tape->head - 1], 0.9f);
    EXPECT_EQ(tape->buffer[tape->head - 500], 0.9f);
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_TRUE(std::isfinite(after.left[i]) && std::isfinite(after.right[i])) << i;
}

TEST(SignalChain, DefaultPresetEchoesAnImpulseAtItsHeadTimes)
{
    // Twins with the host defaults (tape preset 1: heads 1, 4 and 5 at 122,
    // 428 and 603 ms with levels 1, 0.79 and 0.63); the second has no echo,
    // so the difference of the outputs is the echo alone.
    PatchPtr p = makePatch(), dry = makePatch();
    postDefaults(p.get());
    postDefaults(dry.get());
    post(dry.get(), "echo", 0);
    run(p.get(), msToFrames(2000)); // heads glide up to 1.8 s
    run(dry.get(), msToFrames(2000));

    const size_t t0 = 100, n = msToFrames(700);
    Stereo in(n);
    in.left[t0] = in.right[t0] = 1.0f;
    const Stereo wet = render(p.get(), in);
    const Stereo ref = render(dry.get(), in);
    std::vector<float> echo(n);
    for (size_t i = 0; i < n; ++i)
        echo[i] = wet.left[i] - ref.left[i];

    struct Head {
        double ms;
        float level;
    };
    const Head heads[] = { { 122, 1.0f }, { 428, 0.79f }, { 603, 0.63f } };
    float peaks[3];
    size_t previousEnd = t0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(heads[k].ms);
        // Wow moves the heads by up to 0.2 ms (10 samples).
        const size_t expected = t0 + 1 + msToFrames(heads[k].ms);
        EXPECT_LT(peakOf(echo, previousEnd, expected - 12), 1e-4f) << "silence before the echo";
        peaks[k] = peakOf(echo, expected - 12, expected + msToFrames(30));
        ASSERT_GT(peaks[k], 0.01f);
        size_t onset = expected - 12;
        while (std::fabs(echo[onset]) < 0.05f * peaks[k])
            ++onset;
        EXPECT_NEAR(static_cast<double>(onset), static_cast<double>(expected), 11.0);
        previousEnd = expected + msToFrames(40);
    }
    EXPECT_NEAR(peaks[1] / peaks[0], 0.79, 0.015);
    EXPECT_NEAR(peaks[2] / peaks[0], 0.63, 0.015);
    // Mode 0 sends nothing to the chorus: the echo is the same on both sides.
    for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(wet.right[i] - ref.right[i], echo[i], 1e-6f) << i;
}
