// The vector frame loop against the portable one: the same input, the same
// parameter changes at the same frames, the same bits out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "LaneWidths.h"
#include "PatchTestSupport.h"
#include "objects/SignalLanes.h"

using namespace patchtest;

namespace {

// Deterministic noise in [-0.5, 0.5).
struct Noise {
    uint32_t state = 0x2545f491u;
    uint32_t nextBits()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    float next() { return static_cast<float>(nextBits() >> 8) / 16777216.0f - 0.5f; }
};

// A parameter change posted before block `block`.
struct Change {
    int block;
    const char* receiver;
    float value;
};

// Noise with a few hostile samples: out of range, NaN, infinities, tiny
// values, and stretches of silence so that tails and ramps run out.
Stereo hostileInput(size_t frames)
{
    Stereo in(frames);
    Noise noise;
    for (size_t i = 0; i < frames; ++i) {
        const bool silent = (i / 20000) % 3 == 2;
        in.left[i] = silent ? 0.0f : noise.next();
        in.right[i] = silent ? 0.0f : noise.next() * 2.0f;
        switch (noise.nextBits() % 4000) {
        case 0:
            in.left[i] = std::numeric_limits<float>::quiet_NaN();
            break;
        case 1:
            in.right[i] = 3.0f;
            break;
        case 2:
            in.left[i] = -std::numeric_limits<float>::infinity();
            break;
        case 3:
            in.right[i] = 1.0e-39f;
            break;
        default:
            break;
        }
    }
    return in;
}

// Renders input through a fresh patch with the given loop, posting the
// changes and cycling through the block sizes.  When inPlace, the output
// overwrites the input buffers.
Stereo renderWith(bool vector, double sampleRate, const Stereo& input, const std::vector<Change>& changes,
    const std::vector<int>& blockSizes, bool inPlace)
{
    PatchPtr p = makePatch(sampleRate);
    EXPECT_NE(nullptr, p);
    if (p == nullptr)
        return Stereo();
    EXPECT_EQ(vector, p->useVectorFrames(vector));
    postDefaults(p.get());

    Stereo out(input.size());
    Stereo work = input;
    size_t next = 0;
    int block = 0;
    for (size_t done = 0; done < input.size(); ++block) {
        for (const Change& c : changes) {
            if (c.block == block)
                post(p.get(), c.receiver, c.value);
        }
        const int n = static_cast<int>(std::min<size_t>(
            static_cast<size_t>(blockSizes[next++ % blockSizes.size()]), input.size() - done));
        const float* in[2] = { work.left.data() + done, work.right.data() + done };
        float* o[2] = { out.left.data() + done, out.right.data() + done };
        if (inPlace) {
            o[0] = work.left.data() + done;
            o[1] = work.right.data() + done;
        }
        EXPECT_EQ(n, p->processBlock(in, o, n));
        done += static_cast<size_t>(n);
    }
    return inPlace ? work : out;
}

// The first frame where the two renders differ in their bits, or -1.
long firstDifference(const Stereo& a, const Stereo& b)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (bitsOf(a.left[i]) != bitsOf(b.left[i]) || bitsOf(a.right[i]) != bitsOf(b.right[i]))
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace

TEST(VectorFrames, ComputeTheSameBitsAsThePortableLoop)
{
    {
        PatchPtr probe = makePatch();
        ASSERT_NE(nullptr, probe);
        if (!probe->useVectorFrames(true))
            GTEST_SKIP() << "this processor has no vector frame loop (AVX2 and FMA)";
    }

    // Every preset, the three feedback modes at full feedback (the
    // compressor follows the level reports), varispeed glides with and
    // without the enable, and level changes while ramps run.
    std::vector<Change> changes;
    int block = 3;
    for (int preset = 0; preset <= 14; ++preset) {
        changes.push_back({ block, "tapehead_mode", static_cast<float>(preset) });
        changes.push_back({ block + 1, "fdbck_mode", static_cast<float>(preset % 3) });
        changes.push_back({ block + 2, "feedback", preset % 2 == 0 ? 1.0f : 0.35f });
        changes.push_back({ block + 3, "varispeed_enable", preset % 4 < 2 ? 1.0f : 0.0f });
        changes.push_back({ block + 5, "varispeed", static_cast<float>(preset % 5) / 4.0f });
        changes.push_back({ block + 9, "echo", preset % 3 == 0 ? 0.0f : 0.8f });
        changes.push_back({ block + 10, "dry", preset % 2 == 0 ? 0.25f : 1.0f });
        block += 40;
    }
    const std::vector<int> blockSizes = { 256, 1, 7, 64, 333, 1024, 2, 128 };

    struct Case {
        double sampleRate;
        bool inPlace;
    };
    for (const Case c : { Case { 48000.0, false }, Case { 44100.0, true }, Case { 8000.0, false } }) {
        SCOPED_TRACE(c.sampleRate);
        const Stereo input = hostileInput(static_cast<size_t>(block) * 220);
        const Stereo portable = renderWith(false, c.sampleRate, input, changes, blockSizes, false);
        const Stereo vector = renderWith(true, c.sampleRate, input, changes, blockSizes, c.inPlace);
        ASSERT_EQ(input.size(), vector.size());
        EXPECT_EQ(-1, firstDifference(portable, vector));

        // The render is not trivially silent: the echo sounds.
        double energy = 0.0;
        for (size_t i = 0; i < vector.size(); ++i) {
            if (std::isfinite(vector.left[i]))
                energy += static_cast<double>(vector.left[i]) * vector.left[i];
        }
        EXPECT_GT(energy, 1.0);
    }
}

TEST(VectorFrames, LeaveThePatchStateAsThePortableLoopDoes)
{
    PatchPtr vector = makePatch();
    PatchPtr portable = makePatch();
    ASSERT_NE(nullptr, vector);
    ASSERT_NE(nullptr, portable);
    if (!vector->useVectorFrames(true))
        GTEST_SKIP() << "this processor has no vector frame loop (AVX2 and FMA)";
    portable->useVectorFrames(false);

    // Ramps caught mid-glide, oscillators mid-cycle, the follower mid-window.
    for (Patch_Reelmirage* p : { vector.get(), portable.get() }) {
        postDefaults(p);
        post(p, "varispeed_enable", 1.0f);
        post(p, "fdbck_mode", 2.0f);
        Noise noise;
        Stereo in(3001);
        for (size_t i = 0; i < in.size(); ++i)
            in.left[i] = in.right[i] = noise.next();
        render(p, in, 97);
        post(p, "varispeed", 0.9f);
        post(p, "tapehead_mode", 7.0f);
        render(p, in, 211);
    }

    Patch_ReelmirageProbe v(vector.get());
    Patch_ReelmirageProbe s(portable.get());
    for (int head = 1; head <= 6; ++head) {
        SCOPED_TRACE(head);
        for (const auto ramp : { &Patch_ReelmirageProbe::headDelayRamp,
                 &Patch_ReelmirageProbe::headOutputRamp, &Patch_ReelmirageProbe::headFeedbackRamp }) {
            const LineRamp& a = (v.*ramp)(head);
            const LineRamp& b = (s.*ramp)(head);
            EXPECT_EQ(a.n, b.n);
            EXPECT_EQ(bitsOf(a.x), bitsOf(b.x));
            EXPECT_EQ(bitsOf(a.t), bitsOf(b.t));
        }
    }
    EXPECT_EQ(v.wowOscillator().phase, s.wowOscillator().phase);
    EXPECT_EQ(v.flutterOscillator().phase, s.flutterOscillator().phase);
    EXPECT_NE(0u, v.wowOscillator().phase);
    EXPECT_EQ(bitsOf(v.compressorGainRamp().x), bitsOf(s.compressorGainRamp().x));
    EXPECT_EQ(bitsOf(v.midBandPass().y1), bitsOf(s.midBandPass().y1));
    EXPECT_EQ(v.scheduledCount(), s.scheduledCount());

    // And from here on both compute the same frames.
    Stereo in(5000, 0.25f, -0.125f);
    EXPECT_EQ(-1, firstDifference(render(vector.get(), in, 300), render(portable.get(), in, 300)));
}

// The compressor ramp runs inside the recurrence loop while it moves
// through a whole chunk.  The follower starts a new ramp before the old one
// ends, so a count that went astray would not show in the output: compare
// the ramp itself after every block, over block sizes on both sides of a
// chunk, through noise and then silence.
TEST(VectorFrames, CompressorRampStepsAsThePortableOneDoes)
{
    PatchPtr vector = makePatch();
    PatchPtr portable = makePatch();
    ASSERT_NE(nullptr, vector);
    ASSERT_NE(nullptr, portable);
    if (!vector->useVectorFrames(true))
        GTEST_SKIP() << "this processor has no vector frame loop (AVX2 and FMA)";
    portable->useVectorFrames(false);
    for (Patch_Reelmirage* p : { vector.get(), portable.get() }) {
        postDefaults(p);
        post(p, "fdbck_mode", 2.0f);
    }

    Noise noise;
    Stereo block(200);
    Patch_ReelmirageProbe v(vector.get());
    Patch_ReelmirageProbe s(portable.get());
    const int sizes[] = { 64, 200, 16, 130, 63 };
    int moving = 0;
    for (int b = 0; b < 1000; ++b) {
        const int n = sizes[b % 5];
        const bool silent = b >= 300;
        for (int i = 0; i < n; ++i)
            block.left[i] = block.right[i] = silent ? 0.0f : noise.next();
        Stereo out(n);
        for (Patch_Reelmirage* p : { vector.get(), portable.get() }) {
            const float* in[2] = { block.left.data(), block.right.data() };
            float* o[2] = { out.left.data(), out.right.data() };
            p->processBlock(in, o, n);
        }
        const LineRamp& a = v.compressorGainRamp();
        const LineRamp& c = s.compressorGainRamp();
        ASSERT_EQ(c.n, a.n) << "block " << b;
        ASSERT_EQ(bitsOf(c.x), bitsOf(a.x)) << "block " << b;
        moving += c.n >= 0 ? 1 : 0;
    }
    // The ramp moved in most blocks.
    EXPECT_GT(moving, 600);
}

TEST(VectorFrames, RunThroughTheWrapOfTheSampleClock)
{
    PatchPtr vector = makePatch();
    PatchPtr portable = makePatch();
    ASSERT_NE(nullptr, vector);
    ASSERT_NE(nullptr, portable);
    if (!vector->useVectorFrames(true))
        GTEST_SKIP() << "this processor has no vector frame loop (AVX2 and FMA)";
    portable->useVectorFrames(false);

    // Segments end at the next due message: their lengths come from time
    // stamp differences, which must survive the wrap.
    Noise noise;
    Stereo in(48000);
    for (size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = noise.next();
    Stereo out[2];
    int k = 0;
    for (Patch_Reelmirage* p : { vector.get(), portable.get() }) {
        p->startClockAt(0xFFFFFFFFu - 20000u);
        postDefaults(p);
        post(p, "varispeed_enable", 1.0f);
        post(p, "feedback", 1.0f);
        out[k++] = render(p, in, 250);
    }
    EXPECT_LT(vector->blockStartTime(), 48000u); // the clock has wrapped
    EXPECT_EQ(-1, firstDifference(out[0], out[1]));
}

namespace {

// The lane widths this processor and build have: 8 and 16 on x86-64
// (AVX2, AVX-512), 4 on aarch64 (NEON).
std::vector<int> laneWidths()
{
    std::vector<int> widths;
    PatchPtr probe = makePatch();
    if (probe == nullptr)
        return widths;
    for (int width : { 4, 8, 16 }) {
        if (probe->useVectorLanes(width))
            widths.push_back(width);
    }
    return widths;
}

// renderWith for the vector loop with lanes of the given width (0: the
// portable loop).
Stereo renderLanes(int width, double sampleRate, const Stereo& input, const std::vector<Change>& changes,
    const std::vector<int>& blockSizes, bool inPlace, uint32_t clockStart = 0)
{
    PatchPtr p = makePatch(sampleRate);
    EXPECT_NE(nullptr, p);
    if (p == nullptr)
        return Stereo();
    if (width == 0) {
        p->useVectorFrames(false);
    } else {
        EXPECT_TRUE(p->useVectorFrames(true));
        EXPECT_TRUE(p->useVectorLanes(width));
    }
    EXPECT_EQ(width, p->vectorLaneWidth());
    if (clockStart != 0)
        p->startClockAt(clockStart);
    postDefaults(p.get());

    Stereo out(input.size());
    Stereo work = input;
    size_t next = 0;
    int block = 0;
    for (size_t done = 0; done < input.size(); ++block) {
        for (const Change& c : changes) {
            if (c.block == block)
                post(p.get(), c.receiver, c.value);
        }
        const int n = static_cast<int>(std::min<size_t>(
            static_cast<size_t>(blockSizes[next++ % blockSizes.size()]), input.size() - done));
        const float* in[2] = { work.left.data() + done, work.right.data() + done };
        float* o[2] = { out.left.data() + done, out.right.data() + done };
        if (inPlace) {
            o[0] = work.left.data() + done;
            o[1] = work.right.data() + done;
        }
        EXPECT_EQ(n, p->processBlock(in, o, n));
        done += static_cast<size_t>(n);
    }
    return inPlace ? work : out;
}

} // namespace

TEST(VectorFrames, ANewPatchRunsTheWidestLanesThereAre)
{
    const std::vector<int> widths = laneWidths();
#if defined(__aarch64__)
    // Advanced SIMD is part of every aarch64 processor: never the portable loop.
    EXPECT_EQ(std::vector<int> { 4 }, widths);
#endif
    PatchPtr p = makePatch();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(widths.empty() ? 0 : widths.back(), p->vectorLaneWidth());
    EXPECT_EQ(!widths.empty(), p->useVectorFrames(true));
    EXPECT_EQ(widths.empty() ? 0 : widths.back(), p->vectorLaneWidth());
    EXPECT_FALSE(p->useVectorFrames(false));
    EXPECT_EQ(0, p->vectorLaneWidth());
}

// The widths are checked against the portable loop where this processor
// runs them; a width built but not run here is reported as a skip, so that
// a run on a processor without AVX-512 says so instead of passing quietly.
TEST(VectorFrames, EveryBuiltWidthRunsHere)
{
    std::vector<int> builtWidths;
    for (const BuiltLanes& lanes : builtLanes())
        builtWidths.push_back(lanes.width);
#if REELMIRAGE_LANES_X86
    EXPECT_EQ((std::vector<int> { 8, 16 }), builtWidths);
#elif REELMIRAGE_LANES_NEON
    EXPECT_EQ(std::vector<int> { 4 }, builtWidths);
#else
    EXPECT_TRUE(builtWidths.empty());
#endif
    // Only built widths are ever chosen, and each as the width asked for.
    for (int width = 0; width <= 32; ++width) {
        SCOPED_TRACE(width);
        if (const VectorLanePasses* passes = vectorLanePasses(width)) {
            EXPECT_NE(nullptr, vectorLaneSet(width));
            EXPECT_EQ(width, passes->width);
        }
    }

    std::string notRun;
    for (const BuiltLanes& lanes : builtLanes()) {
        if (!lanes.runs) {
            notRun += notRun.empty() ? "" : "; ";
            notRun += std::to_string(lanes.width) + " lanes (" + lanes.set
                + ") built but not run: this processor does not have " + lanes.set;
        }
    }
    if (!notRun.empty())
        GTEST_SKIP() << notRun;
}

TEST(VectorFrames, EveryLaneWidthComputesThePortableBits)
{
    const std::vector<int> widths = laneWidths();
    if (widths.empty())
        GTEST_SKIP() << "this processor has no vector frame loop";

    // Every preset (15 is reachable only through the receiver), each
    // feedback mode with each varispeed setting, wow and flutter on and
    // off, chorus sends off and on, heads at 0 ms (they read what the same
    // chunk records) and level changes while the ramps run.
    std::vector<Change> changes;
    int block = 2;
    for (int preset = 0; preset <= 15; ++preset) {
        changes.push_back({ block, "tapehead_mode", static_cast<float>(preset) });
        changes.push_back({ block + 1, "fdbck_mode", static_cast<float>(preset % 3) });
        changes.push_back({ block + 2, "feedback", preset % 2 == 0 ? 1.0f : 0.4f });
        changes.push_back({ block + 3, "varispeed_enable", (preset / 3) % 2 == 0 ? 1.0f : 0.0f });
        changes.push_back({ block + 4, "varispeed", static_cast<float>(preset % 5) / 4.0f });
        changes.push_back({ block + 6, "wnf", preset % 4 == 1 ? 0.0f : 1.0f });
        changes.push_back({ block + 7, "chrs", preset % 5 == 2 ? 0.0f : 1.0f });
        if (preset == 9) {
            // Heads 1 and 2 glide (over their 600 and 800 ms) to 0 and 0.5
            // ms, then stay there until the next preset.
            changes.push_back({ block + 8, "head1", 0.0f });
            changes.push_back({ block + 8, "head2", 0.5f });
            block += 120;
        }
        changes.push_back({ block + 9, "echo", preset % 3 == 0 ? 0.0f : 0.9f });
        changes.push_back({ block + 10, "dry", preset % 2 == 0 ? 0.3f : 1.0f });
        block += 30;
    }
    const std::vector<int> oddBlocks = { 1, 3, 17, 5, 63, 65, 127, 13, 333, 2, 129, 7, 1000, 31, 32 };

    struct Case {
        double sampleRate;
        bool inPlace;
        uint32_t clockStart;
    };
    const Case cases[] = {
        { 48000.0, false, 0 },
        { 44100.0, true, 0 },
        { 96000.0, false, 0xFFFFFFFFu - 150000u }, // the sample clock wraps
        { 8000.0, true, 0 },
        { 22050.0, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        const Stereo input = hostileInput(static_cast<size_t>(block) * 130);
        const Stereo portable = renderLanes(0, c.sampleRate, input, changes, oddBlocks, false, c.clockStart);
        for (int width : widths) {
            SCOPED_TRACE(width);
            const Stereo vector
                = renderLanes(width, c.sampleRate, input, changes, oddBlocks, c.inPlace, c.clockStart);
            ASSERT_EQ(input.size(), vector.size());
            EXPECT_EQ(-1, firstDifference(portable, vector));
        }
        double energy = 0.0;
        for (size_t i = 0; i < portable.size(); ++i) {
            if (std::isfinite(portable.left[i]))
                energy += static_cast<double>(portable.left[i]) * portable.left[i];
        }
        EXPECT_GT(energy, 1.0);
    }
}

TEST(VectorFrames, SwitchingLoopsBetweenBlocksKeepsThePortableBits)
{
    PatchPtr switching = makePatch();
    PatchPtr portable = makePatch();
    ASSERT_NE(nullptr, switching);
    ASSERT_NE(nullptr, portable);
    if (!switching->useVectorFrames(true))
        GTEST_SKIP() << "this processor has no vector frame loop (AVX2 and FMA)";
    portable->useVectorFrames(false);

    // The vector loop settles its ramp rows, the portable loop then restarts
    // ramps (and runs them to their end) behind its back, and the vector
    // loop takes over again.
    Noise noise;
    Stereo in(4000);
    for (size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = noise.next();
    Stereo out[2];
    int k = 0;
    for (Patch_Reelmirage* p : { switching.get(), portable.get() }) {
        postDefaults(p);
        render(p, in, 64);
        if (p == switching.get())
            p->useVectorFrames(false);
        post(p, "echo", 0.3f);
        post(p, "dry", 0.5f);
        post(p, "tapehead_mode", 5.0f);
        render(p, in, 64);
        if (p == switching.get()) {
            EXPECT_TRUE(p->useVectorFrames(true));
        }
        out[k++] = render(p, in, 64);
    }
    EXPECT_EQ(-1, firstDifference(out[0], out[1]));
}

TEST(VectorFrames, ChorusReadsWithinALaneGroupOfTheirWriterKeepThePortableBits)
{
    const std::vector<int> widths = laneWidths();
    if (widths.empty())
        GTEST_SKIP() << "this processor has no vector frame loop";

    // At 1500 Hz the left chorus delay (3 ... 7 ms) is 4 ... 10 samples:
    // some reads fall on samples the same group of lanes writes, and the
    // segment must run those chunks' echo frame by frame.
    const std::vector<Change> changes = { { 2, "chrs", 1.0f }, { 2, "echo", 0.9f } };
    const Stereo input = hostileInput(20000);
    const Stereo portable = renderLanes(0, 1500.0, input, changes, { 64, 200, 7 }, false);
    for (int width : widths) {
        SCOPED_TRACE(width);
        EXPECT_EQ(
            -1, firstDifference(portable, renderLanes(width, 1500.0, input, changes, { 64, 200, 7 }, false)));
    }
}

// Blocks of whole lane groups leave the recurrence pipeline open for the
// next block.  Parameter changes (messages), the heads at 0 ms (which read
// what the open pipeline has not yet recorded) and blocks too short to stay
// open each close it first.  The follower's reports run while it stays
// open, and each takes every frame's level of its window.
TEST(VectorFrames, ThePipelineRunsOnFromBlockToBlockWithThePortableBits)
{
    const std::vector<int> widths = laneWidths();
    if (widths.empty())
        GTEST_SKIP() << "this processor has no vector frame loop";

    std::vector<Change> changes;
    int block = 3;
    for (int preset : { 0, 4, 9, 13 }) {
        changes.push_back({ block, "tapehead_mode", static_cast<float>(preset) });
        changes.push_back({ block + 2, "fdbck_mode", static_cast<float>((preset + 2) % 3) });
        changes.push_back({ block + 5, "feedback", 1.0f });
        changes.push_back({ block + 9, "varispeed_enable", preset == 4 ? 1.0f : 0.0f });
        block += 150;
    }
    changes.push_back({ block, "head1", 0.0f });
    changes.push_back({ block, "head3", 0.2f });
    block += 300;
    const Stereo hostile = hostileInput(static_cast<size_t>(block) * 24);

    // The compressor follows the follower's reports.
    const std::vector<Change> compressed = { { 0, "fdbck_mode", 2.0f }, { 0, "feedback", 1.0f } };
    Stereo noise(48000);
    Noise source;
    for (size_t i = 0; i < noise.size(); ++i)
        noise.left[i] = noise.right[i] = source.next();

    struct Case {
        double sampleRate;
        const Stereo& input;
        const std::vector<Change>& changes;
        std::vector<int> blockSizes;
    };
    const Case cases[] = {
        { 48000.0, hostile, changes, { 16, 24, 16, 16, 40, 8, 16, 48, 16, 17, 32, 16, 64 } },
        { 1500.0, hostile, changes, { 16, 24, 16, 16, 40, 8, 16, 48, 16, 17, 32, 16, 64 } },
        { 48000.0, noise, compressed, { 64 } },
        { 48000.0, noise, compressed, { 16 } },
        // Long blocks: chunks of the longest length between the reports.
        { 48000.0, noise, compressed, { 4096 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        SCOPED_TRACE(c.blockSizes.front());
        const Stereo portable = renderLanes(0, c.sampleRate, c.input, c.changes, c.blockSizes, false);
        for (int width : widths) {
            SCOPED_TRACE(width);
            EXPECT_EQ(-1,
                firstDifference(
                    portable, renderLanes(width, c.sampleRate, c.input, c.changes, c.blockSizes, false)));
        }
    }
}

// While the pipeline stays open, the tape lacks the samples of the frames
// still in it, and the heads must not read ahead of the record there.  A
// head gliding from 0 to 2 ms and back at 48 kHz (96 samples, over 600 ms
// each way) moves a twentieth of a sample a block: in some blocks the
// newest sample it reads is the oldest one the pipeline still holds, in
// others the one before.
TEST(VectorFrames, AHeadGlidingTowardsTheRecordReadsOnlyWhatIsRecorded)
{
    const std::vector<int> widths = laneWidths();
    if (widths.empty())
        GTEST_SKIP() << "this processor has no vector frame loop";

    const std::vector<Change> changes
        = { { 0, "h1", 1.0f }, { 0, "f1", 0.6f }, { 0, "head1", 2.0f }, { 2000, "head1", 0.0f } };
    Stereo input(4000 * 16);
    Noise source;
    for (size_t i = 0; i < input.size(); ++i) {
        input.left[i] = source.next();
        input.right[i] = source.next();
    }
    for (const std::vector<int>& blockSizes : { std::vector<int> { 16 }, std::vector<int> { 24, 16, 32 } }) {
        SCOPED_TRACE(blockSizes.size());
        const Stereo portable = renderLanes(0, 48000.0, input, changes, blockSizes, false);
        for (int width : widths) {
            SCOPED_TRACE(width);
            EXPECT_EQ(-1,
                firstDifference(portable, renderLanes(width, 48000.0, input, changes, blockSizes, false)));
        }
    }
}

// Between blocks the vector loop's pipeline may still hold the last frames
// of the tape; the tables read or resized through the patch's accessors
// must be the portable loop's all the same, and so must what follows.
TEST(VectorFrames, TablesReadBetweenBlocksAreThePortableLoopsTables)
{
    const std::vector<int> widths = laneWidths();
    if (widths.empty())
        GTEST_SKIP() << "this processor has no vector frame loop";

    Stereo noise(9600);
    Noise source;
    for (size_t i = 0; i < noise.size(); ++i) {
        noise.left[i] = source.next();
        noise.right[i] = source.next();
    }
    // The bits of every sample of a table, its guard sample too.
    const auto tableBits = [](Patch_Reelmirage* p, int table) {
        const uint32_t hash = kTables[table].hash;
        std::vector<uint32_t> bits;
        const float* buffer = p->tableBuffer(hash);
        const int length = p->tableLength(hash);
        for (int i = 0; buffer != nullptr && i <= length; ++i)
            bits.push_back(bitsOf(buffer[i]));
        return bits;
    };
    // The first sample whose bits differ, or -1.
    const auto firstSampleDifference = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        if (a.size() != b.size())
            return -2L;
        const auto at = std::mismatch(a.begin(), a.end(), b.begin());
        return at.first == a.end() ? -1L : static_cast<long>(at.first - a.begin());
    };

    // 64-frame blocks, whole lane groups, leave the pipeline open.
    for (const int block : { 64, 48 }) {
        SCOPED_TRACE(block);
        PatchPtr portable = makePatch();
        ASSERT_NE(nullptr, portable);
        portable->useVectorFrames(false);
        postDefaults(portable.get());
        const Stereo expected = render(portable.get(), noise, block);
        std::vector<uint32_t> expectedTables[kTableCount];
        for (int t = 0; t < kTableCount; ++t)
            expectedTables[t] = tableBits(portable.get(), t);
        // A longer tape, then more frames on it.
        const uint32_t tapeHash = kTables[kTapeTable].hash;
        const uint32_t longer = static_cast<uint32_t>(portable->tableLength(tapeHash)) + 1000;
        ASSERT_TRUE(portable->resizeTable(tapeHash, longer));
        const Stereo expectedAfter = render(portable.get(), noise, block);
        const std::vector<uint32_t> expectedTape = tableBits(portable.get(), kTapeTable);

        for (int width : widths) {
            SCOPED_TRACE(width);
            PatchPtr vector = makePatch();
            ASSERT_NE(nullptr, vector);
            ASSERT_TRUE(vector->useVectorFrames(true));
            ASSERT_TRUE(vector->useVectorLanes(width));
            postDefaults(vector.get());
            EXPECT_EQ(-1, firstDifference(expected, render(vector.get(), noise, block)));
            for (int t = 0; t < kTableCount; ++t) {
                SCOPED_TRACE(kTables[t].name);
                EXPECT_EQ(-1, firstSampleDifference(expectedTables[t], tableBits(vector.get(), t)));
            }
            ASSERT_TRUE(vector->resizeTable(tapeHash, longer));
            EXPECT_EQ(-1, firstDifference(expectedAfter, render(vector.get(), noise, block)));
            EXPECT_EQ(-1, firstSampleDifference(expectedTape, tableBits(vector.get(), kTapeTable)));
        }
    }
}
