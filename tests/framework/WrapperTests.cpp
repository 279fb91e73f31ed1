/*
 * Drives PluginWrapper the way a host would and compares its results, its stderr reports and the
 * calls that reach a configurable test plug-in. Each test first fills the globals gConfig and
 * WPK::next..., then constructs a wrapper, since construction is when those settings take effect.
 * Afterwards gPlugin gives access to the plug-in's own data and gLog to the ordered record of
 * calls it received. Larger tests are tables whose rows start with resetTestPlugin, because these
 * globals are shared by the whole program. Expected reports contain line numbers of
 * PluginInternal.hpp, so moving a guard in that header means updating the numbers here.
 */
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "framework/src/PluginInternal.hpp"

using test::Call;
using test::failureLine;
using test::gConfig;
using test::gLog;
using test::gPlugin;
using WPK::PluginWrapper;

namespace {

// The source name expected in the reports; the line numbers passed along with it refer to this
// header.
constexpr const char* kUnit = "PluginInternal.hpp";

// Gives each test a fresh start for the shared globals. SetUp runs once per test, not once per
// table row, so tests that loop over cases repeat the reset themselves.
class Wrapper : public ::testing::Test {
protected:
    void SetUp() override { test::resetTestPlugin(); }
};

// One guarded operation, the report it must write and a check of its result.
struct GuardCase {
    // Used only to label a failed expectation; it plays no part in choosing what is called.
    const char* operation;
    // The guard's expression as it appears in the report, so spacing counts as well: "! fIsActive"
    // has a blank after the exclamation mark.
    const char* condition;
    int line;
    // Performs the call and answers whether the result was the harmless fallback. For operations
    // without a result it returns true or checks that the wrapper stayed inactive.
    std::function<bool(PluginWrapper&)> callReturnsNeutral;
};

// Runs the cases in order on one wrapper, so a case must not leave behind state that a later one
// would trip over. The full text is compared, which means a second report from the same call fails
// the case too.
void expectGuards(PluginWrapper& wrapper, const std::vector<GuardCase>& cases)
{
    for (const GuardCase& c : cases) {
        // A new capture for each case keeps the reports apart. It has to exist before the call, or
        // the report would be missed.
        test::StderrCapture capture;
        const bool neutral = c.callReturnsNeutral(wrapper);
        EXPECT_EQ(capture.text(), failureLine(c.condition, kUnit, c.line)) << c.operation;
        EXPECT_TRUE(neutral) << c.operation;
    }
}

// The id has to be tested against kPortGroupNone rather than zero, because 0 is a valid group id
// that a plug-in can describe itself.
bool isEmptyPortGroup(const WPK::PluginPortGroup& g)
{
    return g.name.isEmpty() && g.symbol.isEmpty() && g.groupId == WPK::kPortGroupNone;
}

} // namespace

// A failed creation must leave a wrapper that can still be called: each operation below writes one
// report and hands back a neutral value instead of dereferencing a null pointer.
TEST_F(Wrapper, WithoutAPluginEveryOperationReportsAndDoesNothing)
{
    // Must come before the wrapper, whose constructor is what attempts the creation.
    gConfig.failCreation = true;
    // Stays alive until the end of the test, so the captures opened in expectGuards are nested
    // inside this one.
    test::StderrCapture construction;
    PluginWrapper wrapper;
    EXPECT_EQ(construction.text(), failureLine("fPlugin != nullptr", kUnit, 338));
    EXPECT_FALSE(wrapper.isValid());

    const char* plugin = "fPlugin != nullptr";
    const char* data = "fData != nullptr";
    // Pointer and index share one condition, so a null fData yields this text even for index 0.
    // isParameterOutput expects the same line as parameterHints, 644, because it reports through
    // that guard.
    const char* indexed = "fData != nullptr && index < fData->parameterCount";
    // Null channel pointers for run: the guard has to stop the call before a sample is read or
    // written. The lambda holds this array by reference, which is fine because expectGuards
    // finishes before the array goes out of scope.
    float* noBuffers[2] = { nullptr, nullptr };
    expectGuards(wrapper,
        {
            { "pluginName", plugin, 501,
                [](PluginWrapper& w) { return std::strcmp(w.pluginName(), "") == 0; } },
            { "pluginLabel", plugin, 508,
                [](PluginWrapper& w) { return std::strcmp(w.pluginLabel(), "") == 0; } },
            { "pluginDescription", plugin, 515,
                [](PluginWrapper& w) { return std::strcmp(w.pluginDescription(), "") == 0; } },
            { "pluginMaker", plugin, 522,
                [](PluginWrapper& w) { return std::strcmp(w.pluginMaker(), "") == 0; } },
            { "pluginHomePage", plugin, 529,
                [](PluginWrapper& w) { return std::strcmp(w.pluginHomePage(), "") == 0; } },
            { "pluginLicense", plugin, 536,
                [](PluginWrapper& w) { return std::strcmp(w.pluginLicense(), "") == 0; } },
            { "pluginVersion", plugin, 543, [](PluginWrapper& w) { return w.pluginVersion() == 0; } },
            { "pluginUniqueId", plugin, 550, [](PluginWrapper& w) { return w.pluginUniqueId() == 0; } },
            { "audioPort", data, 574,
                [](PluginWrapper& w) {
                    const WPK::PluginAudioPort& p = w.audioPort(true, 0);
                    return p.hints == 0 && p.name.isEmpty() && p.symbol.isEmpty()
                        && p.groupId == WPK::kPortGroupNone;
                } },
            { "parameterCount", data, 630, [](PluginWrapper& w) { return w.parameterCount() == 0; } },
            { "parameterHints", indexed, 644, [](PluginWrapper& w) { return w.parameterHints(0) == 0; } },
            { "isParameterOutput", indexed, 644, [](PluginWrapper& w) { return !w.isParameterOutput(0); } },
            { "parameterDesignation", indexed, 651,
                [](PluginWrapper& w) { return w.parameterDesignation(0) == WPK::DesignationNone; } },
            { "parameterName", indexed, 690, [](PluginWrapper& w) { return w.parameterName(0).isEmpty(); } },
            { "parameterShortName", indexed, 697,
                [](PluginWrapper& w) { return w.parameterShortName(0).isEmpty(); } },
            { "parameterSymbol", indexed, 704,
                [](PluginWrapper& w) { return w.parameterSymbol(0).isEmpty(); } },
            { "parameterUnit", indexed, 711, [](PluginWrapper& w) { return w.parameterUnit(0).isEmpty(); } },
            { "parameterDescription", indexed, 718,
                [](PluginWrapper& w) { return w.parameterDescription(0).isEmpty(); } },
            { "parameterEnumeration", indexed, 725,
                [](PluginWrapper& w) {
                    const WPK::ParameterEnumeration& e = w.parameterEnumeration(0);
                    // The fallback is a default enumeration: ownsValues is true even though there
                    // is no array to own.
                    return e.valueCount == 0 && !e.restricted && e.values == nullptr && e.ownsValues;
                } },
            { "parameterRange", indexed, 732,
                [](PluginWrapper& w) {
                    const WPK::ParameterRange& r = w.parameterRange(0);
                    // The neutral range is 0 to 1 rather than all zeros, so minimum and maximum
                    // still differ.
                    return r.defaultValue == 0.0f && r.minimum == 0.0f && r.maximum == 1.0f;
                } },
            { "parameterMidiController", indexed, 739,
                [](PluginWrapper& w) { return w.parameterMidiController(0) == 0; } },
            { "parameterGroupId", indexed, 746,
                [](PluginWrapper& w) { return w.parameterGroupId(0) == WPK::kPortGroupNone; } },
            { "parameterValue", plugin, 761, [](PluginWrapper& w) { return w.parameterValue(0) == 0.0f; } },
            { "setParameterValue", plugin, 769,
                [](PluginWrapper& w) {
                    w.setParameterValue(0, 1.0f);
                    // Nothing is returned by the setter, so the report alone decides this case.
                    return true;
                } },
            { "portGroupCount", data, 795, [](PluginWrapper& w) { return w.portGroupCount() == 0; } },
            { "portGroupById", "fData != nullptr && fData->portGroupCount != 0", 802,
                [](PluginWrapper& w) { return isEmptyPortGroup(w.portGroupById(WPK::kPortGroupStereoId)); } },
            { "portGroupByIndex", "fData != nullptr && index < fData->portGroupCount", 817,
                [](PluginWrapper& w) { return isEmptyPortGroup(w.portGroupByIndex(0)); } },
            { "portGroupSymbol", data, 824, [](PluginWrapper& w) { return w.portGroupSymbol(0).isEmpty(); } },
            { "setTimePosition", data, 942,
                [](PluginWrapper& w) {
                    w.setTimePosition({});
                    return true;
                } },
            { "activate", plugin, 957,
                [](PluginWrapper& w) {
                    w.activate();
                    return !w.isActive();
                } },
            { "deactivate", plugin, 966,
                [](PluginWrapper& w) {
                    w.deactivate();
                    return !w.isActive();
                } },
            { "run", data, 1004,
                [&noBuffers](PluginWrapper& w) {
                    w.run(nullptr, noBuffers, 16);
                    // With a plug-in present, run activates an inactive wrapper by itself. Here
                    // the guard must come before that step, leaving the wrapper inactive.
                    return !w.isActive();
                } },
            { "setBufferSize", data, 1049,
                [](PluginWrapper& w) {
                    w.setBufferSize(1024);
                    return true;
                } },
            { "setSampleRate", data, 1070,
                [](PluginWrapper& w) {
                    w.setSampleRate(96000.0);
                    return true;
                } },
        });
}

// With a plug-in present the pointer half of each condition holds, so the same reports now come
// from the index or the count.
TEST_F(Wrapper, IndexGuardsOfAValidPlugin)
{
    // Valid indices are 0 and 1, which makes 2 the first one out of range. No port groups are
    // configured, so both group lookups fail even for 0.
    gConfig.parameterCount = 2;
    PluginWrapper wrapper;
    const char* indexed = "fData != nullptr && index < fData->parameterCount";
    expectGuards(wrapper,
        {
            { "parameterValue", indexed, 762, [](PluginWrapper& w) { return w.parameterValue(2) == 0.0f; } },
            { "setParameterValue", indexed, 770,
                [](PluginWrapper& w) {
                    w.setParameterValue(2, 1.0f);
                    return true;
                } },
            { "parameterHints", indexed, 644, [](PluginWrapper& w) { return w.parameterHints(2) == 0; } },
            { "parameterDesignation", indexed, 651,
                [](PluginWrapper& w) { return w.parameterDesignation(7) == WPK::DesignationNone; } },
            { "parameterSymbol", indexed, 704,
                [](PluginWrapper& w) { return w.parameterSymbol(2).isEmpty(); } },
            { "portGroupById", "fData != nullptr && fData->portGroupCount != 0", 802,
                [](PluginWrapper& w) { return isEmptyPortGroup(w.portGroupById(0)); } },
            { "portGroupByIndex", "fData != nullptr && index < fData->portGroupCount", 817,
                [](PluginWrapper& w) { return isEmptyPortGroup(w.portGroupByIndex(0)); } },
            { "audioPort", "index < 2", 575,
                [](PluginWrapper& w) { return w.audioPort(false, 2).name.isEmpty(); } },
        });
    // The rejected setParameterValue(2, 1.0f) must not have reached the plug-in.
    EXPECT_EQ(gLog.countOf(Call::ApplyParameter), 0);

    // A plug-in without parameters has no array at all.
    gConfig.parameterCount = 0;
    // Lives alongside the first wrapper. gPlugin now has to mean the newer plug-in, as the first
    // one does have a parameter array.
    PluginWrapper none;
    EXPECT_EQ(none.parameterCount(), 0u);
    EXPECT_EQ(gPlugin->data().parameters, nullptr);
    test::StderrCapture capture;
    // With a count of 0 even index 0 fails index < parameterCount, so the null array is not
    // touched.
    EXPECT_EQ(none.parameterValue(0), 0.0f);
    EXPECT_EQ(capture.text(), failureLine(indexed, kUnit, 762));
}

// Follows values in both directions: host settings into the plug-in's data, and the plug-in's
// declarations out through the wrapper's getters.
TEST_F(Wrapper, DeclarationsAndSettingsReachThePlugin)
{
    gConfig.parameterCount = 2;
    gConfig.parameterDefaults[1] = 0.25f;
    // A local array with an address of its own, so that the checks below can tell a copied string
    // from a stored pointer.
    const char bundle[] = "/some/bundle/";
    WPK::nextBundlePath = bundle;
    WPK::nextChangeRequestsSupported = true;
    WPK::nextProbeInstance = true;
    WPK::nextBufferSize = 333;
    WPK::nextSampleRate = 44100.0;
    test::StderrCapture capture;
    PluginWrapper wrapper;
    // Valid settings and declarations must construct without a single report.
    EXPECT_EQ(capture.text(), "");

    const WPK::PluginData& data = gPlugin->data();
    EXPECT_TRUE(data.changeRequestsSupported);
    EXPECT_TRUE(data.probeInstance);
    EXPECT_EQ(data.bufferSize, 333u);
    EXPECT_EQ(gPlugin->sampleRate(), 44100.0);
    ASSERT_NE(data.bundlePath, nullptr);
    // Compares addresses, while the next check compares the characters; together they show that
    // the text was duplicated.
    EXPECT_NE(data.bundlePath, bundle) << "a copy of the host's text";
    EXPECT_STREQ(data.bundlePath, bundle);
    EXPECT_FALSE(data.timePosition.playing);
    EXPECT_EQ(data.timePosition.bar, 0);

    EXPECT_STREQ(wrapper.pluginName(), "TestPlugin") << "the base name is the label";
    EXPECT_STREQ(wrapper.pluginDescription(), "");
    EXPECT_STREQ(wrapper.pluginHomePage(), "");
    EXPECT_EQ(wrapper.pluginVersion(), 0x010203u);
    EXPECT_EQ(wrapper.pluginUniqueId(), 42);

    const char* names[4] = { "Audio Input 1", "Audio Input 2", "Audio Output 1", "Audio Output 2" };
    const char* symbols[4] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" };
    // The first two rounds ask for inputs, the last two for outputs. For i = 3 that is output
    // index 1, called "Audio Output 2": indices start at 0 but the numbers in names and symbols
    // start at 1.
    for (uint32_t i = 0; i < 4; ++i) {
        const WPK::PluginAudioPort& port = wrapper.audioPort(i < 2, i % 2);
        EXPECT_STREQ(port.name.buffer(), names[i]);
        EXPECT_STREQ(port.symbol.buffer(), symbols[i]);
    }

    // Fields the test plug-in leaves alone keep the base defaults.
    EXPECT_EQ(wrapper.parameterCount(), 2u);
    EXPECT_STREQ(wrapper.parameterSymbol(1).buffer(), "p1");
    EXPECT_TRUE(wrapper.parameterName(1).isEmpty());
    EXPECT_TRUE(wrapper.parameterUnit(1).isEmpty());
    EXPECT_EQ(wrapper.parameterRange(1).defaultValue, 0.25f);
    EXPECT_EQ(wrapper.parameterRange(1).minimum, 0.0f);
    EXPECT_EQ(wrapper.parameterRange(1).maximum, 1.0f);
    EXPECT_EQ(wrapper.parameterMidiController(1), 0);
    EXPECT_EQ(wrapper.parameterGroupId(1), WPK::kPortGroupNone);
    EXPECT_EQ(wrapper.parameterDesignation(1), WPK::DesignationNone);
    EXPECT_EQ(wrapper.parameterEnumeration(1).values, nullptr);
    EXPECT_TRUE(wrapper.parameterEnumeration(1).ownsValues);
    EXPECT_EQ(wrapper.parameterEnumeration(0).valueCount, 2);
    EXPECT_STREQ(wrapper.parameterEnumeration(0).values[1].label.buffer(), "on");
    // Without any setParameterValue call, the current value equals the configured default.
    EXPECT_EQ(wrapper.parameterValue(1), 0.25f);

    // CV ports are named after their kind.
    gConfig.cvPorts = true;
    PluginWrapper cv;
    EXPECT_STREQ(cv.audioPort(true, 1).name.buffer(), "CV Input 2");
    EXPECT_STREQ(cv.audioPort(false, 0).symbol.buffer(), "cv_out_1");
    EXPECT_STREQ(gPlugin->data().bundlePath, bundle) << "every plug-in copies the settings";
}

// Bad settings and missing feature macros are reported but do not stop construction: the wrapper
// is valid afterwards and the parameters are set up.
TEST_F(Wrapper, BaseConstructorReportsAndCarriesOn)
{
    struct Case {
        uint32_t bufferSize;
        double sampleRate;
        uint32_t programs;
        uint32_t states;
        std::string report;
    };
    const std::string programs
        = test::wpkLine("WPK warning: Plugins with programs must define `WPK_PLUGIN_WANT_PROGRAMS` to 1");
    const std::string states
        = test::wpkLine("WPK warning: Plugins with state must define `WPK_PLUGIN_WANT_STATE` to 1");
    // The sample rate counts as zero when its magnitude is below DBL_EPSILON, about 2.2e-16. So
    // -1e-17 is reported, DBL_EPSILON itself is not, and -48000 passes because the sign is
    // ignored. The last row breaks all four rules at once and fixes the order of the reports.
    const Case cases[] = {
        { 0, 48000.0, 0, 0, failureLine("bufferSize != 0", kUnit, 220) },
        { 512, 0.0, 0, 0, failureLine("w_isNotZero(sampleRate)", kUnit, 221) },
        { 512, -1e-17, 0, 0, failureLine("w_isNotZero(sampleRate)", kUnit, 221) },
        { 512, DBL_EPSILON, 0, 0, "" },
        { 512, -48000.0, 0, 0, "" },
        { 512, 48000.0, 1, 0, programs },
        { 512, 48000.0, 0, 3, states },
        { 0, 0.0, 2, 1,
            failureLine("bufferSize != 0", kUnit, 220) + failureLine("w_isNotZero(sampleRate)", kUnit, 221)
                + programs + states },
    };
    // The wrapper is destroyed at the end of each round, before the next reset touches the shared
    // globals.
    for (const Case& c : cases) {
        test::resetTestPlugin();
        gConfig.parameterCount = 3;
        gConfig.programCount = c.programs;
        gConfig.stateCount = c.states;
        WPK::nextBufferSize = c.bufferSize;
        WPK::nextSampleRate = c.sampleRate;
        test::StderrCapture capture;
        PluginWrapper wrapper;
        EXPECT_EQ(capture.text(), c.report) << c.bufferSize << " " << c.sampleRate;
        EXPECT_TRUE(wrapper.isValid());
        EXPECT_EQ(wrapper.parameterCount(), 3u);
        // A buffer size of 0 is reported yet stored unchanged, not replaced by a default.
        EXPECT_EQ(gPlugin->data().bufferSize, c.bufferSize);
    }
}

// Activating twice or deactivating twice is reported and ignored, while run may activate on its
// own. Both wrappers live in inner blocks so that their destruction is logged before the calls are
// compared.
TEST_F(Wrapper, ActivationRules)
{
    float left[4] = {}, right[4] = {};
    float* outputs[2] = { left, right };
    const float* inputs[2] = { left, right };
    {
        PluginWrapper wrapper;
        test::StderrCapture capture;
        wrapper.activate();
        wrapper.activate();
        EXPECT_EQ(capture.text(), failureLine("! fIsActive", kUnit, 958));
        EXPECT_TRUE(wrapper.isActive());
    }
    EXPECT_EQ(gLog.calls(), (std::vector<Call> { Call::Activate, Call::Destroy }))
        << "no deactivation on destruction";

    // Drops the first wrapper's records but keeps the configuration; calls() then starts afresh.
    gLog.count = 0;
    {
        PluginWrapper wrapper;
        test::StderrCapture capture;
        wrapper.deactivate();
        wrapper.run(inputs, outputs, 4); // activates implicitly, silently
        // Noted by the plug-in during processing: isProcessing must be set inside the process call
        // and cleared again once run returns.
        const bool processingSeen = gPlugin->processingFlagSeen;
        const bool processingAfter = gPlugin->data().isProcessing;
        // Reported as a second activation, which proves that run left the wrapper active.
        wrapper.activate();
        wrapper.deactivate();
        wrapper.deactivate();
        // In order: the deactivate before anything was active, the activate after run, and the
        // second of the two closing deactivates. The implicit activation in run adds no text.
        EXPECT_EQ(capture.text(),
            failureLine("fIsActive", kUnit, 967) + failureLine("! fIsActive", kUnit, 958)
                + failureLine("fIsActive", kUnit, 967));
        EXPECT_TRUE(processingSeen);
        EXPECT_FALSE(processingAfter);
        EXPECT_FALSE(wrapper.isActive());
    }
    // The three refused calls leave no trace in the log; only the effective transitions reach the
    // plug-in.
    EXPECT_EQ(
        gLog.calls(), (std::vector<Call> { Call::Activate, Call::Process, Call::Deactivate, Call::Destroy }));
}

// Only the host's activate after a deactivate restarts the plug-in: not the
// first activate, not the implicit one of run (which must not allocate), not
// the brackets around a buffer-size or sample-rate change.
TEST_F(Wrapper, RestartsFollowADeactivate)
{
    float left[4] = {}, right[4] = {};
    float* outputs[2] = { left, right };
    const float* inputs[2] = { left, right };
    const struct {
        const char* steps; // a activate, d deactivate, r run, s new sample rate, b new buffer size
        // Holds one entry per 'a' step. Activations made by run or around a setting change return
        // nothing to the host, so they show up in calls only.
        std::vector<bool> restarted; // what each activate answered
        // In "adr" the activation after the deactivate comes from run, so Restart is absent; in
        // "ardar" the same position is an explicit activate, and Restart precedes Activate.
        std::vector<Call> calls;
    } cases[] = {
        { "ar", { false }, { Call::Activate, Call::Process } },
        { "ardar", { false, true },
            { Call::Activate, Call::Process, Call::Deactivate, Call::Restart, Call::Activate,
                Call::Process } },
        { "adr", { false }, { Call::Activate, Call::Deactivate, Call::Activate, Call::Process } },
        { "adada", { false, true, true },
            { Call::Activate, Call::Deactivate, Call::Restart, Call::Activate, Call::Deactivate,
                Call::Restart, Call::Activate } },
        { "asb", { false },
            { Call::Activate, Call::Deactivate, Call::SampleRateChange, Call::Activate, Call::Deactivate,
                Call::BufferSizeChange, Call::Activate } },
    };
    for (const auto& c : cases) {
        test::resetTestPlugin();
        PluginWrapper wrapper;
        std::vector<bool> restarted;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 'a':
                restarted.push_back(wrapper.activate());
                break;
            case 'd':
                wrapper.deactivate();
                break;
            case 'r':
                wrapper.run(inputs, outputs, 4);
                break;
            case 's':
                wrapper.setSampleRate(96000.0);
                break;
            case 'b':
                wrapper.setBufferSize(1024);
                break;
            }
        }
        EXPECT_EQ(restarted, c.restarted) << c.steps;
        // Checked while the wrapper still exists, so the expected lists do not end in Destroy.
        EXPECT_EQ(gLog.calls(), c.calls) << c.steps;
    }
}

// An active plug-in is deactivated around a change and activated again afterwards; an inactive one
// just gets the notification. An unchanged or rejected value causes no calls at all.
TEST_F(Wrapper, BufferSizeAndSampleRateChanges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Call> bracketBuffer = { Call::Deactivate, Call::BufferSizeChange, Call::Activate };
    const std::vector<Call> bracketRate = { Call::Deactivate, Call::SampleRateChange, Call::Activate };
    const std::string rateReport = failureLine("sampleRate > 0.0", kUnit, 1072);
    struct Case {
        const char* what;
        bool active;
        bool bufferSize; // else the sample rate
        // Holds a buffer size or a sample rate; a double represents each 32-bit size exactly, so
        // the cast back loses nothing.
        double value;
        std::vector<Call> calls;
        std::string report;
        // What the plug-in's data must hold afterwards, which differs from value when the change
        // is ignored or refused.
        double stored;
        bool pluginRefuses = false; // onSampleRateChange answers false
        bool accepted = true; // setSampleRate's result
    };
    // Built with buffer size 512 and sample rate 0.5 (a small rate makes the
    // DBL_EPSILON comparison visible).
    const double ulp = std::nextafter(0.5, 1.0) - 0.5; // 2^-53 < DBL_EPSILON
    // Sizes 0 and 1 are reported but still applied, whereas bad rates are turned down. NaN fails
    // sampleRate > 0.0 and is reported; infinity passes that test and is refused silently. A rate
    // within DBL_EPSILON counts as accepted although nothing is called. When the plug-in refuses,
    // the closing Activate still follows and the old rate stays.
    const Case cases[] = {
        { "new size, inactive", false, true, 1024, { Call::BufferSizeChange }, "", 1024 },
        { "new size, active", true, true, 1024, bracketBuffer, "", 1024 },
        { "same size", true, true, 512, {}, "", 512 },
        { "size 1", false, true, 1, { Call::BufferSizeChange }, failureLine("bufferSize >= 2", kUnit, 1051),
            1 },
        { "size 0", false, true, 0, { Call::BufferSizeChange }, failureLine("bufferSize >= 2", kUnit, 1051),
            0 },
        { "new rate, inactive", false, false, 96000.0, { Call::SampleRateChange }, "", 96000.0 },
        { "new rate, active", true, false, 96000.0, bracketRate, "", 96000.0 },
        { "rate within DBL_EPSILON", true, false, 0.5 + ulp, {}, "", 0.5 },
        { "rate DBL_EPSILON away", false, false, 0.5 + 2 * ulp, { Call::SampleRateChange }, "",
            0.5 + 2 * ulp },
        { "rate 0", true, false, 0.0, {}, rateReport, 0.5, false, false },
        { "negative rate", false, false, -48000.0, {}, rateReport, 0.5, false, false },
        { "NaN rate", false, false, nan, {}, rateReport, 0.5, false, false },
        { "infinite rate", false, false, inf, {}, "", 0.5, false, false },
        // The plug-in keeps running at its rate: so does the stored one.
        { "rate the plug-in refuses, inactive", false, false, 96000.0, { Call::SampleRateChange }, "", 0.5,
            true, false },
        { "rate the plug-in refuses, active", true, false, 96000.0, bracketRate, "", 0.5, true, false },
    };
    for (const Case& c : cases) {
        test::resetTestPlugin();
        WPK::nextBufferSize = 512;
        WPK::nextSampleRate = 0.5;
        gConfig.refuseSampleRates = c.pluginRefuses;
        PluginWrapper wrapper;
        if (c.active)
            wrapper.activate();
        // Discards the activation above, so the log begins with the change under test.
        gLog.count = 0;
        test::StderrCapture capture;
        if (c.bufferSize)
            wrapper.setBufferSize(static_cast<uint32_t>(c.value));
        else
            EXPECT_EQ(wrapper.setSampleRate(c.value), c.accepted) << c.what;
        EXPECT_EQ(capture.text(), c.report) << c.what;
        EXPECT_EQ(gLog.calls(), c.calls) << c.what;
        EXPECT_EQ(wrapper.isActive(), c.active) << c.what;
        if (c.bufferSize)
            EXPECT_EQ(gPlugin->data().bufferSize, static_cast<uint32_t>(c.stored)) << c.what;
        else
            EXPECT_EQ(gPlugin->sampleRate(), c.stored) << c.what;
        // The notification carries the new value.
        if (c.calls.size() == 1 && !c.bufferSize) {
            EXPECT_EQ(gLog.records[0].value, c.value) << c.what;
        }
        if (!c.calls.empty() && c.bufferSize) {
            // When active, Deactivate is record 0 and the notification follows at 1. Sizes are
            // logged in index, rates in value.
            EXPECT_EQ(gLog.records[c.active ? 1 : 0].index, static_cast<uint32_t>(c.value)) << c.what;
        }
    }
}

// Groups come from the ids used by audio ports and parameters: duplicates are merged,
// kPortGroupNone is left out and the rest is sorted by id.
TEST_F(Wrapper, PortGroupsAreCollectedInIdOrder)
{
    using WPK::kPortGroupMonoId;
    using WPK::kPortGroupNone;
    using WPK::kPortGroupStereoId;
    struct Expected {
        uint32_t id;
        const char* name;
        const char* symbol;
    };
    struct Case {
        const char* what;
        uint32_t audio[4];
        std::vector<uint32_t> parameterGroups;
        std::vector<Expected> groups;
        // Shows which groups the plug-in had to describe; the mono and stereo groups get their
        // texts without asking it.
        std::vector<uint32_t> askedIds; // describePortGroup calls, in order
    };
    const uint32_t none = kPortGroupNone;
    // The plug-in is asked only for ids below the number of distinct groups. Parameters in groups
    // 7 and 5 give two groups, sorted as 5 and 7; neither id is below 2, so both stay blank. Group
    // 1 plus mono also makes two, and 1 is below 2, so it is described. Id 2 next to stereo equals
    // the count and is not.
    const Case cases[] = {
        { "own group and stereo",
            { kPortGroupStereoId, kPortGroupStereoId, kPortGroupStereoId, kPortGroupStereoId }, { 0, 0 },
            { { 0, "Own group", "own_group" }, { kPortGroupStereoId, "Stereo", "wpk_stereo" } }, { 0 } },
        { "ids beyond the count stay empty", { none, none, none, none }, { 7, 5 },
            { { 5, "", "" }, { 7, "", "" } }, {} },
        { "mono inputs and group 1", { kPortGroupMonoId, kPortGroupMonoId, none, none }, { none, 1 },
            { { 1, "Own group", "own_group" }, { kPortGroupMonoId, "Mono", "wpk_mono" } }, { 1 } },
        { "an id equal to the count is not the plug-in's",
            { kPortGroupStereoId, kPortGroupStereoId, none, none }, { 2, 2 },
            { { 2, "", "" }, { kPortGroupStereoId, "Stereo", "wpk_stereo" } }, {} },
        { "no groups", { none, none, none, none }, { none, none }, {}, {} },
    };
    for (const Case& c : cases) {
        test::resetTestPlugin();
        gConfig.parameterCount = static_cast<uint32_t>(c.parameterGroups.size());
        for (uint32_t i = 0; i < 4; ++i)
            gConfig.audioGroupIds[i] = c.audio[i];
        for (size_t i = 0; i < c.parameterGroups.size(); ++i)
            gConfig.parameterGroupIds[i] = c.parameterGroups[i];
        PluginWrapper wrapper;

        // Must be fatal, since the loop below indexes by the expected size; a mismatch also ends
        // the remaining cases.
        ASSERT_EQ(wrapper.portGroupCount(), c.groups.size()) << c.what;
        for (uint32_t i = 0; i < c.groups.size(); ++i) {
            const WPK::PluginPortGroup& group = wrapper.portGroupByIndex(i);
            EXPECT_EQ(group.groupId, c.groups[i].id) << c.what;
            EXPECT_STREQ(group.name.buffer(), c.groups[i].name) << c.what;
            EXPECT_STREQ(group.symbol.buffer(), c.groups[i].symbol) << c.what;
            // Compares addresses: lookup by id and by index must return the same stored object,
            // not equal copies.
            EXPECT_EQ(&wrapper.portGroupById(c.groups[i].id), &group) << c.what;
            EXPECT_STREQ(wrapper.portGroupSymbol(c.groups[i].id).buffer(), c.groups[i].symbol) << c.what;
        }
        // Reads the records directly because calls() gives only the kind of call, and the group id
        // is needed here.
        std::vector<uint32_t> asked;
        for (int i = 0; i < gLog.count; ++i)
            if (gLog.records[i].call == Call::DescribePortGroup)
                asked.push_back(gLog.records[i].index);
        EXPECT_EQ(asked, c.askedIds) << c.what;
        // Without groups there is no array, and portGroupById would report its guard, so the
        // unknown-id lookup is tried only when groups exist.
        if (c.groups.empty()) {
            EXPECT_EQ(gPlugin->data().portGroups, nullptr) << c.what;
        } else {
            EXPECT_TRUE(isEmptyPortGroup(wrapper.portGroupById(12345))) << "unknown ids give the empty group";
        }
    }
}
