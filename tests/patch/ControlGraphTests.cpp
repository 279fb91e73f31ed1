// The control graph: presets, feedback modes, speed line and varispeed gate,
// wow and flutter, the feedback compressor and the filter designs.
#include <cmath>

#include "PatchTestSupport.h"

using namespace patchtest;

namespace {

// A patch with the defaults applied and its heads settled.
PatchPtr settledPatch()
{
    PatchPtr p = makePatch();
    postDefaults(p.get());
    run(p.get(), msToFrames(2000));
    return p;
}

struct HeadLevels {
    float output[6]; // h1 ... h6
    float feedback[6]; // f1 ... f6
};

HeadLevels levelsOf(Patch_Reelmirage* p)
{
    Patch_ReelmirageProbe probe(p);
    HeadLevels l {};
    for (int h = 1; h <= 6; ++h) {
        l.output[h - 1] = rampOutput(probe.headOutputRamp(h));
        l.feedback[h - 1] = rampOutput(probe.headFeedbackRamp(h));
    }
    return l;
}

uint32_t incrementFor(float hz)
{
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(hz) * (4294967296.0 / 48000.0)));
}

} // namespace

TEST(TapePresets, SlotsReachHeadsToneAndModulation)
{
    struct Case {
        const char* what;
        int mode;
        HeadLevels levels;
        float headTime[6]; // heads 1 ... 6, speed factor 1
        bool wowAndFlutter;
        float hp1, lp1;
    };
    const Case cases[] = {
        { "mode 4: only head 5 sounds, only head 3 feeds back", 4,
            { { 0, 0, 0, 0, 1, 0 }, { 0, 0, 1, 0, 0, 0 } }, { 122, 280, 360, 428, 603, 122 }, false, 70,
            1000 },
        { "mode 15 lies beyond the host range", 15,
            { { 0, 0, 0.5f, 0.5f, 0.5f, 1 }, { 0, 0, 0, 0, 1, 0.316f } }, { 70, 140, 210, 280, 350, 420 },
            true, 200, 1300 },
        { "mode 6", 6, { { 0.7f, 0.7f, 0.5f, 1, 0, 0 }, { 0, 0, 0, 1, 0, 0 } },
            { 100, 200, 280, 355, 355, 355 }, false, 2, 1100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PatchPtr p = settledPatch();
        Patch_ReelmirageProbe probe(p.get());
        post(p.get(), "tapehead_mode", static_cast<float>(c.mode));
        run(p.get(), 1, 1);
        const HeadLevels l = levelsOf(p.get());
        for (int h = 0; h < 6; ++h) {
            EXPECT_EQ(l.output[h], c.levels.output[h]) << "h" << h + 1;
            EXPECT_EQ(l.feedback[h], c.levels.feedback[h]) << "f" << h + 1;
            EXPECT_EQ(probe.headDelayRamp(h + 1).t, c.headTime[h]) << "head" << h + 1;
        }
        EXPECT_EQ(probe.flutterDepth(), c.wowAndFlutter ? 0.01f : 0.0f);

        // The tone filters take the preset's frequencies.
        PatchPtr reference = makePatch();
        post(reference.get(), "hp1", c.hp1);
        post(reference.get(), "lp1", c.lp1);
        run(reference.get(), 1, 1);
        Patch_ReelmirageProbe ref(reference.get());
        EXPECT_EQ(probe.toneHighPassCoefficient(0), ref.toneHighPassCoefficient(0));
        EXPECT_EQ(probe.toneLowPassGain(0), ref.toneLowPassGain(0));

        // Head 1 glides over 600 ms, head 6 over 1800 ms.
        run(p.get(), msToFrames(600) + 1);
        EXPECT_EQ(rampOutput(probe.headDelayRamp(1)), c.headTime[0]);
        EXPECT_GT(probe.headDelayRamp(6).n, 0);
    }
}

TEST(TapePresets, OnlyExactPresetNumbersSelect)
{
    PatchPtr p = settledPatch();
    Patch_ReelmirageProbe probe(p.get());
    const HeadLevels before = levelsOf(p.get());
    for (float v : { 3.5f, 16.0f, -0.0f, -1.0f, std::nanf("") }) {
        post(p.get(), "tapehead_mode", v);
        run(p.get(), 1, 1);
        const HeadLevels after = levelsOf(p.get());
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << v;
        EXPECT_EQ(probe.headDelayRamp(1).n, -1) << v; // no new glide
    }

    // A leading "symbol" selector is skipped.
    p->postFormatted(hashSymbol("tapehead_mode"), 0.0, "sf", "symbol", 4.0);
    run(p.get(), 1, 1);
    EXPECT_EQ(levelsOf(p.get()).output[4], 1.0f);
    EXPECT_EQ(levelsOf(p.get()).output[0], 0.0f);
}

TEST(FeedbackModes, GlideDirectAndDrivenFeedbackAndSetTheChorus)
{
    struct Case {
        float value;
        float direct, driven, chorus;
    };
    PatchPtr p = settledPatch();
    Patch_ReelmirageProbe probe(p.get());
    const size_t glide = msToFrames(100);
    for (const Case& c : { Case { 2, 0, 1, 1 }, Case { 1.5f, 0, 1, 1 }, Case { 1, 1, 0, 1 },
             Case { 0, 1, 0, 0 }, Case { -0.0f, 1, 0, 0 }, Case { 2, 0, 1, 1 } }) {
        SCOPED_TRACE(c.value);
        const float startDirect = rampOutput(probe.directFeedbackRamp());
        post(p.get(), "fdbck_mode", c.value);
        run(p.get(), glide / 2, 1);
        EXPECT_EQ(probe.chorusSendGain(0), c.chorus);
        EXPECT_EQ(probe.chorusSendGain(1), c.chorus);
        EXPECT_NEAR(rampOutput(probe.directFeedbackRamp()), (startDirect + c.direct) / 2, 1e-3);
        run(p.get(), glide / 2);
        EXPECT_NEAR(rampOutput(probe.directFeedbackRamp()), c.direct, 1e-4); // 100 ms, up to rounding
        run(p.get(), 1, 1);
        EXPECT_EQ(rampOutput(probe.directFeedbackRamp()), c.direct);
        EXPECT_EQ(rampOutput(probe.drivenFeedbackRamp()), c.driven);
    }
}

TEST(Varispeed, SpeedLineGlidesInTwentyFiveStepsOverHalfASecond)
{
    PatchPtr p = settledPatch();
    Patch_ReelmirageProbe probe(p.get());
    post(p.get(), "varispeed", 0);
    run(p.get(), msToFrames(600));
    post(p.get(), "varispeed_enable", 1); // the last speed, 2.0, reaches the heads
    run(p.get(), 1, 1);
    ASSERT_EQ(probe.headDelayRamp(1).t, 244.0f);

    post(p.get(), "varispeed", 1);
    const uint32_t start = p->blockStartTime();
    std::vector<std::pair<uint32_t, float>> changes; // (frame, head 1 target)
    float target = probe.headDelayRamp(1).t;
    for (size_t i = 0; i < msToFrames(560); ++i) {
        run(p.get(), 1, 1);
        if (probe.headDelayRamp(1).t != target) {
            target = probe.headDelayRamp(1).t;
            changes.emplace_back(p->blockStartTime() - 1 - start, target);
        }
    }
    ASSERT_EQ(changes.size(), 25u);
    // The line steps by a running sum of (1 - 0) / 25 every 20 ms and ends
    // on exactly 1, which the speed mapping turns into 0.5.
    float u = 0.0f;
    for (size_t k = 0; k < changes.size(); ++k) {
        u = k + 1 < changes.size() ? u + 0.04f : 1.0f;
        const float speed = static_cast<float>(2.0 - static_cast<double>(u) * 1.5);
        EXPECT_EQ(changes[k].first, 960u * (k + 1)) << k;
        EXPECT_EQ(changes[k].second, 122.0f * speed) << k;
    }
    EXPECT_EQ(changes.back().second, 61.0f);
}

TEST(Varispeed, GateStartsWithoutASpeedAndItsMultiplierAtZero)
{
    PatchPtr p = makePatch();
    Patch_ReelmirageProbe probe(p.get());
    post(p.get(), "tapehead_mode", 1); // head times with speed factor 0
    run(p.get(), 64);
    EXPECT_EQ(probe.headDelayRamp(1).t, 0.0f);

    // No speed was ever computed: the gate passes only "floatatom".
    post(p.get(), "varispeed_enable", 1);
    run(p.get(), 64);
    EXPECT_EQ(probe.headDelayRamp(1).t, 0.0f);

    // A speed through the open gate meets the multiplier's initial 0.
    post(p.get(), "varispeed", 0.5f);
    run(p.get(), msToFrames(600));
    EXPECT_EQ(probe.headDelayRamp(1).t, 0.0f);

    // 0 closes the gate and sends factor 1; the multiplier keeps 1.
    post(p.get(), "varispeed_enable", 0);
    run(p.get(), 64);
    EXPECT_EQ(probe.headDelayRamp(1).t, 122.0f);
    EXPECT_EQ(probe.headDelayRamp(5).t, 603.0f);
    post(p.get(), "varispeed_enable", -0.0f); // not +0.0: opens and re-sends 1.25
    run(p.get(), 64);
    EXPECT_EQ(probe.headDelayRamp(1).t, 122.0f * 1.25f);

    // On a fresh patch, enabling before any speed leaves set times alone.
    PatchPtr q = makePatch();
    Patch_ReelmirageProbe qprobe(q.get());
    post(q.get(), "tapehead_mode", 1);
    post(q.get(), "varispeed_enable", 0);
    post(q.get(), "varispeed_enable", 1);
    run(q.get(), 64);
    EXPECT_EQ(qprobe.headDelayRamp(1).t, 122.0f);
}

TEST(WowAndFlutter, SwitchSelectsOneOfTwoLists)
{
    struct Case {
        float value;
        float wowHz, wowMs, flutterHz, flutterMs;
    };
    PatchPtr p = makePatch();
    Patch_ReelmirageProbe probe(p.get());
    run(p.get(), 1, 1);
    EXPECT_EQ(probe.wowOscillator().increment, 0u); // still until switched
    for (const Case& c : { Case { 1, 2, 0.2f, 22, 0.01f }, Case { 0, 0.2f, 0.2f, 22, 0 },
             Case { 1, 2, 0.2f, 22, 0.01f }, Case { 2, 0.2f, 0.2f, 22, 0 } }) {
        SCOPED_TRACE(c.value);
        post(p.get(), "wnf", c.value);
        run(p.get(), 1, 1);
        EXPECT_EQ(probe.wowOscillator().increment, incrementFor(c.wowHz));
        EXPECT_EQ(probe.flutterOscillator().increment, incrementFor(c.flutterHz));
        EXPECT_EQ(probe.wowDepth(), c.wowMs);
        EXPECT_EQ(probe.flutterDepth(), c.flutterMs);
    }
}

TEST(FeedbackCompressor, ReducesLevelsAboveThresholdByTheRatio)
{
    PatchPtr p = makePatch();
    Patch_ReelmirageProbe probe(p.get());
    run(p.get(), 1, 1);
    // Start-up leaves the gain gliding to 1 over 40 ms.
    EXPECT_EQ(probe.compressorGainRamp().t, 1.0f);
    EXPECT_GT(probe.compressorGainRamp().n, 1900);

    struct Case {
        float level;
        float gain;
    };
    // Threshold 74 dB, ratio 21: 80 dB comes out at 74 + 6 / 21.
    for (const Case& c :
        { Case { 80, 0.5183f }, Case { 60, 1 }, Case { 74, 1 }, Case { 100, 0.0578f }, Case { -5, 1 } }) {
        SCOPED_TRACE(c.level);
        probe.reportFeedbackLevel(c.level);
        EXPECT_NEAR(probe.compressorGainRamp().t, c.gain, c.gain * 5e-3);
        EXPECT_EQ(probe.compressorGainRamp().n, 1920); // 40 ms
    }
}

TEST(FilterDesigns, CoefficientsFromFrequencyAndSampleRate)
{
    PatchPtr p = makePatch(48000);
    Patch_ReelmirageProbe probe(p.get());
    // Posted before the first block: applied after start-up has stored the
    // sample-rate terms.
    post(p.get(), "hp2", 100);
    run(p.get(), 1, 1);
    const float c100 = 1.0f - (100.0f * 6.28319f) / 48000.0f;
    EXPECT_EQ(probe.toneHighPassCoefficient(1), -c100);
    EXPECT_EQ(probe.toneHighPassGain(1), (c100 + 1.0f) * 0.5f);

    // 0 Hz is designed as 1 Hz.
    post(p.get(), "hp1", 0);
    run(p.get(), 1, 1);
    const float c1 = 1.0f - 6.28319f / 48000.0f;
    EXPECT_EQ(probe.toneHighPassCoefficient(0), -c1);
    EXPECT_EQ(probe.toneHighPassGain(0), (c1 + 1.0f) * 0.5f);

    // Above the limit the low-pass passes its input.
    post(p.get(), "lp1", 30000);
    post(p.get(), "lp2", 1000);
    run(p.get(), 1, 1);
    EXPECT_EQ(probe.toneLowPassGain(0), 1.0f);
    EXPECT_EQ(probe.toneLowPassCoefficient(0), 0.0f);
    const float k = 1000.0f * (6.28319f / 48000.0f);
    EXPECT_EQ(probe.toneLowPassGain(1), k);
    EXPECT_EQ(probe.toneLowPassCoefficient(1), k - 1.0f);

    // Q 0 counts as 0.001: m = 1, r = 0.
    post(p.get(), "mq", 0);
    post(p.get(), "mf", 1000);
    run(p.get(), 1, 1);
    EXPECT_EQ(probe.midBandPass().a1, 0.0f);
    EXPECT_EQ(probe.midBandPass().a2, 0.0f);
    EXPECT_EQ(probe.midBandPass().b0, 2.0f);
    EXPECT_EQ(probe.midBandPass().b1 + probe.midBandPass().b2, 0.0f);

    // A new Q re-designs with the stored frequency: r = 1 - w / 20.
    post(p.get(), "mq", 20);
    run(p.get(), 1, 1);
    const float w = (1000.0f * 6.28319f) / 48000.0f;
    const float r = 1.0f - w / 20.0f;
    EXPECT_FLOAT_EQ(probe.midBandPass().a2, r * r);
    EXPECT_FLOAT_EQ(probe.midBandPass().a1, -2.0f * r * std::cos(w));
    EXPECT_GT(probe.midBandPass().b0, 0.0f);

    post(p.get(), "mg", 2.4f);
    run(p.get(), 1, 1);
    EXPECT_EQ(probe.midBandPassGain(), 2.4f);
}
