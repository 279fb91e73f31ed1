// Test support for the framework tests: a recording test plug-in (the
// program's makePlugin), stderr capture, and a small LV2 host (the host
// kit's URID map and options, features, atom sequences built with the SDK's
// forge).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/atom/forge.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"

#include "framework/src/Plugin.hpp"
#include "hostkit/Options.h"
#include "hostkit/UridMap.h"

namespace test {

// ---- stderr capture -------------------------------------------------------

// Redirects file descriptor 2 into a temporary file while alive.  The
// diagnostics channels write to the stderr stream, which is unbuffered.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text(); // everything written so far; ends the capture

private:
    int savedFd;
    int fileFd;
    bool active;
};

// The assertion line the check macros write.
std::string failureLine(const char* condition, const char* file, int line);
// "[wpk] " + text + "\n".
std::string wpkLine(const std::string& text);

// ---- the test plug-in -----------------------------------------------------

constexpr uint32_t kMaxParameters = 8;

// How the next test plug-in describes itself; reset by every fixture.
struct TestPluginConfig {
    bool failCreation = false; // makePlugin returns null
    uint32_t parameterCount = 0;
    uint32_t programCount = 0;
    uint32_t stateCount = 0;
    bool cvPorts = false; // audio ports declared as CV
    uint32_t audioGroupIds[4]
        = { WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone };
    uint32_t parameterHints[kMaxParameters] = {};
    uint32_t parameterDesignations[kMaxParameters] = {};
    uint32_t parameterGroupIds[kMaxParameters]
        = { WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone,
              WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone, WPK::kPortGroupNone };
    float parameterDefaults[kMaxParameters] = {};
    bool refuseSampleRates = false; // onSampleRateChange answers false
};

enum class Call {
    Activate,
    Deactivate,
    Process,
    BufferSizeChange,
    SampleRateChange,
    Restart,
    ApplyParameter,
    DescribePortGroup,
    Destroy
};

struct CallRecord {
    Call call;
    uint32_t index; // parameter index, group id, new buffer size
    double value; // parameter value, new sample rate
};

// Fixed-size so that recording never touches the heap (run is checked for that).
struct CallLog {
    static constexpr int kCapacity = 256;
    CallRecord records[kCapacity];
    int count = 0;

    void add(Call call, uint32_t index = 0, double value = 0.0);
    std::vector<Call> calls() const;
    int countOf(Call call) const;
};

class TestPlugin : public WPK::Plugin {
public:
    TestPlugin();
    ~TestPlugin() override;

    const char* pluginLabel() const override { return "TestPlugin"; }
    const char* pluginMaker() const override { return "Test Maker"; }
    const char* pluginLicense() const override { return "ISC"; }
    uint32_t pluginVersion() const override { return 0x010203; }
    int64_t pluginUniqueId() const override { return 42; }

    void describeAudioPort(bool isInput, uint32_t index, WPK::PluginAudioPort& port) override;
    void describeParameter(uint32_t index, WPK::PluginParameter& parameter) override;
    void describePortGroup(uint32_t groupId, WPK::PluginPortGroup& group) override;

    float parameterValue(uint32_t index) const override { return values[index]; }
    void applyParameterValue(uint32_t index, float value) override;
    void onActivate() override;
    void onDeactivate() override;
    void process(const float** inputs, float** outputs, uint32_t frames) override;
    void onBufferSizeChange(uint32_t newSize) override;
    bool onSampleRateChange(double newRate) override;
    void onRestart() override;

    const WPK::PluginData& data() const { return *pluginData(); }
    double sampleRate() const { return hostSampleRate(); }

    float values[kMaxParameters] = {}; // current parameter values (outputs are set by tests)
    WPK::PluginTimePosition seenPosition; // hostTimePosition () at the last process
    bool processingFlagSeen = false; // isProcessing during the last process
    uint32_t lastFrames = 0;
};

extern TestPluginConfig gConfig;
extern CallLog gLog;
extern TestPlugin* gPlugin; // the most recently created test plug-in, null after its destruction

// Resets gConfig, gLog and the next-instance settings.
void resetTestPlugin();

// ---- a small LV2 host -----------------------------------------------------

// The host kit's URID map and options builder.
using UridMap = hostkit::UridMap;
using OptionList = hostkit::OptionList;

// One transport property value of a given atom type.
struct TransportValue {
    enum Kind { Double, Float, Int, Long, String } kind;
    double number;
    int64_t integer;
    static TransportValue d(double v) { return { Double, v, 0 }; }
    static TransportValue f(double v) { return { Float, v, 0 }; }
    static TransportValue i(int64_t v) { return { Int, 0.0, v }; }
    static TransportValue l(int64_t v) { return { Long, 0.0, v }; }
    static TransportValue s() { return { String, 0.0, 0 }; }
};

struct TransportProperty {
    const char* key; // a time: URI or the ticks-per-beat URI
    TransportValue value;
};

extern const char* const kTicksPerBeatUri;

// Builds an atom sequence into an 8-byte aligned buffer with the SDK forge.
class SequenceBuilder {
public:
    explicit SequenceBuilder(UridMap& map);
    SequenceBuilder& position(const std::vector<TransportProperty>& properties);
    SequenceBuilder& intEvent(int32_t value); // a plain Int atom event
    SequenceBuilder& otherObject(const char* otype); // an object of another type
    const LV2_Atom_Sequence* finish(); // also usable with no events

private:
    UridMap& fMap;
    LV2_Atom_Forge fForge;
    LV2_Atom_Forge_Frame fSequenceFrame;
    alignas(8) uint8_t fBuffer[8192];
};

// A host around one instance: features, ports and the descriptor's calls.
class Host {
public:
    Host();
    ~Host();

    UridMap map;
    OptionList instantiateOptions { map };
    bool offerOptions = true;
    bool offerMap = true;
    bool offerChangeRequests = false;
    const char* bundlePath = "/test/bundle/";

    const LV2_Descriptor* descriptor;
    LV2_Handle handle = nullptr;

    // Block length 256 unless options were added before.
    bool instantiate(double sampleRate = 48000.0);
    void connectAll(); // audio, events, and every parameter port of the test plug-in
    void run(uint32_t frames, const LV2_Atom_Sequence* events = nullptr); // null: an empty sequence
    void cleanup();
    uint32_t setOptions(OptionList& options);

    static constexpr uint32_t kMaxFrames = 8192;
    float inputs[2][kMaxFrames] = {};
    float outputs[2][kMaxFrames] = {};
    float controls[kMaxParameters] = {};
    SequenceBuilder emptyEvents { map };
};

} // namespace test
