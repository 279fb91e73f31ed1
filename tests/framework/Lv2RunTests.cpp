/*
 * Drives an LV2 plug-in binding's run call from a test host and checks how it handles transport
 * events, parameter ports and malformed event sequences. A test changes ports or builds events,
 * calls run through the host, then reads the outcome from the globals gPlugin and gLog, so the
 * fixture resets the test plug-in before building each host. Two copies of the transport matter: a
 * cache, from which blocks are advanced, and the position the plug-in sees. Problems met inside
 * run reach stderr in a later call outside the audio thread, so tests make such a call before
 * reading them. The last test feeds raw bytes that end at an inaccessible page, each case in a
 * child process.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lv2/buf-size/buf-size.h"
#include "lv2/options/options.h"
#include "lv2/parameters/parameters.h"
#include "lv2/time/time.h"

#include "ChildRun.h"
#include "RtGuard.h"
#include "TestSupport.hpp"
#include "framework/src/Plugin.hpp"

using test::Call;
using test::gConfig;
using test::gLog;
using test::gPlugin;
using test::wpkLine;
using P = test::TransportProperty;
using V = test::TransportValue;
using Properties = std::vector<test::TransportProperty>;

namespace {

// An instance at 48000 Hz, all ports connected, activated.
class Lv2Run : public ::testing::Test {
protected:
    // Also called by hand from table-driven tests, to give each case a new instance with no
    // transport left over from the case before. The old host goes first, so its instance is
    // destroyed before the test plug-in's global state is reset under it.
    void SetUp() override
    {
        host.reset();
        test::resetTestPlugin();
        configure();
        host = std::make_unique<test::Host>();
        ASSERT_TRUE(host->instantiate(48000.0));
        host->connectAll();
        host->descriptor->activate(host->handle);
    }
    // Hook for derived fixtures. It runs after the reset, which would otherwise undo its settings,
    // and before the instantiation, so that gConfig is filled in when the plug-in is created.
    virtual void configure() { }

    // Runs one block carrying one transport event per entry.
    void block(uint32_t frames, const std::vector<Properties>& events = {})
    {
        // With no events this still yields a sequence, an empty one. Several entries become
        // several position events in the same block, applied in the order given.
        test::SequenceBuilder sequence(host->map);
        for (const Properties& properties : events)
            sequence.position(properties);
        host->run(frames, sequence.finish());
    }

    // Returns a reference to live data that the next run changes. A test that compares two moments
    // has to copy the first, as AdvanceCases does.
    const WPK::PluginTimePosition& position() const { return gPlugin->data().timePosition; }

    std::unique_ptr<test::Host> host;
};

const char* kTicks()
{
    return test::kTicksPerBeatUri;
}

// speed 1, 120 beats per minute in 4/4, bar 0 (the first), beat position b, frame f.
Properties rolling(float barBeat = 0.0f, int64_t bar = 0, int64_t frame = 0, double speed = 1.0)
{
    // Bars and beats count from 0 in the event and from 1 in the plug-in's position: bar 2 with
    // beat position 3.9 is seen as bar 3, beat 4, tick 0.9 * 1920 = 1728.
    return { { LV2_TIME__speed, V::d(speed) }, { LV2_TIME__beatsPerMinute, V::f(120) },
        { LV2_TIME__beatsPerBar, V::f(4) }, { LV2_TIME__beatUnit, V::i(4) }, { LV2_TIME__bar, V::l(bar) },
        { LV2_TIME__barBeat, V::f(barBeat) }, { LV2_TIME__frame, V::l(frame) } };
}

// The options interface's get: a call outside the audio thread that changes
// nothing, after which what run reported has been written.
void optionsGet(test::Host& h)
{
    const auto* interface = static_cast<const LV2_Options_Interface*>(
        h.descriptor->extension_data(LV2_OPTIONS__interface));
    // A zeroed entry ends an LV2 option array, so this one is empty and get has nothing to look
    // up.
    LV2_Options_Option none[1] = {};
    interface->get(h.handle, none);
}

} // namespace

TEST_F(Lv2Run, OneTransportEventThenTheAdvance)
{
    // The plug-in sees the event's own values during process; the advance by the block length
    // comes afterwards. Hence the two sets of checks: seenPosition for the start of the block,
    // position() for where the next one begins.
    block(512, { rolling() });

    const WPK::PluginTimePosition& seen = gPlugin->seenPosition; // during process
    EXPECT_TRUE(seen.playing);
    EXPECT_EQ(seen.frame, 0u);
    EXPECT_TRUE(seen.bbtValid);
    EXPECT_EQ(seen.bar, 1);
    EXPECT_EQ(seen.beat, 1);
    EXPECT_EQ(seen.tick, 0.0);
    // The bar start tick is the number of ticks in the bars already passed, here beatsPerBar *
    // ticksPerBeat * 0.
    EXPECT_EQ(seen.barStartTick, 0.0);
    EXPECT_EQ(seen.beatsPerBar, 4.0f);
    EXPECT_EQ(seen.beatUnit, 4.0f);
    EXPECT_EQ(seen.beatsPerMinute, 120.0);
    EXPECT_EQ(seen.ticksPerBeat, 1920.0);

    // After the block: 512 frames at 2 beats per second is 0.021333 beats.
    const float barBeat = static_cast<float>(512 * 0.016666666666666666 / 48000.0 * 120.0);
    EXPECT_EQ(position().frame, 512u);
    EXPECT_EQ(position().beat, 1);
    // The expected beat position goes through a float before it is scaled to ticks, because the
    // advanced position is held at that precision; a pure double calculation would miss this tight
    // comparison. The next check states the same result as a plain number: 0.021333 * 1920 =
    // 40.96.
    EXPECT_DOUBLE_EQ(position().tick, static_cast<double>(barBeat) * 1920.0);
    EXPECT_NEAR(position().tick, 40.96, 1e-3);
    EXPECT_EQ(position().bar, 1);
    EXPECT_EQ(position().beatsPerMinute, 120.0);

    // Blocks without events keep advancing from the cache.
    block(512);
    // No event was sent, so both the frame (512 + 512) and the tick (40.96 + 40.96 = 81.92) come
    // from the advance alone.
    EXPECT_EQ(position().frame, 1024u);
    EXPECT_NEAR(position().tick, 2 * 40.96, 1e-3);
}

TEST_F(Lv2Run, AdvanceCases)
{
    // Each case sends its event in a block of 0 frames, then runs the listed block lengths without
    // events. The check gets the position right after the event and the one after the last block.
    struct Case {
        const char* what;
        Properties event;
        std::vector<uint32_t> blocks;
        std::function<void(const WPK::PluginTimePosition& atEvent, const WPK::PluginTimePosition& after)>
            check;
    };
    const Case cases[] = {
        { "bar wraps", rolling(3.9f, 2), { 4800 }, // 4800 frames are 0.2 beats
            [](const WPK::PluginTimePosition& atEvent, const WPK::PluginTimePosition& after) {
                // Beat position 3.9 is the fourth beat, 0.9 of the way through it.
                EXPECT_EQ(atEvent.beat, 4);
                EXPECT_NEAR(atEvent.tick, 0.9 * 1920.0, 1e-3);
                EXPECT_EQ(atEvent.bar, 3);
                EXPECT_EQ(atEvent.barStartTick, 4.0 * 1920.0 * 2.0);
                // 3.9 + 0.2 = 4.1 passes the bar length of 4, so 0.1 remains: beat 1, tick 192,
                // one bar further, and the bar start moves from 15360 to 23040 ticks.
                EXPECT_EQ(after.beat, 1);
                EXPECT_NEAR(after.tick, 0.1 * 1920.0, 1e-2);
                EXPECT_EQ(after.bar, 4);
                EXPECT_EQ(after.barStartTick, 4.0 * 1920.0 * 3.0);
            } },
        { "reverse stops at frame 0 and freezes the beat", rolling(0.01f, 0, 1000, -1.0), { 512, 512, 512 },
            [](const WPK::PluginTimePosition& atEvent, const WPK::PluginTimePosition& after) {
                // A negative speed still counts as playing. The frame goes 1000, 488, then 0,
                // since 488 - 512 would be negative and is held at 0.
                EXPECT_TRUE(atEvent.playing);
                EXPECT_EQ(after.frame, 0u);
                EXPECT_EQ(after.bar, 1);
                EXPECT_EQ(after.beat, 1);
                // One block moved the beat position below 0; later blocks leave it.
                const double firstBlock
                    = std::fmod(0.01f + 512 * 0.016666666666666666 / 48000.0 * -120.0, 4.0);
                // fmod keeps the sign, so the tick is negative: 0.01 - 0.021333 = -0.011333 beats,
                // about -21.76 ticks, while the beat stays 1. Had the next two blocks moved it
                // too, the tick would be lower by another 81.92.
                EXPECT_NEAR(after.tick, static_cast<float>(firstBlock) * 1920.0, 1e-3);
                EXPECT_EQ(after.beatsPerMinute, 120.0);
            } },
        { "half speed", rolling(0.0f, 0, 0, 0.5), { 1000 },
            [](const WPK::PluginTimePosition& atEvent, const WPK::PluginTimePosition& after) {
                // The plug-in is given the effective tempo, 120 * 0.5. At one beat per second,
                // 1000 frames are 0.020833 beats or 40 ticks, whereas the frame counter moves by
                // the full 1000.
                EXPECT_EQ(atEvent.beatsPerMinute, 60.0);
                EXPECT_EQ(after.frame, 1000u) << "the frame follows the block length";
                EXPECT_EQ(after.beatsPerMinute, 60.0);
                EXPECT_NEAR(after.tick, 1000 / 60.0 / 48000.0 * 60.0 * 1920.0, 1e-3);
            } },
        { "speed 0 does not advance", rolling(1.0f, 0, 300, 0.0), { 512 },
            [](const WPK::PluginTimePosition& atEvent, const WPK::PluginTimePosition& after) {
                // Speed 0 means not playing: the frame stays at 300, and beat position 1.0 remains
                // the second beat after 512 frames.
                EXPECT_FALSE(atEvent.playing);
                EXPECT_EQ(after.frame, 300u);
                EXPECT_EQ(after.beat, 2);
            } },
    };
    for (const Case& c : cases) {
        SetUp();
        // A block of 0 frames applies the event without advancing, so the position read next is
        // the event's own.
        block(0, { c.event });
        // A copy, because the blocks below overwrite what position() refers to.
        const WPK::PluginTimePosition atEvent = position();
        for (uint32_t frames : c.blocks)
            block(frames);
        SCOPED_TRACE(c.what);
        c.check(atEvent, position());
    }
}

TEST_F(Lv2Run, TransportValuesAndTheirConversions)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Blocks of 0 frames keep the advance out of the results, so a check sees the conversion
    // alone. Keys an event does not carry keep a new instance's values, such as beat unit 4 and
    // 1920 ticks per beat.
    struct Case {
        const char* what;
        std::vector<Properties> events; // in one block of 0 frames
        std::function<void(const WPK::PluginTimePosition&)> check;
    };
    // Integers are cut toward zero before any range rule applies. A bar of -0.5 becomes 0 and is
    // accepted as the plug-in's bar 1, while -2 is dropped and bar 6 stays. The beat unit is taken
    // as unsigned 32 bits: 2^32 + 8 leaves 8, and -4.7 becomes -4, which wraps to 4294967292.
    const Case cases[] = {
        { "two events, the second wins", { { { LV2_TIME__bar, V::l(1) } }, { { LV2_TIME__bar, V::l(4) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 5); } },
        { "a key twice: the first counts", { { { LV2_TIME__bar, V::l(3) }, { LV2_TIME__bar, V::l(9) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 4); } },
        { "bar from a double truncates", { { { LV2_TIME__bar, V::d(2.9) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 3); } },
        { "bar from a float truncates toward zero",
            { { { LV2_TIME__bar, V::l(5) } }, { { LV2_TIME__bar, V::f(-0.5) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 1); } },
        { "negative bar is not applied", { { { LV2_TIME__bar, V::l(5) } }, { { LV2_TIME__bar, V::i(-2) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 6); } },
        { "bar start tick",
            { { { LV2_TIME__beatsPerBar, V::d(3) }, { LV2_TIME__bar, V::i(2) }, { kTicks(), V::f(960) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.barStartTick, 3.0 * 960.0 * 2.0); } },
        { "ticks per beat applies before the beat position",
            { { { LV2_TIME__barBeat, V::f(1.5) }, { kTicks(), V::i(960) } } },
            [](const WPK::PluginTimePosition& p) {
                // The beat position comes first in the event, yet 0.5 of a beat gives 480 ticks
                // and not 960. The order in which keys are applied is therefore fixed and does not
                // follow the event.
                EXPECT_EQ(p.ticksPerBeat, 960.0);
                EXPECT_EQ(p.tick, 480.0);
                EXPECT_EQ(p.beat, 2);
            } },
        { "non-positive ticks per beat is not applied", { { { kTicks(), V::d(-1.0) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.ticksPerBeat, 1920.0); } },
        { "beat position from a double is rounded to a float first", { { { LV2_TIME__barBeat, V::d(2.1) } } },
            [](const WPK::PluginTimePosition& p) {
                // 2.1f is slightly below 2.1, so the tick is slightly below 192. The expected
                // value has to start from the float to match.
                EXPECT_EQ(p.beat, 3);
                EXPECT_DOUBLE_EQ(p.tick, std::fmod(static_cast<double>(2.1f), 1.0) * 1920.0);
            } },
        { "whole beat position from a long", { { { LV2_TIME__barBeat, V::l(2) } } },
            [](const WPK::PluginTimePosition& p) {
                // A whole number is the start of a beat: two beats have passed, so this is the
                // third, at tick 0.
                EXPECT_EQ(p.beat, 3);
                EXPECT_EQ(p.tick, 0.0);
            } },
        { "beat unit keeps the low 32 bits", { { { LV2_TIME__beatUnit, V::l((int64_t(1) << 32) + 8) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.beatUnit, 8.0f); } },
        { "negative beat unit wraps", { { { LV2_TIME__beatUnit, V::d(-4.7) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.beatUnit, 4294967292.0f); } },
        { "beat unit 0 is not applied", { { { LV2_TIME__beatUnit, V::i(0) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.beatUnit, 4.0f); } },
        { "tempo follows the speed",
            { { { LV2_TIME__speed, V::f(-2) }, { LV2_TIME__beatsPerMinute, V::d(100) } } },
            [](const WPK::PluginTimePosition& p) {
                // The tempo handed over is the beats per minute times the size of the speed, 100 *
                // 2; the sign of the speed does not make it negative.
                EXPECT_TRUE(p.playing);
                EXPECT_EQ(p.beatsPerMinute, 200.0);
            } },
        { "tempo 0 leaves the tempo and invalidates",
            { rolling(), { { LV2_TIME__beatsPerMinute, V::f(0) } } },
            [](const WPK::PluginTimePosition& p) {
                // The first event makes the position valid at 120. The second then shows that a
                // tempo of 0 clears the validity without overwriting the last usable tempo.
                EXPECT_EQ(p.beatsPerMinute, 120.0);
                EXPECT_FALSE(p.bbtValid);
            } },
        { "validity needs tempo, unit and bar length",
            { { { LV2_TIME__beatsPerMinute, V::f(90) }, { LV2_TIME__beatsPerBar, V::f(3) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_FALSE(p.bbtValid); } },
        { "frame from a double, negative frames ignored",
            { { { LV2_TIME__frame, V::d(1900.7) } }, { { LV2_TIME__frame, V::i(-5) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.frame, 1900u); } },
        // Values no conversion can hold saturate, NaN counts as 0.
        { "huge and NaN values",
            { { { LV2_TIME__bar, V::l(INT64_MAX) }, { LV2_TIME__frame, V::d(1e300) },
                { LV2_TIME__beatUnit, V::d(nan) }, { LV2_TIME__beatsPerBar, V::d(1e300) } } },
            [](const WPK::PluginTimePosition& p) {
                // The bar saturates at the 32-bit maximum, and the step from counting at 0 to
                // counting at 1 must not push it over. The NaN beat unit becomes 0, which is not
                // applied, so 4 stays. 1e300 exceeds the float range and turns into infinity.
                EXPECT_EQ(p.bar, INT32_MAX);
                EXPECT_EQ(p.frame, static_cast<uint64_t>(INT64_MAX));
                EXPECT_EQ(p.beatUnit, 4.0f);
                EXPECT_TRUE(std::isinf(p.beatsPerBar));
            } },
        { "NaN bar is bar 0", { { { LV2_TIME__bar, V::l(5) } }, { { LV2_TIME__bar, V::d(nan) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.bar, 1); } },
        { "infinite beat position", { { { LV2_TIME__barBeat, V::d(1e300) } } },
            [](const WPK::PluginTimePosition& p) { EXPECT_EQ(p.beat, 0); } },
    };
    for (const Case& c : cases) {
        SetUp();
        // Starts after SetUp, so that only output from the block under test is captured.
        test::StderrCapture capture;
        block(0, c.events);
        // Values that are out of range or ignored are handled without any message during the
        // block.
        EXPECT_EQ(capture.text(), "") << c.what;
        SCOPED_TRACE(c.what);
        c.check(position());
    }
}

// The working copy is reset (activate) before each event, so each key's rule
// visibly runs again from the value cached by the first event.
TEST_F(Lv2Run, UnknownValueTypesKeepTheCachedValue)
{
    using Position = WPK::PluginTimePosition;
    // Each case names a key, the message its unreadable value causes, and a check that the value
    // cached earlier is still the one applied.
    struct Case {
        const char* key;
        const char* message;
        std::function<void(const Position&)> check;
    };
    // The table stands in the order in which the binding handles the keys. The last part of the
    // test joins the messages in table order, so a new row has to go in its proper place.
    const Case cases[] = {
        { test::kTicksPerBeatUri, "Unknown lv2 ticksPerBeat value type",
            [](const Position& p) { EXPECT_EQ(p.ticksPerBeat, 960.0); } },
        { LV2_TIME__speed, "Unknown lv2 speed value type",
            [](const Position& p) { EXPECT_TRUE(p.playing); } },
        { LV2_TIME__bar, "Unknown lv2 bar value type", [](const Position& p) { EXPECT_EQ(p.bar, 6); } },
        { LV2_TIME__barBeat, "Unknown lv2 barBeat value type",
            [](const Position& p) {
                EXPECT_EQ(p.beat, 2);
                // The tick uses 1920, not the 960 sent earlier: activate put the working copy back
                // to its defaults, and this event carries the beat position alone.
                EXPECT_EQ(p.tick, 0.5 * 1920.0);
            } },
        { LV2_TIME__beatUnit, "Unknown lv2 beatUnit value type",
            [](const Position& p) { EXPECT_EQ(p.beatUnit, 8.0f); } },
        { LV2_TIME__beatsPerBar, "Unknown lv2 beatsPerBar value type",
            [](const Position& p) { EXPECT_EQ(p.beatsPerBar, 3.0f); } },
        { LV2_TIME__beatsPerMinute, "Unknown lv2 beatsPerMinute value type",
            [](const Position& p) { EXPECT_EQ(p.beatsPerMinute, 150.0); } },
        { LV2_TIME__frame, "Unknown lv2 frame value type",
            [](const Position& p) { EXPECT_EQ(p.frame, 700u); } },
    };
    // Values differ from those of a reset position, so a check can tell the cached value from a
    // default: 960 ticks against 1920, beat unit 8 against 4, tempo 150 against 120.
    const Properties known = { { kTicks(), V::d(960) }, { LV2_TIME__speed, V::d(1) },
        { LV2_TIME__bar, V::l(5) }, { LV2_TIME__barBeat, V::f(1.5) }, { LV2_TIME__beatUnit, V::i(8) },
        { LV2_TIME__beatsPerBar, V::f(3) }, { LV2_TIME__beatsPerMinute, V::f(150) },
        { LV2_TIME__frame, V::l(700) } };
    for (const Case& c : cases) {
        SetUp();
        // Fills the cache with readable values for all eight keys.
        block(0, { known });
        {
            test::StderrCapture quiet;
            // Activating an active instance is reported but still resets the working copy. The
            // separate capture keeps that report out of the text compared below.
            host->descriptor->activate(host->handle); // reports "! fIsActive"
        }
        test::StderrCapture capture;
        // Sends this key alone, with a value of a type the binding does not read for it.
        block(0, { { { c.key, V::s() } } });
        // The message is held back during run and written by this call. Reading the capture
        // earlier would find nothing.
        optionsGet(*host);
        EXPECT_EQ(capture.text(), wpkLine(c.message));
        SCOPED_TRACE(c.key);
        c.check(position());
        // Validity also comes from the cached tempo, unit and bar length, even though this event
        // supplied none of them in readable form.
        EXPECT_TRUE(position().bbtValid);
    }

    // All eight in one event of a new instance: the messages come in key order.
    SetUp();
    test::StderrCapture capture;
    Properties all;
    for (const Case& c : cases)
        all.push_back({ c.key, V::s() });
    // Reversed, so that the expected order cannot simply be the order of the properties in the
    // event.
    std::reverse(all.begin(), all.end());
    block(0, { all });
    optionsGet(*host);
    std::string expected;
    for (const Case& c : cases)
        expected += wpkLine(c.message);
    EXPECT_EQ(capture.text(), expected);
}

TEST_F(Lv2Run, OtherEventsAreSkippedSilently)
{
    block(0, { { { LV2_TIME__bar, V::l(2) } } });
    test::SequenceBuilder sequence(host->map);
    // Integer events, and an object whose type is not a position, are stepped over. They come in a
    // mixed row to show that the walk continues past each kind.
    sequence.intEvent(5).otherObject("urn:test:NotAPosition").intEvent(6);
    test::StderrCapture capture;
    host->run(64, sequence.finish());
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(position().bar, 3);
    // The first block had 0 frames and does not call process, so the single call belongs to the
    // 64-frame block.
    EXPECT_EQ(gLog.countOf(Call::Process), 1);
}

TEST_F(Lv2Run, ActivateResetsTheWorkingCopyButNotTheCache)
{
    // All eight keys get values different from the defaults, and speed 0 keeps the cached frame at
    // 100 until the speed is changed below.
    block(0,
        { { { LV2_TIME__speed, V::d(0) }, { LV2_TIME__beatsPerMinute, V::f(140) },
            { LV2_TIME__beatsPerBar, V::f(3) }, { LV2_TIME__beatUnit, V::i(8) }, { LV2_TIME__bar, V::l(4) },
            { LV2_TIME__barBeat, V::f(1) }, { kTicks(), V::d(960) }, { LV2_TIME__frame, V::l(100) } } });
    EXPECT_EQ(position().bar, 5);

    test::StderrCapture capture;
    host->descriptor->activate(host->handle);
    // Activating twice in a row is reported at once, since activate is not an audio thread call,
    // and the reset still takes place.
    EXPECT_EQ(capture.text(), test::failureLine("! fIsActive", "PluginInternal.hpp", 958));
    EXPECT_EQ(position().bar, 5) << "the plug-in's copy waits for the next event";

    // This event carries only a speed, so the position shown is otherwise the reset working copy:
    // bar 1, 4/4, tempo 120, although the cache still holds bar 4, 3/8 and tempo 140.
    block(0, { { { LV2_TIME__speed, V::d(1) } } });
    const WPK::PluginTimePosition& p = position();
    EXPECT_TRUE(p.playing);
    EXPECT_EQ(p.frame, 0u);
    EXPECT_EQ(p.bar, 1);
    EXPECT_EQ(p.beat, 1);
    EXPECT_EQ(p.beatsPerBar, 4.0f);
    EXPECT_EQ(p.beatUnit, 4.0f);
    EXPECT_EQ(p.ticksPerBeat, 1920.0);
    EXPECT_EQ(p.beatsPerMinute, 120.0);
    EXPECT_TRUE(p.bbtValid) << "validity comes from the cache";

    // The advance starts from the cache, not from the defaults just seen: frame 100 + 256 = 356,
    // and cached bar 4 is the plug-in's bar 5.
    block(256);
    EXPECT_EQ(position().frame, 356u) << "the cached frame goes on";
    EXPECT_EQ(position().bar, 5) << "the cached bar goes on";
}

// The latest rate the plug-in accepted: a rate it refuses, like one the
// binding refuses, leaves the advance at the rate the plug-in runs at.
TEST_F(Lv2Run, AdvanceUsesTheLatestSampleRate)
{
    test::OptionList options(host->map);
    options.addFloat(LV2_PARAMETERS__sampleRate, 96000.0f);
    EXPECT_EQ(host->setOptions(options), static_cast<uint32_t>(LV2_OPTIONS_SUCCESS));
    // Set after the change to 96000 was accepted, so it affects the later requests alone.
    gConfig.refuseSampleRates = true;
    for (const float refused : { 24000.0f, -1.0f }) {
        test::StderrCapture quiet;
        test::OptionList other(host->map);
        other.addFloat(LV2_PARAMETERS__sampleRate, refused);
        EXPECT_EQ(host->setOptions(other), static_cast<uint32_t>(LV2_OPTIONS_ERR_BAD_VALUE)) << refused;
    }
    EXPECT_EQ(gPlugin->sampleRate(), 96000.0);
    block(512, { rolling() });
    // At 96000 Hz the same 512 frames last half as long as at 48000 Hz: 20.48 ticks instead of
    // 40.96.
    EXPECT_NEAR(position().tick, 40.96 / 2, 1e-3);
}

// ---- parameter ports ------------------------------------------------------

namespace {

// Adds five parameters to the instance. Parameter i is controls[i] in the host and sits on port 5
// + i, which is the number connect_port takes.
class Lv2RunParameters : public Lv2Run {
protected:
    // 0: input 0.5; 1: input designated enabled, value 1; 2: output;
    // 3: output designated enabled; 4: input 0.
    void configure() override
    {
        gConfig.parameterCount = 5;
        gConfig.parameterDefaults[0] = 0.5f;
        gConfig.parameterDefaults[1] = 1.0f;
        gConfig.parameterDesignations[1] = WPK::DesignationEnabled;
        gConfig.parameterHints[2] = WPK::ParamOutput;
        gConfig.parameterHints[3] = WPK::ParamOutput;
        gConfig.parameterDesignations[3] = WPK::DesignationEnabled;
    }

    // Collects the parameter changes logged since gLog.count was last set to 0, in call order.
    // Logged values are narrowed to float so that they compare equal to the port values they came
    // from.
    std::vector<std::pair<uint32_t, float>> applied() const
    {
        std::vector<std::pair<uint32_t, float>> result;
        for (int i = 0; i < gLog.count; ++i)
            if (gLog.records[i].call == Call::ApplyParameter)
                result.emplace_back(gLog.records[i].index, static_cast<float>(gLog.records[i].value));
        return result;
    }
};

using Applied = std::vector<std::pair<uint32_t, float>>;

} // namespace

TEST_F(Lv2RunParameters, OnlyChangesOfAtLeastFltEpsilonAreApplied)
{
    const float half = 0.5f;
    const float oneUlp = std::nextafter(half, 1.0f); // 0.5 + 2^-24
    const float twoUlps = std::nextafter(oneUlp, 1.0f); // 0.5 + 2^-23 = 0.5 + FLT_EPSILON
    // One block per step, starting from an applied value of 0.5. A step of 2^-24 is too small and
    // one of 2^-23 is just enough. The fourth step lies 2^-24 below the value applied in the
    // third, so it is skipped; the last lies 2^-23 below it and is applied. Comparing with the
    // previous port value instead would never see more than one small step there.
    struct Step {
        float port;
        bool applied;
    };
    // The applied value only moves on an application.
    const Step steps[]
        = { { half, false }, { oneUlp, false }, { twoUlps, true }, { oneUlp, false }, { half, true } };
    host->controls[1] = 0.0f; // enabled port: 1 - 0 is the plug-in's 1
    for (const Step& s : steps) {
        host->controls[0] = s.port;
        // Forgets the records of earlier steps, so applied() shows this block alone.
        gLog.count = 0;
        host->run(0);
        const Applied expected = s.applied ? Applied { { 0u, s.port } } : Applied {};
        EXPECT_EQ(applied(), expected) << s.port - half;
    }
}

TEST_F(Lv2RunParameters, DesignationsOutputsAndConnections)
{
    // Both ports match the plug-in's defaults, the enabled one as 1 - 0 = 1, so nothing is due for
    // the inputs.
    host->controls[0] = 0.5f;
    host->controls[1] = 0.0f;
    gPlugin->values[2] = 0.25f;
    gPlugin->values[3] = 0.25f;
    // Values the outputs must replace. If they were read as inputs, 0.9 would turn up among the
    // applied changes.
    host->controls[2] = 0.9f;
    host->controls[3] = 0.9f;
    host->run(16);
    EXPECT_EQ(applied(), Applied {}) << "outputs are never applied";
    EXPECT_EQ(host->controls[2], 0.25f);
    EXPECT_EQ(host->controls[3], 0.75f) << "an enabled port carries 1 - value";

    // The host switches the plug-in off: the parameter becomes 1 - 1.  Several
    // changes reach the plug-in in index order.
    gLog.count = 0;
    // Written in the order 4, 1, 0 on purpose: the expected list is in index order whatever the
    // host changed first.
    host->controls[4] = 0.3f;
    host->controls[1] = 1.0f;
    host->controls[0] = 0.1f;
    host->run(16);
    EXPECT_EQ(applied(), (Applied { { 0u, 0.1f }, { 1u, 0.0f }, { 4u, 0.3f } }));

    // Disconnected ports are skipped, outputs included.
    host->descriptor->connect_port(host->handle, 5, nullptr);
    // Port 7 belongs to parameter 2, an output. Its buffer must keep the 0.25 of the earlier block
    // although the plug-in's value becomes 0.125.
    host->descriptor->connect_port(host->handle, 7, nullptr);
    gLog.count = 0;
    gPlugin->values[2] = 0.125f;
    gPlugin->values[3] = 0.125f;
    host->run(0);
    EXPECT_EQ(applied(), Applied {});
    EXPECT_EQ(host->controls[2], 0.25f);
    // Parameter 3 is still connected, so it shows that output copying did happen: 1 - 0.125 =
    // 0.875.
    EXPECT_EQ(host->controls[3], 0.875f) << "outputs are copied on a 0-frame block too";
}

// A restarted plug-in is back at its defaults; its ports are applied as to a
// new instance in the next block.  A parameter without a port gets back the
// value it had, at once.
TEST_F(Lv2RunParameters, AfterARestartThePortsAreAppliedAgain)
{
    host->controls[0] = 0.8f;
    host->controls[1] = 0.0f; // enabled: the plug-in's 1, its default
    host->controls[4] = 0.3f;
    host->run(16);
    // Parameter 1 is missing because its port already stands for the plug-in's default.
    EXPECT_EQ(applied(), (Applied { { 0u, 0.8f }, { 4u, 0.3f } }));
    // Parameter 4 loses its port after 0.3 was applied, so no later block could bring that value
    // back after a restart.
    host->descriptor->connect_port(host->handle, 5 + 4, nullptr);

    gLog.count = 0;
    host->descriptor->deactivate(host->handle);
    host->descriptor->activate(host->handle);
    // The order matters: the value without a port is applied after the restart, which would
    // otherwise wipe it out. Parameter 0 is absent here because its port can supply the value in
    // the next block.
    EXPECT_EQ(gLog.calls(),
        (std::vector<Call> { Call::Deactivate, Call::Restart, Call::Activate, Call::ApplyParameter }));
    EXPECT_EQ(applied(), (Applied { { 4u, 0.3f } }));
    gLog.count = 0;
    host->run(16);
    // Port 0 still holds 0.8 but the restarted plug-in is at 0.5, so the change is due again even
    // though the host did not touch the port. Parameter 1 is at its default, and parameter 4 was
    // already restored.
    EXPECT_EQ(applied(), (Applied { { 0u, 0.8f } }));
    EXPECT_EQ(gPlugin->values[0], 0.8f);
    EXPECT_EQ(gPlugin->values[4], 0.3f);
}

TEST_F(Lv2RunParameters, ZeroFramesAppliesParametersOnly)
{
    // Leaves the transport rolling at frame 100, so an advance or a process call in the next block
    // would show.
    block(0, { rolling(0.0f, 0, 100) });
    host->controls[0] = 0.75f;
    gLog.count = 0;
    host->run(0);
    // The whole log is compared, so a process call on 0 frames would fail the test as well.
    EXPECT_EQ(gLog.calls(), std::vector<Call> { Call::ApplyParameter });
    EXPECT_EQ(position().frame, 100u);
}

TEST_F(Lv2RunParameters, RunIsRealTimeSafe)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator counting and seccomp are unavailable under sanitizers";

    // Everything run touches is built before: two sequences, alternating
    // parameter values.
    test::SequenceBuilder first(host->map);
    // Built up front because building a sequence may allocate, which would be counted against run.
    first.position(rolling(3.5f, 2, 4800));
    test::SequenceBuilder second(host->map);
    second.position({ { LV2_TIME__speed, V::f(-1) }, { LV2_TIME__beatsPerMinute, V::d(90) } })
        .intEvent(3)
        .position({ { LV2_TIME__bar, V::i(7) }, { kTicks(), V::l(960) } });
    const LV2_Atom_Sequence* sequences[2] = { first.finish(), second.finish() };
    test::Host& h = *host;
    // One workload used three times: to warm up, under the heap counter and with system calls
    // forbidden. Alternating sequences and port values make each round apply events and parameter
    // changes instead of settling into a block with nothing to do.
    auto blocks = [&h, &sequences] {
        for (int k = 0; k < 8; ++k) {
            h.controls[0] = (k % 2) ? 0.2f : 0.8f;
            h.controls[1] = static_cast<float>(k % 2);
            h.run(256, sequences[k % 2]);
            h.run(0);
            h.run(128);
        }
    };
    blocks(); // warm up lazily bound symbols outside the checks

    long heapCalls, lockCalls;
    // Taken after the warm-up, so the later comparison covers the counted blocks alone.
    const int before = gLog.count;
    {
        rtguard::HeapCallCounter counter;
        blocks();
        // Both counts are read while the counter is alive and before any expectation runs, since
        // the test framework may allocate.
        heapCalls = counter.heapCalls();
        lockCalls = counter.lockCalls();
    }
    EXPECT_EQ(heapCalls, 0);
    EXPECT_EQ(lockCalls, 0);
    // Without this check the zero counts would also hold for blocks that never got as far as the
    // plug-in.
    EXPECT_GT(gLog.count, before) << "the blocks reached the plug-in";

    // The heap counter does not notice a write or another direct system call, so the same blocks
    // run once more where these are not permitted.
    const rtguard::ChildResult result = rtguard::runWithoutSystemCalls(blocks);
    EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);
}

// ---- what run reports, and where -----------------------------------------

// A host that keeps sending a value of a type the binding does not read
// must not make run write (a full pipe would block it) or allocate: the
// report waits for the next call outside the audio thread, and a repeat of
// the same problem in later blocks is not reported again.
TEST_F(Lv2Run, UnknownTypesAreReportedOnceAfterTheNextNonRealTimeCall)
{
    test::SequenceBuilder sequence(host->map);
    // Bar comes before speed here, while the reports expected below come in key order, speed
    // first.
    sequence.position({ { LV2_TIME__bar, V::s() }, { LV2_TIME__speed, V::s() } });
    const LV2_Atom_Sequence* events = sequence.finish();
    test::Host& h = *host;
    // 64 blocks with the same two problems each, alternating 64 and 0 frames, so both kinds of
    // block have to hold the reports back.
    auto blocks = [&h, events] {
        for (int k = 0; k < 64; ++k)
            h.run(k % 2 ? 0 : 64, events);
    };

    if (rtguard::available()) {
        const rtguard::ChildResult result = rtguard::runWithoutSystemCalls(blocks);
        EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);
    }

    long heapCalls = 0;
    std::string duringRun;
    {
        test::StderrCapture capture;
        {
            rtguard::HeapCallCounter counter;
            blocks();
            // Read before capture.text() builds its string, whose allocation would otherwise be
            // counted.
            heapCalls = counter.heapCalls();
        }
        duringRun = capture.text();
    }
    // The count means something only where allocator counting works. The check that run wrote
    // nothing applies everywhere.
    if (rtguard::available()) {
        EXPECT_EQ(heapCalls, 0);
    }
    EXPECT_EQ(duringRun, "") << "written from run";

    test::StderrCapture afterwards;
    optionsGet(h);
    // 64 blocks with two problems each lead to exactly two lines, one per key.
    EXPECT_EQ(
        afterwards.text(), wpkLine("Unknown lv2 speed value type") + wpkLine("Unknown lv2 bar value type"));

    test::StderrCapture repeated;
    blocks();
    // A call outside the audio thread, which is the point at which pending reports would appear if
    // the repeated blocks had queued new ones.
    h.descriptor->deactivate(h.handle);
    EXPECT_EQ(repeated.text(), "") << "the same problem again is not news";
}

namespace {

// Port buffers placed right before an inaccessible page, so that a read past
// their end crashes at once instead of reading a neighbour's bytes.
class GuardedBuffer {
public:
    // Reserves two adjacent pages in one mapping and takes all access away from the second, so the
    // guard directly follows the usable page. A failed mapping leaves base null, which ok()
    // reports and the destructor respects.
    GuardedBuffer()
    {
        const long page = sysconf(_SC_PAGESIZE);
        pageBytes = static_cast<size_t>(page);
        void* p = mmap(nullptr, 2 * pageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base != nullptr)
            mprotect(base + pageBytes, pageBytes, PROT_NONE);
    }
    ~GuardedBuffer()
    {
        if (base != nullptr)
            munmap(base, 2 * pageBytes);
    }
    bool ok() const { return base != nullptr; }

    // The bytes, zero-filled in front to capacity, ending at the guard page.
    LV2_Atom_Sequence* place(const std::vector<uint8_t>& bytes, size_t capacity)
    {
        // Clears the whole page, since the buffer is reused and bytes of an earlier case must not
        // stay in front of this one. Needs bytes.size() <= capacity <= pageBytes.
        std::memset(base, 0, pageBytes);
        // With a 4096-byte page and a capacity of 104, the sequence starts at offset 3992 and its
        // last byte is the last one before the guard. The capacity should be a multiple of 8 to
        // keep the atoms aligned.
        uint8_t* start = base + pageBytes - capacity;
        std::memcpy(start, bytes.data(), bytes.size());
        return reinterpret_cast<LV2_Atom_Sequence*>(start);
    }

private:
    size_t pageBytes = 0;
    uint8_t* base = nullptr;
};

// Raw atom bytes, sizes written as given.
struct RawAtoms {
    std::vector<uint8_t> bytes;
    // Appends in the machine's own byte order, as atoms lie in memory. No padding is added, so the
    // caller has to keep 8-byte alignment by the order and number of its calls.
    void u32(uint32_t v) { append(&v, 4); }
    void i64(int64_t v) { append(&v, 8); }
    void append(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

} // namespace

// Every event must lie inside the sequence and the sequence inside the port
// buffer the host said it allocates; whatever does not ends the walk, and
// nothing past the buffer is read.  Each case runs in a child process so
// that a read past the guard page fails the case instead of the program.
TEST(Lv2RunEvents, EventsThatDoNotFitEndTheWalk)
{
    // Set up once and filled again for each case.
    GuardedBuffer guarded;
    ASSERT_TRUE(guarded.ok());
    // Must fit in one page, because the first case uses all of it.
    constexpr uint32_t kCapacity = 4096;
    struct Case {
        const char* what;
        bool offerSequenceSize; // the host states the buffer's size (kCapacity)
        std::function<void(RawAtoms&, test::UridMap&)> tail; // after the first event
        int32_t sequenceSize; // declared body size; 0: the bytes written
        int32_t expectedBar; // the plug-in's bar afterwards
        bool expectedPlaying;
    };
    // The first event (bar 3) is always whole; its bar 4 shows it was applied.
    const auto halfHeader = [](RawAtoms& r, test::UridMap&) { r.i64(0); };
    // The object claims 0x100000 bytes but the sequence ends after its first property header.
    // Trusting the claimed size would lead to a speed value that lies in the guard page.
    const auto objectPastTheSequence = [](RawAtoms& r, test::UridMap& m) {
        r.i64(0);
        r.u32(0x100000);
        r.u32(m.map(LV2_ATOM__Object));
        r.u32(0);
        r.u32(m.map(LV2_TIME__Position));
        r.u32(m.map(LV2_TIME__speed));
        r.u32(0);
        r.u32(8);
        r.u32(m.map(LV2_ATOM__Double));
    };
    // Here the object fits: 24 bytes are its 8-byte body header plus a 16-byte property header.
    // The property, however, promises an 8-byte double that would start where the object ends,
    // which is also where the guard page begins. The speed must not be applied, so playing stays
    // false.
    const auto valuePastTheObject = [](RawAtoms& r, test::UridMap& m) {
        r.i64(0);
        r.u32(24);
        r.u32(m.map(LV2_ATOM__Object));
        r.u32(0);
        r.u32(m.map(LV2_TIME__Position));
        r.u32(m.map(LV2_TIME__speed));
        r.u32(0);
        r.u32(8);
        r.u32(m.map(LV2_ATOM__Double));
    };
    // One more event, a chunk that makes the sequence exactly kCapacity bytes long.
    const auto fillTheBuffer = [](RawAtoms& r, test::UridMap& m) {
        // The sequence header and first event take 64 bytes and this event's header 16, so the
        // body is 4096 - 64 - 16 = 4016 bytes. This is the counter-check: a limit that is one byte
        // too strict would reject a valid sequence.
        const uint32_t body = kCapacity - static_cast<uint32_t>(r.bytes.size()) - 16;
        r.i64(0);
        r.u32(body);
        r.u32(m.map(LV2_ATOM__Chunk));
        r.bytes.resize(r.bytes.size() + body, 0);
    };
    // For the cases in which the first event is the whole content and the declared size alone is
    // wrong.
    const auto nothing = [](RawAtoms&, test::UridMap&) {};
    // Bar 4 means the first event was applied before the walk ended. Bar 0 means the sequence
    // itself was refused, so not even its whole first event counted. As an unsigned size, -256 is
    // 4294967040.
    const Case cases[] = {
        { "a well-formed sequence that fills the buffer", true, fillTheBuffer, 0, 4, false },
        { "an event header cut by the sequence's end", true, halfHeader, 0, 4, false },
        { "an object running past the sequence", true, objectPastTheSequence, 0, 4, false },
        { "a property value running past its object", true, valuePastTheObject, 0, 4, false },
        { "a sequence larger than the host's buffer", true, nothing, 1 << 20, 0, false },
        { "an absurd sequence size", false, nothing, -256, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::resetTestPlugin();
        test::Host h;
        h.instantiateOptions.addInt(LV2_BUF_SIZE__nominalBlockLength, 256);
        // The last case leaves this out, so the absurd size has to be refused without a stated
        // buffer size to compare with.
        if (c.offerSequenceSize)
            h.instantiateOptions.addInt(LV2_BUF_SIZE__sequenceSize, static_cast<int32_t>(kCapacity));
        ASSERT_TRUE(h.instantiate());
        h.connectAll();
        h.descriptor->activate(h.handle);

        RawAtoms raw;
        // A placeholder, overwritten once the tail has been added and the length is known. The
        // type and two zero words follow, making the 16-byte sequence header.
        raw.u32(0); // sequence size, below
        raw.u32(h.map.map(LV2_ATOM__Sequence));
        raw.u32(0);
        raw.u32(0);
        raw.i64(0); // bar 3
        // 32 bytes: 8 for the object's id and type, 16 for the property's key, context, size and
        // value type, and 8 for the long itself.
        raw.u32(32);
        raw.u32(h.map.map(LV2_ATOM__Object));
        raw.u32(0);
        raw.u32(h.map.map(LV2_TIME__Position));
        raw.u32(h.map.map(LV2_TIME__bar));
        raw.u32(0);
        raw.u32(8);
        raw.u32(h.map.map(LV2_ATOM__Long));
        raw.i64(3);
        c.tail(raw, h.map);
        // The bytes end at the guard page.
        const size_t capacity = raw.bytes.size();
        // An atom's size does not include its own 8-byte header: for the full buffer this declares
        // 4096 - 8 = 4088.
        const uint32_t declared = c.sequenceSize != 0
            ? static_cast<uint32_t>(c.sequenceSize)
            : static_cast<uint32_t>(raw.bytes.size() - sizeof(LV2_Atom));
        // The size is the first field of the atom, so it goes into the first four bytes.
        std::memcpy(raw.bytes.data(), &declared, 4);
        const LV2_Atom_Sequence* events = guarded.place(raw.bytes, capacity);

        // What the child changes in gPlugin stays in the child, so the results come back through
        // memory shared by both processes.
        childrun::SharedArray<int32_t> seen(2);
        const childrun::Outcome outcome = childrun::runInChild(20.0, [&] {
            h.run(64, events);
            seen[0] = gPlugin->data().timePosition.bar;
            seen[1] = gPlugin->data().timePosition.playing;
        });
        EXPECT_EQ(outcome, childrun::Outcome::Finished) << childrun::toString(outcome);
        // A child that crashed or did not finish has not filled in the results, so comparing them
        // would only add misleading failures. The remaining cases still run.
        if (outcome != childrun::Outcome::Finished)
            continue;
        EXPECT_EQ(seen[0], c.expectedBar);
        EXPECT_EQ(seen[1] != 0, c.expectedPlaying);
    }
}
