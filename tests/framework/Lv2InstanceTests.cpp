/*
 * Drives the LV2 wrapper through its C descriptor and options interface, as a host would, and
 * checks return values, the text on stderr, the recorded plug-in calls and the plug-in's resulting
 * state. A test::Host supplies features, options, ports and the instance handle; gConfig shapes
 * the plug-in before it is created, gLog records its callbacks and gPlugin reaches the live
 * instance. These three are globals, so the table tests that read them reset them for each row and
 * then build a new Host. Options have to be filled in before instantiate, and a StderrCapture has
 * to be open before the call whose text is compared.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lv2/buf-size/buf-size.h"
#include "lv2/options/options.h"
#include "lv2/parameters/parameters.h"
#include "lv2/state/state.h"
#include "lv2/worker/worker.h"

#include "TestSupport.hpp"
#include "hostkit/Ports.h"
#include "framework/src/Plugin.hpp"

using test::Call;
using test::failureLine;
using test::gConfig;
using test::gLog;
using test::gPlugin;
using test::wpkLine;

namespace {

// File name expected in the reports of failed checks. The numbers passed to failureLine beside it
// are line numbers in that file, so moving one of those checks means updating the number here too.
constexpr const char* kUnit = "PluginInternal.hpp";

// Each test starts from a fresh plug-in state, because the configuration and the call log are
// globals. There is no TearDown, so a test that changes other process-wide state, such as an
// environment variable, has to restore it itself.
class Lv2Instance : public ::testing::Test {
protected:
    void SetUp() override { test::resetTestPlugin(); }
};

// Asks descriptor 0 for the interface by URI. extension_data takes no instance handle, so this
// also works before instantiate. The result is not checked here; the descriptor test asserts that
// it is not null.
const LV2_Options_Interface* optionsInterface()
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    return static_cast<const LV2_Options_Interface*>(d->extension_data(LV2_OPTIONS__interface));
}

} // namespace

TEST(Lv2Descriptor, OneDescriptorOfferingTheOptionsInterface)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    // Asking twice gives the same address, so a host may hold on to the descriptor. A null for
    // index 1 ends a host's enumeration, and 0xFFFFFFFF tries the top of the index range.
    EXPECT_EQ(lv2_descriptor(0), d);
    EXPECT_EQ(lv2_descriptor(1), nullptr);
    EXPECT_EQ(lv2_descriptor(0xFFFFFFFF), nullptr);
    EXPECT_STREQ(d->URI, "urn:wirekiln:Reelmirage");
    EXPECT_TRUE(d->instantiate && d->connect_port && d->activate && d->run && d->deactivate && d->cleanup
        && d->extension_data);

    const std::string uriCopy = LV2_OPTIONS__interface; // compared as text, not by address
    const auto* options = static_cast<const LV2_Options_Interface*>(d->extension_data(uriCopy.c_str()));
    ASSERT_NE(options, nullptr);
    EXPECT_NE(options->get, nullptr);
    EXPECT_NE(options->set, nullptr);
    // A known interface the plug-in does not offer, the URI of the options feature (which differs
    // from the options interface), an empty string and a null pointer all have to give null. The
    // message substitutes a word for the null pointer, which cannot be streamed as text.
    for (const char* uri :
        { LV2_STATE__interface, LV2_WORKER__interface, LV2_OPTIONS__options, "", (const char*)nullptr })
        EXPECT_EQ(d->extension_data(uri), nullptr) << (uri ? uri : "null");
}

// With both features absent the Options message alone appears, so Options is looked at first and
// the first failure ends instantiation. The empty log shows that this happens before a plug-in
// object exists, unlike a bad sample rate, which leaves a Destroy behind.
TEST_F(Lv2Instance, MissingFeaturesRefuseTheInstance)
{
    struct Case {
        bool options;
        bool map;
        const char* message;
    };
    const Case cases[] = {
        { true, false, "URID Map feature missing, cannot continue!" },
        { false, true, "Options feature missing, cannot continue!" },
        { false, false, "Options feature missing, cannot continue!" },
    };
    for (const Case& c : cases) {
        test::Host host;
        host.offerOptions = c.options;
        host.offerMap = c.map;
        test::StderrCapture capture;
        EXPECT_FALSE(host.instantiate());
        EXPECT_EQ(capture.text(), wpkLine(c.message));
        EXPECT_EQ(gLog.count, 0) << "no plug-in was made";
    }
}

// The options are walked in order. A maximum is remembered and the walk goes on, while a nominal
// length ends it whatever its type. If no usable length results, a message is written and the size
// becomes 2048. A nominal length of 0 still counts as the nominal source, so that row expects the
// fallback size together with usingNominal set to true.
TEST_F(Lv2Instance, BlockLengthFromTheOptions)
{
    const std::string noLength
        = wpkLine("Host does not provide nominalBlockLength or maxBlockLength options");
    struct Case {
        const char* what;
        std::function<void(test::OptionList&)> options;
        std::string messages;
        uint32_t bufferSize;
        bool usingNominal; // seen by whether a later maximum length is applied
    };
    const Case cases[] = {
        { "max then nominal",
            [](test::OptionList& o) {
                // The 512 is taken first and then replaced by 256, so a valid nominal length wins
                // in either order.
                o.addInt(LV2_BUF_SIZE__maxBlockLength, 512).addInt(LV2_BUF_SIZE__nominalBlockLength, 256);
            },
            "", 256, true },
        { "nominal stops the walk",
            [](test::OptionList& o) {
                // The maximum of 512 behind the nominal length is not reached, and the size is
                // 256.
                o.addInt(LV2_BUF_SIZE__nominalBlockLength, 256).addInt(LV2_BUF_SIZE__maxBlockLength, 512);
            },
            "", 256, true },
        { "mistyped nominal stops the walk",
            [](test::OptionList& o) {
                // The float ends the walk, so the valid 1024 behind it is not used: two messages
                // are written and the size is 2048. The nominal length was not accepted, so a
                // later maximum still applies.
                o.addFloat(LV2_BUF_SIZE__nominalBlockLength, 256.0f)
                    .addInt(LV2_BUF_SIZE__maxBlockLength, 1024);
            },
            wpkLine("Host provides nominalBlockLength but has wrong value type") + noLength, 2048, false },
        { "nominal 0", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__nominalBlockLength, 0); }, noLength,
            2048, true },
        { "max only", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__maxBlockLength, 1024); }, "", 1024,
            false },
        { "last max wins",
            [](test::OptionList& o) {
                // A maximum does not end the walk, so the 640 overwrites the 512.
                o.addInt(LV2_BUF_SIZE__maxBlockLength, 512).addInt(LV2_BUF_SIZE__maxBlockLength, 640);
            },
            "", 640, false },
        { "mistyped max", [](test::OptionList& o) { o.addLong(LV2_BUF_SIZE__maxBlockLength, 1024); },
            wpkLine("Host provides maxBlockLength but has wrong value type") + noLength, 2048, false },
        { "no length at all",
            [](test::OptionList& o) {
                // Neither key supplies a block length: the minimum is not used as a substitute and
                // draws no message of its own.
                o.addFloat(LV2_PARAMETERS__sampleRate, 48000.0f).addInt(LV2_BUF_SIZE__minBlockLength, 16);
            },
            noLength, 2048, false },
    };
    for (const Case& c : cases) {
        test::resetTestPlugin();
        test::Host host;
        c.options(host.instantiateOptions);
        test::StderrCapture capture;
        ASSERT_TRUE(host.instantiate()) << c.what;
        EXPECT_EQ(capture.text(), c.messages) << c.what;
        EXPECT_EQ(gPlugin->data().bufferSize, c.bufferSize) << c.what;

        // Whether the nominal length is in charge is seen by offering a new maximum of 4000. In
        // the "max only" row the size goes from 1024 to 4000 with success; in the "nominal 0" row
        // the answer is a bad value and the size stays 2048. The list uses the host's own map so
        // that its keys match those the instance knows.
        test::OptionList later(host.map);
        later.addInt(LV2_BUF_SIZE__maxBlockLength, 4000);
        // Ignored while the block size comes from the nominal length.
        EXPECT_EQ(host.setOptions(later),
            static_cast<uint32_t>(c.usingNominal ? LV2_OPTIONS_ERR_BAD_VALUE : LV2_OPTIONS_SUCCESS))
            << c.what;
        EXPECT_EQ(gPlugin->data().bufferSize, c.usingNominal ? c.bufferSize : 4000u) << c.what;
    }
}

TEST_F(Lv2Instance, HostSettingsReachThePlugin)
{
    // Cleared first because instantiate only ever leaves this flag set; a value from an earlier
    // instance would make the probe check below fail.
    WPK::nextProbeInstance = false;
    test::Host host;
    host.offerChangeRequests = true;
    ASSERT_TRUE(host.instantiate(44100.0));
    const WPK::PluginData& data = gPlugin->data();
    EXPECT_TRUE(data.changeRequestsSupported);
    EXPECT_FALSE(data.probeInstance);
    EXPECT_EQ(data.bufferSize, 256u);
    EXPECT_EQ(gPlugin->sampleRate(), 44100.0);
    ASSERT_NE(data.bundlePath, nullptr);
    // Equal text at a different address: the plug-in data holds its own copy of the path, not the
    // host's pointer.
    EXPECT_STREQ(data.bundlePath, host.bundlePath);
    EXPECT_NE(data.bundlePath, host.bundlePath);
    host.cleanup();

    // The lint marker makes probe instances, and instantiate never clears it.
    host.offerChangeRequests = false;
    // The value is empty on purpose: the presence of the variable is enough. It is set between two
    // instances because instantiate is where it takes effect.
    setenv("RUNNING_UNDER_LV2LINT", "", 1);
    ASSERT_TRUE(host.instantiate());
    EXPECT_TRUE(gPlugin->data().probeInstance);
    EXPECT_FALSE(gPlugin->data().changeRequestsSupported);
    host.cleanup();
    unsetenv("RUNNING_UNDER_LV2LINT");
    ASSERT_TRUE(host.instantiate());
    EXPECT_TRUE(gPlugin->data().probeInstance);
    host.cleanup();
    // Put back by hand, since the flag outlives the instances and would turn those of later tests
    // into probes.
    WPK::nextProbeInstance = false;
}

// The rate is judged after the plug-in object has been created, so each refusal has to release it
// again, which the single Destroy shows. Rate 0 also trips a check of its own, whose report comes
// before the refusal message; the negative, NaN and infinite rates give the refusal message alone.
TEST_F(Lv2Instance, UnusableSampleRateOrPluginRefusesTheInstance)
{
    struct Case {
        double rate;
        std::string report;
    };
    const Case cases[] = {
        { 0.0,
            failureLine("w_isNotZero(sampleRate)", kUnit, 221)
                + wpkLine("Host sample rate 0 is not usable, cannot continue!") },
        { -48000.0, wpkLine("Host sample rate -48000 is not usable, cannot continue!") },
        { std::numeric_limits<double>::quiet_NaN(),
            wpkLine("Host sample rate nan is not usable, cannot continue!") },
        { std::numeric_limits<double>::infinity(),
            wpkLine("Host sample rate inf is not usable, cannot continue!") },
    };
    for (const Case& c : cases) {
        test::resetTestPlugin();
        test::Host host;
        test::StderrCapture capture;
        EXPECT_FALSE(host.instantiate(c.rate));
        EXPECT_EQ(capture.text(), c.report) << c.rate;
        EXPECT_EQ(gLog.calls(), std::vector<Call> { Call::Destroy }) << "the plug-in was made and released";
    }

    test::resetTestPlugin();
    // Here creation itself yields no plug-in. The expected text is just the report of the failed
    // pointer check, with no message about the sample rate.
    gConfig.failCreation = true;
    test::Host host;
    test::StderrCapture capture;
    EXPECT_FALSE(host.instantiate());
    EXPECT_EQ(capture.text(), failureLine("fPlugin != nullptr", kUnit, 338));
}

TEST_F(Lv2Instance, ParameterPortsStartFromThePluginValues)
{
    // The echo's seven defaults, as a plug-in with seven parameters.
    const auto defaults = hostkit::defaultControls();
    gConfig.parameterCount = hostkit::kControlPortCount;
    // The same bytes go into the plug-in's defaults here and into the host's ports below, so the
    // two sides compare equal. sizeof(defaults) covers the values only as long as they are stored
    // inside the object itself, as in a fixed-size array.
    std::memcpy(gConfig.parameterDefaults, defaults.data(), sizeof(defaults));
    test::Host host;
    ASSERT_TRUE(host.instantiate());
    std::memcpy(host.controls, defaults.data(), sizeof(defaults));
    // Control ports begin at 5, so controls[7] is port 5 + 7 = 12. Its odd value must not reach
    // the plug-in, which has parameters 0 to 6.
    host.controls[7] = 123.0f; // port 12: beyond the parameters

    test::StderrCapture capture;
    host.connectAll(); // connects ports 5 to 12
    // A run of zero frames still compares the ports with the parameter values, which lets the test
    // look at parameter handling without any audio.
    host.run(0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(gLog.countOf(Call::ApplyParameter), 0) << "the ports hold the values already applied";

    host.controls[3] = 0.75f;
    host.run(0);
    ASSERT_EQ(gLog.countOf(Call::ApplyParameter), 1);
    // The change in controls[3] arrives as parameter 3. That it is record 0 also shows that
    // neither zero-length run logged anything before it.
    EXPECT_EQ(gLog.records[0].index, 3u);
    EXPECT_EQ(gLog.records[0].value, 0.75);
}

TEST_F(Lv2Instance, LifecycleEndToEnd)
{
    gConfig.parameterCount = 1;
    test::Host host;
    ASSERT_TRUE(host.instantiate());
    host.connectAll();
    // The channels get opposite signs, so swapped or mixed channels would show up in the outputs.
    // The expected samples are twice the input: 15 gives 30 on the left and -30 on the right.
    for (uint32_t i = 0; i < 16; ++i) {
        host.inputs[0][i] = static_cast<float>(i);
        host.inputs[1][i] = -static_cast<float>(i);
    }
    EXPECT_EQ(gLog.count, 0) << "instantiate leaves the plug-in inactive";

    host.descriptor->activate(host.handle);
    host.run(16);
    EXPECT_EQ(host.outputs[0][15], 30.0f);
    EXPECT_EQ(host.outputs[1][15], -30.0f);

    // A port reconnected between blocks receives the next block.
    float other[16] = {};
    // Port 3 is the second output. After the next block of 8 frames, other[7] holds twice the
    // input -7, which is -14.
    host.descriptor->connect_port(host.handle, 3, other);
    host.descriptor->deactivate(host.handle);
    // The second deactivate meets an instance that is already inactive. It is reported and adds no
    // Deactivate to the log compared below.
    test::StderrCapture capture;
    host.descriptor->deactivate(host.handle);
    EXPECT_EQ(capture.text(), failureLine("fIsActive", kUnit, 967));
    host.descriptor->activate(host.handle);
    host.run(8);
    EXPECT_EQ(other[7], -14.0f);
    host.cleanup();
    // Cleaning up a null handle has to be harmless; the expected log holds one Destroy, from the
    // real cleanup.
    host.descriptor->cleanup(nullptr);

    EXPECT_EQ(gLog.calls(),
        (std::vector<Call> { Call::Activate, Call::Process, Call::Deactivate, Call::Restart, Call::Activate,
            Call::Process, Call::Destroy }))
        << "a restart after the deactivate, no deactivation on cleanup";

    // An instance that is never activated starts on its first block.
    gLog.count = 0;
    // The same Host is used again after its cleanup. The ports are connected again because
    // connections belong to the instance, and this one is new.
    ASSERT_TRUE(host.instantiate());
    host.connectAll();
    host.run(4);
    host.cleanup();
    EXPECT_EQ(gLog.calls(), (std::vector<Call> { Call::Activate, Call::Process, Call::Destroy }));
}

TEST_F(Lv2Instance, OptionsGetAnswersTheSampleRate)
{
    test::Host host;
    ASSERT_TRUE(host.instantiate());
    host.descriptor->activate(host.handle);
    const LV2_Options_Interface* interface = optionsInterface();

    // get answers the rate the plug-in runs at, and leaves what it does not
    // answer as it was.
    const auto getOptions = [&](test::Host& h, const std::vector<LV2_Options_Option>& asked,
                                std::vector<LV2_Options_Option>& answered) {
        // get writes its answers into the array it is given, so the questions are copied and stay
        // usable for later calls and for comparison. The zeroed entry appended next ends the
        // array, as the options interface requires.
        answered = asked;
        answered.push_back({});
        return interface->get(h.handle, answered.data());
    };
    const LV2_Options_Option rateQuery
        = { LV2_OPTIONS_INSTANCE, 0, host.map.map(LV2_PARAMETERS__sampleRate), 0, 0, nullptr };
    const LV2_Options_Option lengthQuery
        = { LV2_OPTIONS_INSTANCE, 0, host.map.map(LV2_BUF_SIZE__maxBlockLength), 0, 0, nullptr };
    // The key is one get can answer, but the subject is a port instead of the instance, so this
    // has to fail on its subject.
    const LV2_Options_Option portRateQuery
        = { LV2_OPTIONS_PORT, 3, host.map.map(LV2_PARAMETERS__sampleRate), 0, 0, nullptr };
    std::vector<LV2_Options_Option> answered;
    // The answerable question stands between two that are not, so the walk has to continue past an
    // error. The status combines the bits of both failures: the bad key of the length and the bad
    // subject of the port.
    EXPECT_EQ(getOptions(host, { lengthQuery, rateQuery, portRateQuery }, answered),
        static_cast<uint32_t>(LV2_OPTIONS_ERR_BAD_KEY | LV2_OPTIONS_ERR_BAD_SUBJECT));
    // A byte comparison shows that no field of the unanswered entry was touched.
    EXPECT_EQ(std::memcmp(&answered[0], &lengthQuery, sizeof lengthQuery), 0);
    EXPECT_EQ(std::memcmp(&answered[2], &portRateQuery, sizeof portRateQuery), 0);
    ASSERT_EQ(answered[1].type, host.map.map(LV2_ATOM__Float));
    ASSERT_EQ(answered[1].size, sizeof(float));
    ASSERT_NE(answered[1].value, nullptr);
    EXPECT_EQ(*static_cast<const float*>(answered[1].value), 48000.0f);
    {
        test::OptionList faster(host.map);
        faster.addFloat(LV2_PARAMETERS__sampleRate, 96000.0f);
        ASSERT_EQ(host.setOptions(faster), static_cast<uint32_t>(LV2_OPTIONS_SUCCESS));
        EXPECT_EQ(getOptions(host, { rateQuery }, answered), static_cast<uint32_t>(LV2_OPTIONS_SUCCESS));
        EXPECT_EQ(*static_cast<const float*>(answered[0].value), 96000.0f);
        test::OptionList refused(host.map);
        refused.addFloat(LV2_PARAMETERS__sampleRate, -1.0f);
        // Setting -1 writes a report, which is captured here; its text is checked in the
        // OptionsSet test.
        test::StderrCapture refusedRate;
        EXPECT_EQ(host.setOptions(refused), static_cast<uint32_t>(LV2_OPTIONS_ERR_BAD_VALUE));
        EXPECT_EQ(getOptions(host, { rateQuery }, answered), static_cast<uint32_t>(LV2_OPTIONS_SUCCESS));
        EXPECT_EQ(*static_cast<const float*>(answered[0].value), 96000.0f)
            << "a refused rate is not answered";
    }
}

// Each row applies one option list to an active instance with a block size of 256 and a rate of
// 48000, then compares the status, messages, plug-in calls and final values. Options are handled
// one by one and their error bits are combined, so a row can report an error and still change
// something.
TEST_F(Lv2Instance, OptionsSet)
{
    const LV2_Options_Interface* interface = optionsInterface();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string rateReport = failureLine("sampleRate > 0.0", kUnit, 1072);
    // A change that takes effect on an active plug-in is wrapped in a deactivate and an activate.
    // Each changed value gets its own bracket, so two changes in one list give six calls.
    const std::vector<Call> rateBracket = { Call::Deactivate, Call::SampleRateChange, Call::Activate };
    const std::vector<Call> sizeBracket = { Call::Deactivate, Call::BufferSizeChange, Call::Activate };
    struct Case {
        const char* what;
        std::function<void(test::OptionList&)> options;
        std::string messages;
        std::vector<Call> calls;
        uint32_t bufferSize; // afterwards
        double sampleRate; // afterwards
        uint32_t result; // of set: the LV2_Options_Status bits
    };
    constexpr uint32_t kApplied = LV2_OPTIONS_SUCCESS;
    constexpr uint32_t kBadValue = LV2_OPTIONS_ERR_BAD_VALUE;
    constexpr uint32_t kBadKey = LV2_OPTIONS_ERR_BAD_KEY;
    const Case cases[] = {
        { "wrong types",
            [](test::OptionList& o) {
                // Three wrong types give three messages in list order but one status bit, since
                // the same bit is combined with itself.
                o.addFloat(LV2_BUF_SIZE__nominalBlockLength, 64.0f)
                    .addLong(LV2_BUF_SIZE__maxBlockLength, 64)
                    .addInt(LV2_PARAMETERS__sampleRate, 96000);
            },
            wpkLine("Host changed nominalBlockLength but with wrong value type")
                + wpkLine("Host changed maxBlockLength but with wrong value type")
                + wpkLine("Host changed sampleRate but with wrong value type"),
            {}, 256, 48000.0, kBadValue },
        { "a wrong type does not stop the others",
            [](test::OptionList& o) {
                // The integer rate is refused with a message, the minimum length is an unhandled
                // key without one, and the maximum of 1024 is still applied. The status therefore
                // carries both error bits even though the size changed.
                o.addInt(LV2_PARAMETERS__sampleRate, 96000)
                    .addInt(LV2_BUF_SIZE__minBlockLength, 1)
                    .addInt(LV2_BUF_SIZE__maxBlockLength, 1024);
            },
            wpkLine("Host changed sampleRate but with wrong value type"), sizeBracket, 1024, 48000.0,
            kBadValue | kBadKey },
        { "a key the plug-in does not handle",
            [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__minBlockLength, 16); }, "", {}, 256, 48000.0,
            kBadKey },
        { "new rate", [](test::OptionList& o) { o.addFloat(LV2_PARAMETERS__sampleRate, 96000.0f); }, "",
            rateBracket, 256, 96000.0, kApplied },
        { "same rate", [](test::OptionList& o) { o.addFloat(LV2_PARAMETERS__sampleRate, 48000.0f); }, "", {},
            256, 48000.0, kApplied },
        { "rate 0", [](test::OptionList& o) { o.addFloat(LV2_PARAMETERS__sampleRate, 0.0f); }, rateReport, {},
            256, 48000.0, kBadValue },
        { "negative rate", [](test::OptionList& o) { o.addFloat(LV2_PARAMETERS__sampleRate, -1.0f); },
            rateReport, {}, 256, 48000.0, kBadValue },
        { "NaN rate",
            [nan](test::OptionList& o) { o.addFloat(LV2_PARAMETERS__sampleRate, static_cast<float>(nan)); },
            wpkLine("Host changed sampleRate to nan, ignored") + rateReport, {}, 256, 48000.0, kBadValue },
        { "infinite rate",
            [](test::OptionList& o) {
                // Infinity passes the check sampleRate > 0.0, so only the "ignored" message
                // appears. NaN fails that comparison as well, which is why its row expects both
                // texts.
                o.addFloat(LV2_PARAMETERS__sampleRate, std::numeric_limits<float>::infinity());
            },
            wpkLine("Host changed sampleRate to inf, ignored"), {}, 256, 48000.0, kBadValue },
        // Lengths no block can have are refused and the size kept; 2 is the
        // smallest that is taken.
        { "nominal length -1", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__nominalBlockLength, -1); },
            "", {}, 256, 48000.0, kBadValue },
        { "nominal length INT_MIN",
            [](test::OptionList& o) {
                // The length arrives as a signed integer while the buffer size is unsigned:
                // converted without a range check, this value would become 2147483648, and -1
                // would become 4294967295.
                o.addInt(LV2_BUF_SIZE__nominalBlockLength, std::numeric_limits<int32_t>::min());
            },
            "", {}, 256, 48000.0, kBadValue },
        { "nominal length 0", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__nominalBlockLength, 0); }, "",
            {}, 256, 48000.0, kBadValue },
        { "nominal length 1", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__nominalBlockLength, 1); }, "",
            {}, 256, 48000.0, kBadValue },
        { "maximum length -1", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__maxBlockLength, -1); }, "",
            {}, 256, 48000.0, kBadValue },
        { "maximum length INT_MIN",
            [](test::OptionList& o) {
                // The maximum length goes through the same limits as the nominal one, so the rows
                // repeat -1, INT_MIN, 0 and 1 for this key.
                o.addInt(LV2_BUF_SIZE__maxBlockLength, std::numeric_limits<int32_t>::min());
            },
            "", {}, 256, 48000.0, kBadValue },
        { "maximum length 0", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__maxBlockLength, 0); }, "", {},
            256, 48000.0, kBadValue },
        { "maximum length 1 beside a good rate",
            [](test::OptionList& o) {
                // The refused length sets the bad-value bit but does not hold back the rate behind
                // it, so the calls show a rate change and no size change.
                o.addInt(LV2_BUF_SIZE__maxBlockLength, 1).addFloat(LV2_PARAMETERS__sampleRate, 96000.0f);
            },
            "", rateBracket, 256, 96000.0, kBadValue },
        { "maximum length 2", [](test::OptionList& o) { o.addInt(LV2_BUF_SIZE__maxBlockLength, 2); }, "",
            sizeBracket, 2, 48000.0, kApplied },
        { "nominal length and rate together",
            [](test::OptionList& o) {
                // The nominal length is accepted although the instance started from a maximum. The
                // brackets follow the order of the list: size first, then rate.
                o.addInt(LV2_BUF_SIZE__nominalBlockLength, 128)
                    .addFloat(LV2_PARAMETERS__sampleRate, 44100.0f);
            },
            "",
            { Call::Deactivate, Call::BufferSizeChange, Call::Activate, Call::Deactivate,
                Call::SampleRateChange, Call::Activate },
            128, 44100.0, kApplied },
    };
    for (const Case& c : cases) {
        test::resetTestPlugin();
        test::Host fresh;
        // Starting from a maximum keeps later maximum options effective; with a nominal length
        // here, the maximum rows would be refused for a different reason.
        fresh.instantiateOptions.addInt(LV2_BUF_SIZE__maxBlockLength, 256);
        ASSERT_TRUE(fresh.instantiate(48000.0));
        fresh.descriptor->activate(fresh.handle);
        // Activation has just been logged, so the log is emptied to leave just the calls made by
        // set.
        gLog.count = 0;
        test::OptionList options(fresh.map);
        c.options(options);
        test::StderrCapture capture;
        EXPECT_EQ(fresh.setOptions(options), c.result) << c.what;
        EXPECT_EQ(capture.text(), c.messages) << c.what;
        EXPECT_EQ(gLog.calls(), c.calls) << c.what;
        EXPECT_EQ(gPlugin->data().bufferSize, c.bufferSize) << c.what;
        EXPECT_EQ(gPlugin->sampleRate(), c.sampleRate) << c.what;
    }

    // An option without a value, and a maximum length while the block size
    // comes from the nominal one: both are ignored, so not applied.
    test::resetTestPlugin();
    test::Host nominal;
    nominal.instantiateOptions.addInt(LV2_BUF_SIZE__nominalBlockLength, 256);
    ASSERT_TRUE(nominal.instantiate(48000.0));
    // Key, size and type are right and only the value pointer is null, so the refusal can come
    // from nothing else. The empty entry ends the array, which is handed to set directly.
    const LV2_Options_Option withoutValue[] = {
        { LV2_OPTIONS_INSTANCE, 0, nominal.map.map(LV2_PARAMETERS__sampleRate), sizeof(float),
            nominal.map.map(LV2_ATOM__Float), nullptr },
        {},
    };
    test::StderrCapture capture;
    EXPECT_EQ(interface->set(nominal.handle, withoutValue), kBadValue);
    EXPECT_EQ(capture.text(), wpkLine("Host changed sampleRate but with wrong value type"));
    test::OptionList maximum(nominal.map);
    // A valid 1024 is answered with a bad value because the nominal 256 is in charge, and the size
    // stays 256.
    maximum.addInt(LV2_BUF_SIZE__maxBlockLength, 1024);
    EXPECT_EQ(nominal.setOptions(maximum), kBadValue);
    EXPECT_EQ(gPlugin->data().bufferSize, 256u);
}
