// Signal kernels: filters, ramps, oscillators, table objects and the
// stateless operations.  Bit-exact expectations are written out with the same
// float operations in the order the kernels must use.
#include <cmath>
#include <cstring>

#include "ObjectTestSupport.h"
#include "objects/Filters.h"
#include "objects/LineRamp.h"
#include "objects/ObjectSupport.h"
#include "objects/Oscillators.h"
#include "objects/SignalOps.h"
#include "objects/SignalVariable.h"
#include "objects/TableObjects.h"

namespace {

// NaN compares unequal to everything, itself included, so expected NaN results are checked with
// sameFloat.
const float kNaN = std::nanf("");

const float kSignal[] = { 0.7f, -0.31f, 1.0f / 3.0f, 0.125f, -0.9f, 0.01f, 0.55f, -0.2f };

// With b0 at 1 and the other coefficients at 0, each output must equal its input bit for bit.
TEST(BiquadFilter, InitialPassThrough)
{
    BiquadFilter bq;
    bq.init(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    for (float x : kSignal)
        EXPECT_TRUE(sameFloat(bq.process(x), x));
}

TEST(BiquadFilter, FixedGroupingAndCoefficientInlets)
{
    TestContext context;
    BiquadFilter bq;
    // All coefficients start at 0, so a matching output further down proves that the inlets set
    // them.
    bq.init(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // The order is b0, b1, b2, a1, a2, matching inlets 1 to 5.
    const float c[5] = { 0.3f, -0.7f, 0.11f, -1.3f, 0.71f };
    for (int inlet = 1; inlet <= 5; ++inlet)
        bq.onMessage(&context, inlet, TestMessage(0, { c[inlet - 1] }));
    bq.onMessage(&context, 0, TestMessage(0, { 9.0f })); // the signal inlet takes no messages
    bq.onMessage(&context, 6, TestMessage(0, { 9.0f }));
    // b0 and a2 belong to the inlets next to the ignored ones, 0 and 6. The output comparison
    // below covers the other three.
    EXPECT_EQ(bq.b0, c[0]);
    EXPECT_EQ(bq.a2, c[4]);

    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool groupingMatters = false;
    for (int n = 0; n < 64; ++n) {
        const float x = kSignal[n % 8];
        // The feedback sum is subtracted as one group and the b2 term is added last. Float
        // addition is not associative, so another order can change the lowest bits and fail the
        // exact comparison.
        const float y = ((c[0] * x + c[1] * x1) - (c[4] * y2 + c[3] * y1)) + c[2] * x2;
        // The same sum taken from left to right. It serves only to show that the input data can
        // reveal a wrong grouping.
        const float plain = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        groupingMatters = groupingMatters || !sameFloat(y, plain);
        EXPECT_TRUE(sameFloat(bq.process(x), y)) << n;
        // The older value must be moved first, or x2 would receive the new x instead of the
        // previous one; the same holds for y2.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    EXPECT_TRUE(groupingMatters) << "the data does not tell the groupings apart";
}

TEST(OnePoleAndUnitDelay, Kernels)
{
    OnePole pole;
    pole.init();
    UnitDelay unit;
    unit.init();
    float p = 0.0f, previous = 0.0f;
    for (float x : kSignal) {
        // The coefficient is subtracted, so -0.9 feeds back +0.9 of the last output: inputs 0.7
        // and -0.31 give 0.7 and then about 0.32.
        const float y = x - p * -0.9f;
        p = y;
        EXPECT_TRUE(sameFloat(pole.process(x, -0.9f), y));
        EXPECT_TRUE(sameFloat(unit.process(x), previous));
        previous = x;
    }
}

// A bang carries no float and inlet 1 is not used, so neither may disturb the 0.25 set before
// them.
TEST(SignalVariable, HoldsTheLastFloat)
{
    TestContext context;
    SignalVariable v;
    v.init(1.0f);
    v.onMessage(&context, 0, TestMessage(0, { 0.25f }));
    v.onMessage(&context, 0, TestMessage::bang(0));
    v.onMessage(&context, 1, TestMessage(0, { 9.0f }));
    EXPECT_EQ(v.process(), 0.25f);
}

// ---- LineRamp timelines, at 1000 Hz so that 1 ms is one frame.

struct RampStep {
    int frame; // the message is delivered before this frame
    int kind; // 0 ramp, 1 jump, 2 stop
    // A jump uses only value, and a stop uses neither field.
    float value, ms;
};

struct RampCase {
    const char* name;
    std::vector<RampStep> steps;
    // The length of this list also sets how many frames the case runs.
    std::vector<float> outputs; // from frame 0
};

TEST(LineRamp, Timelines)
{
    // A ramp outputs its start value first: 0 to 1 in 4 frames gives 0, 0.25, 0.5, 0.75, 1. A
    // message that interrupts it continues from one step further on. A stop before frame 2
    // therefore holds 0.75, not the 0.5 due there, and a new 2-frame ramp to 0 starts at 0.75 and
    // falls by 0.375 a frame. These values are exact in binary, so they can be compared bit for
    // bit.
    const RampCase cases[] = {
        { "ramp of 4 frames", { { 0, 0, 1.0f, 4.0f } }, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f } },
        { "jump", { { 2, 1, 0.5f, 0 } }, { 0.0f, 0.0f, 0.5f, 0.5f, 0.5f } },
        { "ramp of 0 ms", { { 1, 1, 0.5f, 0 }, { 2, 0, 1.0f, 0.0f } }, { 0.0f, 0.5f, 0.5f, 1.0f, 1.0f } },
        { "ramp to the current value in 0 ms", { { 0, 0, 0.0f, 0.0f } }, { 0.0f, 0.0f, 0.0f } },
        { "stop in a ramp", { { 0, 0, 1.0f, 4.0f }, { 2, 2, 0, 0 } }, { 0.0f, 0.25f, 0.75f, 0.75f, 0.75f } },
        { "stop after a ramp", { { 0, 0, 1.0f, 2.0f }, { 4, 2, 0, 0 } },
            { 0.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f } },
        { "ramp in a ramp", { { 0, 0, 1.0f, 4.0f }, { 2, 0, 0.0f, 2.0f } },
            { 0.0f, 0.25f, 0.75f, 0.375f, 0.0f, 0.0f } },
        { "ramp after a jump", { { 0, 1, 2.0f, 0 }, { 1, 0, 0.0f, 2.0f } },
            { 2.0f, 2.0f, 1.0f, 0.0f, 0.0f } },
    };
    for (const RampCase& c : cases) {
        TestContext context(1000.0);
        LineRamp ramp;
        ramp.init();
        size_t next = 0;
        for (size_t frame = 0; frame < c.outputs.size(); ++frame) {
            // Delivers every step due at this frame before the frame is processed. Steps must be
            // listed in ascending frame order, because one whose frame has already passed would
            // block all those after it.
            for (; next < c.steps.size() && c.steps[next].frame == static_cast<int>(frame); ++next) {
                const RampStep& s = c.steps[next];
                if (s.kind == 0)
                    ramp.onMessage(&context, 0, TestMessage(0, { s.value, s.ms }));
                else if (s.kind == 1)
                    ramp.onMessage(&context, 0, TestMessage(0, { s.value }));
                else
                    ramp.onMessage(&context, 0, TestMessage::symbol(0, "stop"));
            }
            EXPECT_TRUE(sameFloat(ramp.process(), c.outputs[frame]))
                << c.name << ", frame " << frame << ": " << ramp.t;
        }
    }
}

TEST(LineRamp, OtherMessagesAreIgnoredAndStopMatchesAHash)
{
    TestContext context(1000.0);
    LineRamp ramp;
    ramp.init();
    ramp.onMessage(&context, 0, TestMessage(0, { 1.0f, 4.0f }));
    ramp.onMessage(&context, 0, TestMessage::symbol(0, "go"));
    ramp.onMessage(&context, 0, TestMessage::bang(0));
    ramp.onMessage(&context, 1, TestMessage(0, { 5.0f }));
    // Outputs of 0 and 0.25 show that the 4-frame ramp is still running undisturbed after the
    // three ignored messages.
    EXPECT_EQ(ramp.process(), 0.0f);
    EXPECT_EQ(ramp.process(), 0.25f);
    ramp.onMessage(&context, 0, TestMessage::hash(0, "stop"));
    EXPECT_EQ(ramp.process(), 0.75f);
}

TEST(LineRamp, DirectCallsMatchTheMessages)
{
    TestContext context(1000.0);
    LineRamp ramp;
    ramp.init();
    // The context supplies the sample rate that turns 4 ms into 4 frames. The expected values are
    // those of the "stop in a ramp" timeline.
    ramp.ramp(&context, 1.0f, 4.0f);
    EXPECT_EQ(ramp.process(), 0.0f);
    EXPECT_EQ(ramp.process(), 0.25f);
    ramp.stop();
    EXPECT_EQ(ramp.process(), 0.75f);
    ramp.jump(-1.0f);
    EXPECT_EQ(ramp.process(), -1.0f);
}

TEST(LineRamp, TheCountNeverWrapsOnceTheRampHasEnded)
{
    TestContext context(1000.0);
    LineRamp ramp;
    ramp.init();
    ramp.ramp(&context, 0.3f, 3.0f);
    for (int i = 0; i < 1000000; ++i)
        ramp.process();
    // A count that kept falling would pass the lowest 32-bit value after about 2^31 frames, some
    // 12 hours at 48 kHz. That is too long to run here, so the test checks that the count rests at
    // -1.
    EXPECT_EQ(ramp.n, -1);
    // Exact equality requires the target itself at the end, since a sum of three rounded steps
    // could miss 0.3f slightly.
    EXPECT_EQ(ramp.process(), 0.3f);
}

TEST(LineRamp, AVeryLongRampKeepsRunning)
{
    // 3e9 frames does not fit the signed count; it is held at the largest
    // count instead of turning negative (which would output the target).
    TestContext context(1000.0);
    LineRamp ramp;
    ramp.init();
    ramp.ramp(&context, 1.0f, 3e9f);
    EXPECT_EQ(ramp.n, INT32_MAX);
    EXPECT_EQ(ramp.process(), 0.0f);
    EXPECT_GT(ramp.process(), 0.0f);
    // Two steps of a ramp this long add up to only about 1e-9, so the output has barely left 0.
    EXPECT_LT(ramp.process(), 1e-6f);
}

// ---- oscillators

TEST(PhaseAccumulator, Increments)
{
    // The increment is the frequency as a fraction of the rate, scaled to 2^32 per cycle and
    // truncated toward zero. 0.3 Hz at 48 kHz gives 26843.55 and so 26843, where rounding would
    // give 26844. A negative frequency gives the two's complement, which makes the phase run
    // backwards.
    const struct {
        float hz;
        double rate;
        uint32_t increment;
    } cases[] = {
        { 0.3f, 48000.0, 26843u },
        { 0.5f, 48000.0, 44739u },
        { 2.0f, 44100.0, 194783u },
        { -0.3f, 48000.0, static_cast<uint32_t>(-26843) },
        { 30000.0f, 48000.0, 0x80000000u }, // beyond 2^31 - 1: -2^31
        { 1.0f, 0.0, 0x80000000u },
    };
    for (const auto& c : cases) {
        PhaseAccumulator osc;
        osc.init(c.hz, c.rate);
        EXPECT_EQ(osc.increment, c.increment) << c.hz << " Hz at " << c.rate;
        EXPECT_EQ(osc.phase, 0u);
        // A second oscillator starts at 0 Hz, so setFrequency has to produce the same increment as
        // init without help from it.
        PhaseAccumulator set;
        set.init(0.0f, c.rate);
        set.setFrequency(c.hz, c.rate);
        EXPECT_EQ(set.increment, c.increment) << c.hz << " Hz at " << c.rate;
    }
}

TEST(PhaseAccumulator, OutputsThePhaseBeforeTheIncrementAndWraps)
{
    PhaseAccumulator osc;
    osc.init(0.0f, 48000.0);
    // Three eighths of a cycle per frame. The third increment brings the sum to 0x120000000, and
    // dropping the carry leaves 0x20000000, which is the wrap to the next cycle.
    osc.increment = 0x60000000u;
    EXPECT_EQ(osc.process(), 0u);
    EXPECT_EQ(osc.process(), 0x60000000u);
    EXPECT_EQ(osc.process(), 0xC0000000u);
    EXPECT_EQ(osc.process(), 0x20000000u);
}

TEST(PhaseAccumulator, Messages)
{
    TestContext context; // 48 kHz
    PhaseAccumulator osc;
    osc.init(0.0f, 48000.0);
    osc.onMessage(&context, 0, TestMessage(0, { 0.5f }));
    EXPECT_EQ(osc.increment, 44739u);

    // q is a phase in cycles, and only its fraction counts: -3.75 lies a quarter above -4 and
    // gives 0x40000000. Floats as large as 1e30 are whole numbers and give 0. The last two
    // expectations add 1 in float step by step, because each addition rounds and the result must
    // match exactly.
    const struct {
        float q;
        uint32_t phase;
    } phases[] = {
        { 0.25f, 0x40000000u },
        { 1.0f, 0u },
        { 0.0f, 0u },
        { -0.25f, 0xC0000000u },
        { 2.5f, 0x80000000u },
        { 2.0f, 0u },
        { -3.75f, 0x40000000u },
        { -1.0f, 0u },
        { 1e30f, 0u },
        { -1e30f, 0u },
        { -1e-8f, 0u }, // -1e-8 + 1 rounds to 1 in float: a whole cycle
        { -0.3f, static_cast<uint32_t>(static_cast<double>(-0.3f + 1.0f) * 4294967296.0) },
        { -2.3f, static_cast<uint32_t>(static_cast<double>((-2.3f + 1.0f + 1.0f) + 1.0f) * 4294967296.0) },
    };
    for (const auto& p : phases) {
        // A nonzero start value keeps the cases that expect 0 from passing when the message is
        // ignored.
        osc.phase = 12345u;
        osc.onMessage(&context, 1, TestMessage(0, { p.q }));
        EXPECT_EQ(osc.phase, p.phase) << p.q;
    }
    // NaN and infinity have no usable fraction, a bang has no float, and inlet 2 does not exist,
    // so phase and increment must both stay as they were.
    osc.phase = 12345u;
    osc.onMessage(&context, 1, TestMessage(0, { kNaN }));
    osc.onMessage(&context, 1, TestMessage(0, { INFINITY }));
    osc.onMessage(&context, 1, TestMessage::bang(0));
    osc.onMessage(&context, 2, TestMessage(0, { 0.5f }));
    EXPECT_EQ(osc.phase, 12345u);
    EXPECT_EQ(osc.increment, 44739u);
}

// Reference for cosineApprox that repeats its float operations one by one, so that results can be
// compared bit for bit.
float cosineWrittenOut(uint32_t phase)
{
    // The top 23 bits of the phase become the mantissa of a float in [1, 2). The lowest 9 bits are
    // dropped, so phases that differ only there give the same output.
    const uint32_t bits = (phase >> 9) | 0x3F800000u;
    float f;
    std::memcpy(&f, &bits, 4);
    // Folds the cycle into a triangle from pi/2 at phase 0, through 0 at a quarter, to -pi/2 at
    // half and back. The sine of this x is the cosine of the phase, and the range stays small
    // enough for a short polynomial.
    const float x = (std::fabs(f - 1.5f) - 0.25f) * 6.2831855f;
    const float x2 = x * x;
    const float x3 = x2 * x;
    // fmaf rounds once, while a separate multiplication and addition round twice and could differ
    // in the last bit.
    const float s = fmaf(x3, -0.16666667f, x);
    const float x5 = x3 * x2;
    return fmaf(x5, 0.0078333337f, s);
}

TEST(CosineApprox, KnownValues)
{
    // The peak is the polynomial's value at pi/2, which falls short of 1 by about 0.00026.
    EXPECT_NEAR(cosineApprox(0u), 0.99974328f, 1e-7f);
    EXPECT_EQ(cosineApprox(0x40000000u), 0.0f);
    EXPECT_NEAR(cosineApprox(0x80000000u), -0.99974328f, 1e-7f);
    EXPECT_EQ(cosineApprox(0xC0000000u), 0.0f);
    // The polynomial has only odd powers, so opposite arguments give results that differ only in
    // sign.
    EXPECT_TRUE(sameFloat(cosineApprox(0u), cosineApprox(0x80000000u) * -1.0f));
}

TEST(CosineApprox, BitExactAndCloseToTheCosine)
{
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching 2^32 and the
    // loop would not end. The odd step samples 430 phases and varies their low bits too.
    for (uint64_t p = 0; p < 0x100000000ull; p += 0x00987651ull) {
        const uint32_t phase = static_cast<uint32_t>(p);
        const float got = cosineApprox(phase);
        EXPECT_TRUE(sameFloat(got, cosineWrittenOut(phase))) << phase;
        EXPECT_NEAR(got, std::cos(6.283185307179586 * phase / 4294967296.0), 1e-3) << phase;
    }
}

// ---- table objects

TEST(TableObjects, WriterFillsUpToTheGuardAndPublishesItsHead)
{
    TestContext context;
    Table& t = context.table; // 4 samples + guard
    TableWriter writer;
    writer.init(&t);
    TableHead head;
    head.init(&t);
    TableReader reader;
    reader.init(&t);

    // Seven values meet five places, four samples and the guard. The last two are dropped, and the
    // head stays at 5 instead of wrapping to 0.
    for (int i = 0; i < 7; ++i)
        writer.process(static_cast<float>(i + 1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reader.read(i), static_cast<float>(i + 1)); // index 4 is the guard
    EXPECT_EQ(writer.head, 5u);
    EXPECT_EQ(t.head, 5u);
    EXPECT_EQ(head.process(), 5.0f);

    // The bang moves the head back to 0, so the next value replaces the first sample and the
    // published head becomes 1.
    writer.onMessage(&context, 1, TestMessage::bang(0));
    writer.process(9.0f);
    EXPECT_EQ(reader.read(0), 9.0f);
    EXPECT_EQ(head.process(), 1.0f);
}

TEST(TableObjects, WriterHeadMessages)
{
    TestContext context;
    Table& t = context.table;
    TableWriter writer;
    writer.init(&t);
    // The cases share one writer and run in order, so an ignored message is expected to leave the
    // head of the case before it. The last two therefore rely on the 0 set just above them.
    // Fractions are truncated, and a negative number or NaN stops the writer.
    const struct {
        TestMessage message;
        uint32_t head;
    } cases[] = {
        { TestMessage(0, { 2.7f }), 2u },
        { TestMessage(0, { -1.0f }), kTableWriterStopped },
        { TestMessage::bang(0), 0u },
        { TestMessage(0, { kNaN }), kTableWriterStopped },
        { TestMessage(0, { 3.0f }), 3u },
        { TestMessage::symbol(0, "stop"), kTableWriterStopped },
        { TestMessage(0, { 0.0f }), 0u },
        { TestMessage::hash(0, "stop"), 0u }, // only a Symbol selects
        { TestMessage::symbol(0, "go"), 0u },
    };
    for (const auto& c : cases) {
        // A copy is needed because the conversion to a message pointer is not const, while the
        // loop sees the cases as const.
        TestMessage m = c.message;
        writer.onMessage(&context, 1, m);
        EXPECT_EQ(writer.head, c.head);
    }

    writer.onMessage(&context, 1, TestMessage::symbol(0, "stop"));
    // A stopped writer must drop its input, so the table still holds only zeros.
    writer.process(5.0f);
    for (uint32_t i = 0; i < t.allocated; ++i)
        EXPECT_EQ(t.buffer[i], 0.0f);
}

TEST(TableObjects, ClearZeroesTheWholeTableAndKeepsTheHead)
{
    TestContext context;
    Table& t = context.table;
    TableWriter writer;
    writer.init(&t);
    for (int i = 0; i < 5; ++i)
        writer.process(1.0f);
    // Puts the head at 2, neither the start nor the end, so that a clear that moved it would be
    // noticed.
    writer.onMessage(&context, 1, TestMessage(0, { 2.0f }));
    writer.onMessage(&context, 1, TestMessage::hash(0, "clear")); // ignored
    // The 1 at the guard index shows that the hash did not clear the table, although inlet 2 of
    // the writer does accept hashes.
    EXPECT_EQ(t.buffer[4], 1.0f);
    writer.onMessage(&context, 1, TestMessage::symbol(0, "clear"));
    for (uint32_t i = 0; i < t.allocated; ++i)
        EXPECT_EQ(t.buffer[i], 0.0f) << i;
    EXPECT_EQ(writer.head, 2u);
}

// The context looks tables up by hash, so a symbol and a hash both select one. An unknown name
// finds nothing, and the writer keeps its current table instead of being left without one.
TEST(TableObjects, WriterRebindsByNameAndKeepsItsTableForAnUnknownName)
{
    TestContext context;
    TableWriter writer;
    writer.init(&context.table);
    writer.onMessage(&context, 2, TestMessage::symbol(0, "u"));
    EXPECT_EQ(writer.table, &context.other);
    writer.onMessage(&context, 2, TestMessage::symbol(0, "nothing"));
    EXPECT_EQ(writer.table, &context.other);
    writer.onMessage(&context, 2, TestMessage::hash(0, "t"));
    EXPECT_EQ(writer.table, &context.table);
    writer.onMessage(&context, 2, TestMessage(0, { 1.0f }));
    EXPECT_EQ(writer.table, &context.table);
}

TEST(TableObjects, ReadersFollowTheTableAcrossAResize)
{
    TestContext context;
    Table& t = context.table;
    TableReader reader;
    reader.init(&t);
    TableWriter writer;
    writer.init(&t);
    // The new length may move the samples to another buffer. Reader and writer must reach them
    // through the table each time, as a sample pointer kept from init could be stale.
    t.setLength(1000);
    for (int i = 0; i < 600; ++i)
        writer.process(static_cast<float>(i));
    EXPECT_EQ(reader.read(599), 599.0f);
    // Index 1000 is the guard after the last sample. The 600 writes do not reach it, so it reads
    // 0.
    EXPECT_EQ(reader.read(1000), 0.0f);
}

// ---- stateless operations

TEST(SignalOps, LimitsFloorAndConversion)
{
    // With NaN as the first argument, sigMin and sigMax return the limit, so NaN does not pass
    // through them. -0.25 must give -1, which tells a floor from truncation, and 1e20 must come
    // back unchanged although it does not fit a 32-bit integer.
    const struct {
        float got, expected;
    } cases[] = {
        { sigMin(0.5f, 0.9f), 0.5f },
        { sigMin(1.5f, 0.9f), 0.9f },
        { sigMin(kNaN, 0.9f), 0.9f },
        { sigMax(-1.5f, -0.9f), -0.9f },
        { sigMax(kNaN, -0.9f), -0.9f },
        { sigMax(0.2f, -0.9f), 0.2f },
        { sigFloor(-1.5f), -2.0f },
        { sigFloor(1.5f), 1.0f },
        { sigFloor(-2.0f), -2.0f },
        { sigFloor(-0.25f), -1.0f },
        { sigFloor(1e20f), 1e20f },
        { sigFloor(kNaN), kNaN },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameFloat(c.got, c.expected)) << c.got << " vs " << c.expected;

    EXPECT_EQ(truncateToInt32(3.9f), 3);
    EXPECT_EQ(truncateToInt32(-3.9f), -3);
    // 2147483520 is the largest float below 2^31 and still converts exactly. Values out of range
    // and NaN give INT32_MIN, as the x86 conversion instruction does, whereas a plain C++ cast is
    // undefined for them.
    EXPECT_EQ(truncateToInt32(2147483520.0f), 2147483520);
    EXPECT_EQ(truncateToInt32(2147483648.0f), INT32_MIN);
    EXPECT_EQ(truncateToInt32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(truncateToInt32(-3e9f), INT32_MIN);
    EXPECT_EQ(truncateToInt32(kNaN), INT32_MIN);
}

} // namespace
