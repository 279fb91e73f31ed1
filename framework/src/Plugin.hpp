// The plug-in base WPK::Plugin and the records a plug-in declares itself with.
//
// A plug-in derives from Plugin and answers its virtual operations; format
// bindings never call it directly but drive it through a PluginWrapper
// (PluginInternal.hpp).  Everything the plug-in declares and everything the
// host tells it lives in one PluginData record, created by the base
// constructor and read and written by the wrapper.
#pragma once

#include <cstdint>

#include "framework/extra/String.hpp"

namespace WPK {

// ---- declaration records --------------------------------------------------

enum ParameterHints : uint32_t {
    ParamAutomatable = 0x01,
    ParamBoolean = 0x02,
    ParamInteger = 0x04,
    ParamLogarithmic = 0x08,
    ParamOutput = 0x10, // reported to the host instead of received from it
    ParamTrigger = 0x20, // always together with ParamBoolean
    ParamHidden = 0x40,
};

enum AudioPortHints : uint32_t {
    AudioPortIsCV = 0x01,
    AudioPortIsSidechain = 0x02,
    // Qualifiers of CV ports, read by the description writer only.
    CVPortBipolar = 0x10,
    CVPortNegativeUnipolar = 0x20,
    CVPortPositiveUnipolar = 0x40,
    CVPortScaled = 0x80,
    CVPortOptional = 0x100,
};

enum ParameterDesignation : uint32_t {
    DesignationNone = 0,
    DesignationEnabled = 1, // the host's "enabled" switch; port value is 1 - parameter value
    DesignationReset = 2,
};

constexpr uint32_t kPortGroupNone = 0xFFFFFFFF;
constexpr uint32_t kPortGroupMonoId = 0xFFFFFFFE; // "Mono", "wpk_mono"
constexpr uint32_t kPortGroupStereoId = 0xFFFFFFFD; // "Stereo", "wpk_stereo"

struct PluginAudioPort {
    uint32_t hints = 0; // AudioPortHints
    String name;
    String symbol; // unique among the plug-in's ports
    uint32_t groupId = kPortGroupNone;
};

struct ParameterRange {
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
};

struct EnumerationValue {
    float value = 0.0f;
    String label;
};

// Allocate values with new[]: with ownsValues set the array is released with
// delete[] together with the parameter.
struct ParameterEnumeration {
    uint8_t valueCount = 0;
    bool restricted = false; // only the listed values are allowed
    EnumerationValue* values = nullptr;
    bool ownsValues = true;

    ParameterEnumeration() = default;
    ParameterEnumeration(const ParameterEnumeration&) = delete;
    ParameterEnumeration& operator=(const ParameterEnumeration&) = delete;
    ~ParameterEnumeration();
};

struct PluginParameter {
    uint32_t hints = 0; // ParameterHints
    String name;
    String shortName;
    String symbol;
    String unit;
    String description;
    ParameterRange range;
    ParameterEnumeration enumeration;
    uint32_t designation = DesignationNone; // a ParameterDesignation
    uint8_t midiController = 0; // 0 for none
    uint32_t groupId = kPortGroupNone;
};

struct PluginPortGroup {
    String name;
    String symbol;
    uint32_t groupId = kPortGroupNone;
};

struct PluginTimePosition {
    bool playing = false;
    uint64_t frame = 0;
    bool bbtValid = false; // the fields below carry a meaningful position
    int32_t bar = 0; // counted from 1
    int32_t beat = 0; // within the bar, counted from 1
    double tick = 0.0; // into the current beat
    double barStartTick = 0.0;
    float beatsPerBar = 0.0f; // time-signature numerator
    float beatUnit = 0.0f; // time-signature denominator
    double ticksPerBeat = 0.0;
    double beatsPerMinute = 0.0;
};

// Per-plug-in data, owned by the Plugin base, read and written by the wrapper.
struct PluginData {
    bool changeRequestsSupported = false; // the host accepts parameter-change requests
    bool probeInstance = false; // created only to be inspected
    bool isProcessing = false; // inside the wrapper's run
    PluginAudioPort audioPorts[4]; // input 0, input 1, output 0, output 1
    uint32_t parameterCount = 0;
    PluginParameter* parameters = nullptr; // parameterCount entries, new[]
    uint32_t portGroupCount = 0; // set by the wrapper constructor
    PluginPortGroup* portGroups = nullptr; // portGroupCount entries, new[]
    PluginTimePosition timePosition; // written by the binding
    uint32_t bufferSize = 0; // current maximum block size
    double sampleRate = 0.0; // Hz
    char* bundlePath = nullptr; // malloc'd copy, null when none was given

    PluginData() = default;
    PluginData(const PluginData&) = delete;
    PluginData& operator=(const PluginData&) = delete;
    ~PluginData();
};

// ---- settings handed to the next plug-in ----------------------------------

// Written by a binding right before it constructs a PluginWrapper and read
// only by the Plugin constructor.  Process-wide and unsynchronised: two
// wrappers must never be constructed at the same time.
extern uint32_t nextBufferSize;
extern double nextSampleRate;
extern const char* nextBundlePath; // borrowed; copied by the constructor
extern bool nextChangeRequestsSupported;
extern bool nextProbeInstance;

// False only when the magnitude of value is below DBL_EPSILON (NaN is not
// zero).  The base constructor checks the handed-over sample rate with it.
// [any-thread]
bool w_isNotZero(double value);

// ---- the plug-in base -----------------------------------------------------

class Plugin {
public:
    // Copies NextInstanceSettings and creates the audio ports and parameterCount
    // default parameters.  Programs and state are not supported: non-zero counts
    // only write a warning.  [main-thread]
    Plugin(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount);
    virtual ~Plugin(); // [main-thread]

    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Identity.  pluginName defaults to pluginLabel.
    virtual const char* pluginName() const; // [any-thread]
    virtual const char* pluginLabel() const = 0; // [any-thread]
    virtual const char* pluginDescription() const; // [any-thread]
    virtual const char* pluginMaker() const = 0; // [any-thread]
    virtual const char* pluginHomePage() const; // [any-thread]
    virtual const char* pluginLicense() const = 0; // [any-thread]
    // [any-thread]
    virtual uint32_t pluginVersion() const = 0; // major << 16 | minor << 8 | micro
    virtual int64_t pluginUniqueId() const = 0; // [any-thread]

    // Declarations, called once by the wrapper constructor.
    virtual void describeAudioPort(bool isInput, uint32_t index, PluginAudioPort& port); // [main-thread]
    virtual void describeParameter(uint32_t index, PluginParameter& parameter); // [main-thread]
    virtual void describePortGroup(uint32_t groupId, PluginPortGroup& group); // [main-thread]

    // Parameter access; called on the audio thread.
    virtual float parameterValue(uint32_t index) const; // [audio-thread]
    virtual void applyParameterValue(uint32_t index, float value); // [audio-thread]

    // [main-thread], or [audio-thread] when the first block activates.
    virtual void onActivate();
    virtual void onDeactivate(); // [main-thread]

    // Audio thread: two inputs, two outputs, each holding frames samples.
    virtual void process(const float** inputs, float** outputs, uint32_t frames) = 0; // [audio-thread]

    virtual void onBufferSizeChange(uint32_t newSize); // [main-thread]
    // False when the plug-in cannot run at newRate and keeps running at the
    // rate it had.
    virtual bool onSampleRateChange(double newRate); // [main-thread]
    // [main-thread]
    virtual void onOtherNotification(); // reserved; never invoked

    // [main thread, inactive] The host activates the plug-in again after a
    // deactivate: become what construction made, dropping everything that
    // depends on the audio so far (delay lines, filter and ramp states);
    // parameterValue then reports the values the plug-in really has (its
    // defaults, unless it keeps some), and the binding applies the host's
    // values again as to a new instance.  Called before onActivate; may
    // allocate.
    virtual void onRestart(); // [main-thread]

protected:
    double hostSampleRate() const; // [any-thread]
    const PluginTimePosition& hostTimePosition() const; // [audio-thread]
    // Everything the host told this plug-in (block size, bundle path, probe
    // and change-request flags, isProcessing); null only if allocation failed.
    const PluginData* pluginData() const { return fData; } // [any-thread]

private:
    PluginData* const fData; // null only if it could not be allocated

    friend class PluginWrapper;
};

// The factory: defined by the concrete plug-in (or by a test program).
// Returns a new plug-in or null; the caller owns the result.
Plugin* makePlugin(); // [main-thread]

} // namespace WPK
