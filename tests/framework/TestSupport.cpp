/*
 * Supplies what the framework tests share: stderr capture, the recording plug-in that makePlugin
 * returns, atom sequences and a small LV2 host. A test fills gConfig before it creates an
 * instance, because the TestPlugin constructor takes its counts and default values from there.
 * Host then drives the instance through the LV2 descriptor in the order instantiate, connectAll,
 * run, cleanup, with a sequence from SequenceBuilder on port 4. The plug-in's callbacks write to
 * gLog, and gPlugin points to the newest instance, so a test can compare what the host did with
 * what arrived. These globals outlive a test, so resetTestPlugin has to run between tests.
 */
#include "TestSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

#include "lv2/buf-size/buf-size.h"
#include "lv2/options/options.h"
#include "lv2/time/time.h"

#include "framework/src/PluginInternal.hpp"

// ---- the factory of this test program -------------------------------------

WPK::Plugin* WPK::makePlugin()
{
    if (test::gConfig.failCreation)
        return nullptr;
    return new test::TestPlugin;
}

namespace test {

namespace {

// The diagnostics must go to stderr in this process whatever the caller's
// environment says: the variable is dropped before any test runs, except in
// the capture scenarios that DiagnosticsTests.cpp runs in a child process.
const bool sCaptureVariableDropped = [] {
    if (std::getenv("WPK_FRAMEWORK_TEST_CAPTURE_CHILD") == nullptr)
        unsetenv("WPK_CAPTURE_CONSOLE_OUTPUT");
    return true;
}();

} // namespace

// ---- stderr capture -------------------------------------------------------

StderrCapture::StderrCapture()
    : savedFd(-1)
    , fileFd(-1)
    , active(true)
{
    // Text still pending in the stream belongs to the time before the capture, so it is flushed to
    // the old target first.
    std::fflush(stderr);
    char path[] = "/tmp/wpk-framework-stderr-XXXXXX";
    fileFd = mkstemp(path);
    // The open descriptor keeps the unlinked file alive. It vanishes when the descriptor is
    // closed, even if the test program dies.
    unlink(path);
    savedFd = dup(2);
    dup2(fileFd, 2);
}

StderrCapture::~StderrCapture()
{
    // Puts stderr back if the test never asked for the text. After an earlier call to text both of
    // its branches are skipped.
    text();
}

// Restores stderr first and reads the file afterwards. Both steps happen once, so a second call
// returns an empty string; keep the first result if it is needed twice.
std::string StderrCapture::text()
{
    if (active) {
        std::fflush(stderr);
        dup2(savedFd, 2);
        close(savedFd);
        active = false;
    }
    std::string result;
    if (fileFd >= 0) {
        char chunk[4096];
        ssize_t n;
        // savedFd aside, descriptor 2 shared its file offset with fileFd, which therefore stands
        // at the end of the captured text. Without rewinding, read would return nothing.
        lseek(fileFd, 0, SEEK_SET);
        while ((n = read(fileFd, chunk, sizeof(chunk))) > 0)
            result.append(chunk, static_cast<size_t>(n));
        close(fileFd);
        fileFd = -1;
    }
    return result;
}

std::string failureLine(const char* condition, const char* file, int line)
{
    return "[wpk] assertion failure: \"" + std::string(condition) + "\" in file " + file + ", line "
        + std::to_string(line) + "\n";
}

std::string wpkLine(const std::string& text)
{
    return "[wpk] " + text + "\n";
}

// ---- the test plug-in -----------------------------------------------------

TestPluginConfig gConfig;
CallLog gLog;
TestPlugin* gPlugin = nullptr;

void resetTestPlugin()
{
    gConfig = TestPluginConfig();
    // Setting the count to zero is enough, because old records beyond the count are never read.
    gLog.count = 0;
    WPK::nextBufferSize = 512;
    WPK::nextSampleRate = 48000.0;
    WPK::nextBundlePath = nullptr;
    WPK::nextChangeRequestsSupported = false;
    WPK::nextProbeInstance = false;
}

void CallLog::add(Call call, uint32_t index, double value)
{
    // Once 256 records are stored, further calls are dropped silently, so countOf can never exceed
    // 256 in a long test.
    if (count < kCapacity)
        records[count++] = { call, index, value };
}

// Builds a vector and so uses the heap. Call it outside any stretch whose allocations are being
// counted.
std::vector<Call> CallLog::calls() const
{
    std::vector<Call> result;
    for (int i = 0; i < count; ++i)
        result.push_back(records[i].call);
    return result;
}

int CallLog::countOf(Call call) const
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += records[i].call == call;
    return n;
}

TestPlugin::TestPlugin()
    : Plugin(gConfig.parameterCount, gConfig.programCount, gConfig.stateCount)
{
    // The array bound is checked as well, since parameterCount may be set above kMaxParameters.
    // Values past the configured count stay zero.
    for (uint32_t i = 0; i < gConfig.parameterCount && i < kMaxParameters; ++i)
        values[i] = gConfig.parameterDefaults[i];
    gPlugin = this;
}

TestPlugin::~TestPlugin()
{
    gLog.add(Call::Destroy);
    // With two instances alive, destroying the older one must not clear the pointer to the newer
    // one.
    if (gPlugin == this)
        gPlugin = nullptr;
}

void TestPlugin::describeAudioPort(bool isInput, uint32_t index, WPK::PluginAudioPort& port)
{
    // The CV hint is added before the base class fills in the port, so the base version already
    // sees it.
    if (gConfig.cvPorts)
        port.hints |= WPK::AudioPortIsCV;
    Plugin::describeAudioPort(isInput, index, port);
    // One array holds both directions: inputs 0 and 1 use entries 0 and 1, outputs 0 and 1 use
    // entries 2 and 3. It is set after the base call so that the configured group wins.
    port.groupId = gConfig.audioGroupIds[isInput ? index : 2 + index];
}

void TestPlugin::describeParameter(uint32_t index, WPK::PluginParameter& parameter)
{
    parameter.hints = gConfig.parameterHints[index];
    parameter.designation = gConfig.parameterDesignations[index];
    parameter.groupId = gConfig.parameterGroupIds[index];
    parameter.symbol = ("p" + std::to_string(index)).c_str();
    parameter.range.defaultValue = gConfig.parameterDefaults[index];
    // One owned enumeration, released with the parameter (leak-checked under ASan).
    if (index == 0) {
        parameter.enumeration.values = new WPK::EnumerationValue[2];
        parameter.enumeration.values[0].label = "off";
        parameter.enumeration.values[1].value = 1.0f;
        parameter.enumeration.values[1].label = "on";
        parameter.enumeration.valueCount = 2;
    }
}

void TestPlugin::describePortGroup(uint32_t groupId, WPK::PluginPortGroup& group)
{
    gLog.add(Call::DescribePortGroup, groupId);
    group.name = "Own group";
    group.symbol = "own_group";
}

void TestPlugin::applyParameterValue(uint32_t index, float value)
{
    values[index] = value;
    gLog.add(Call::ApplyParameter, index, value);
}

void TestPlugin::onActivate()
{
    gLog.add(Call::Activate);
}
void TestPlugin::onDeactivate()
{
    gLog.add(Call::Deactivate);
}

// Doubles the inputs into the outputs, so tests can see the buffers arrive.
void TestPlugin::process(const float** inputs, float** outputs, uint32_t frames)
{
    gLog.add(Call::Process, frames);
    lastFrames = frames;
    // The position and the processing flag are copied during the call, so a test can inspect after
    // run what the plug-in saw while processing.
    seenPosition = hostTimePosition();
    processingFlagSeen = pluginData()->isProcessing;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            outputs[c][i] = 2.0f * inputs[c][i];
}

void TestPlugin::onBufferSizeChange(uint32_t newSize)
{
    gLog.add(Call::BufferSizeChange, newSize);
}
bool TestPlugin::onSampleRateChange(double newRate)
{
    gLog.add(Call::SampleRateChange, 0, newRate);
    // The call is logged before the answer, so a refused rate change still shows up in gLog.
    return !gConfig.refuseSampleRates;
}
// Back to the values of construction, as the echo does.
void TestPlugin::onRestart()
{
    gLog.add(Call::Restart);
    for (uint32_t i = 0; i < gConfig.parameterCount && i < kMaxParameters; ++i)
        values[i] = gConfig.parameterDefaults[i];
}

// ---- atom sequences -------------------------------------------------------

const char* const kTicksPerBeatUri = "http://kxstudio.sf.net/ns/lv2ext/props#TimePositionTicksPerBeat";

// Opens the sequence and leaves its frame open. Later events are appended inside it, and the
// sequence's size grows with them until finish closes the frame.
SequenceBuilder::SequenceBuilder(UridMap& map)
    : fMap(map)
{
    lv2_atom_forge_init(&fForge, map.mapFeatureData());
    lv2_atom_forge_set_buffer(&fForge, fBuffer, sizeof(fBuffer));
    lv2_atom_forge_sequence_head(&fForge, &fSequenceFrame, 0);
}

// Appends one time position object at frame 0. The forge needs a strict order: time stamp, object
// head, then each key directly followed by its value. The value's kind picks the atom type, so a
// test can send the same property as a double, float, int, long or string.
SequenceBuilder& SequenceBuilder::position(const std::vector<TransportProperty>& properties)
{
    LV2_Atom_Forge_Frame objectFrame;
    lv2_atom_forge_frame_time(&fForge, 0);
    lv2_atom_forge_object(&fForge, &objectFrame, 0, fMap.map(LV2_TIME__Position));
    for (const TransportProperty& property : properties) {
        lv2_atom_forge_key(&fForge, fMap.map(property.key));
        const TransportValue& v = property.value;
        switch (v.kind) {
        case TransportValue::Double:
            lv2_atom_forge_double(&fForge, v.number);
            break;
        case TransportValue::Float:
            lv2_atom_forge_float(&fForge, static_cast<float>(v.number));
            break;
        case TransportValue::Int:
            lv2_atom_forge_int(&fForge, static_cast<int32_t>(v.integer));
            break;
        case TransportValue::Long:
            lv2_atom_forge_long(&fForge, v.integer);
            break;
        case TransportValue::String:
            // The text looks like a number but has the string type, and the stored number is
            // ignored. It serves as a value of a non-numeric type.
            lv2_atom_forge_string(&fForge, "12", 2);
            break;
        }
    }
    // Without this pop, the next event would be written inside this object and not beside it.
    lv2_atom_forge_pop(&fForge, &objectFrame);
    return *this;
}

SequenceBuilder& SequenceBuilder::intEvent(int32_t value)
{
    lv2_atom_forge_frame_time(&fForge, 0);
    lv2_atom_forge_int(&fForge, value);
    return *this;
}

// Carries a genuine bar property with the value 7 inside an object of the given type, so just the
// object type sets it apart from a position.
SequenceBuilder& SequenceBuilder::otherObject(const char* otype)
{
    LV2_Atom_Forge_Frame objectFrame;
    lv2_atom_forge_frame_time(&fForge, 0);
    lv2_atom_forge_object(&fForge, &objectFrame, 0, fMap.map(otype));
    lv2_atom_forge_key(&fForge, fMap.map(LV2_TIME__bar));
    lv2_atom_forge_long(&fForge, 7);
    lv2_atom_forge_pop(&fForge, &objectFrame);
    return *this;
}

// Closes the sequence on the first call; later calls return the same buffer. Add events before the
// first call, since anything appended later is not counted in the sequence's size. The result
// points into the builder, which must outlive its use.
const LV2_Atom_Sequence* SequenceBuilder::finish()
{
    if (fSequenceFrame.ref != 0) {
        lv2_atom_forge_pop(&fForge, &fSequenceFrame);
        fSequenceFrame.ref = 0;
    }
    return reinterpret_cast<const LV2_Atom_Sequence*>(fBuffer);
}

// ---- host -----------------------------------------------------------------

Host::Host()
    : descriptor(lv2_descriptor(0))
{
    emptyEvents.finish();
}

Host::~Host()
{
    // The destructor body runs before the members are destroyed, so the instance is gone before
    // the URID map, the options and the port buffers.
    cleanup();
}

// Adding any option to instantiateOptions replaces the fallback list entirely, including its block
// length of 256. The feature structs are locals and live just for this call. The new handle
// overwrites the old one, so call cleanup before instantiating again.
bool Host::instantiate(double sampleRate)
{
    OptionList fallback(map);
    fallback.addInt(LV2_BUF_SIZE__nominalBlockLength, 256);
    const LV2_Options_Option* options
        = instantiateOptions.empty() ? fallback.data() : instantiateOptions.data();

    LV2_Feature optionsFeature = { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
    LV2_Feature mapFeature = { LV2_URID__map, map.mapFeatureData() };
    LV2_Feature changeRequests
        = { "http://kxstudio.sf.net/ns/lv2ext/control-input-port-change-request", nullptr };
    // Offered first in every run, so the plug-in has to step over a feature it does not know to
    // find the others.
    LV2_Feature unknown = { "urn:test:unknown-feature", nullptr };
    std::vector<const LV2_Feature*> features = { &unknown };
    if (offerOptions)
        features.push_back(&optionsFeature);
    if (offerMap)
        features.push_back(&mapFeature);
    if (offerChangeRequests)
        features.push_back(&changeRequests);
    // LV2 marks the end of the feature array with a null pointer.
    features.push_back(nullptr);

    handle = descriptor->instantiate(descriptor, sampleRate, bundlePath, features.data());
    return handle != nullptr;
}

// Ports 0 and 1 are the audio inputs, 2 and 3 the outputs, 4 the events, and parameters start at
// 5, so parameter 3 is port 8. All eight controls are connected whatever parameterCount says.
void Host::connectAll()
{
    descriptor->connect_port(handle, 0, inputs[0]);
    descriptor->connect_port(handle, 1, inputs[1]);
    descriptor->connect_port(handle, 2, outputs[0]);
    descriptor->connect_port(handle, 3, outputs[1]);
    descriptor->connect_port(handle, 4, const_cast<LV2_Atom_Sequence*>(emptyEvents.finish()));
    for (uint32_t i = 0; i < kMaxParameters; ++i)
        descriptor->connect_port(handle, 5 + i, &controls[i]);
}

// Reconnects the event port on every run, so events passed to one run are not seen again by the
// next. The audio buffers limit frames to kMaxFrames.
void Host::run(uint32_t frames, const LV2_Atom_Sequence* events)
{
    descriptor->connect_port(
        handle, 4, const_cast<LV2_Atom_Sequence*>(events ? events : emptyEvents.finish()));
    descriptor->run(handle, frames);
}

void Host::cleanup()
{
    if (handle != nullptr)
        descriptor->cleanup(handle);
    // Clearing the handle lets the destructor follow an explicit cleanup without releasing the
    // instance twice.
    handle = nullptr;
}

// Needs a live instance. The options interface is fetched from the descriptor for each call, and
// the plug-in's status is returned unchanged.
uint32_t Host::setOptions(OptionList& options)
{
    const auto* interface = static_cast<const LV2_Options_Interface*>(
        descriptor->extension_data(LV2_OPTIONS__interface));
    return interface->set(handle, options.data());
}

} // namespace test
