// PluginWrapper: the driver through which every binding uses a plug-in.
//
// The wrapper creates the plug-in with makePlugin, lets it declare its ports,
// parameters and port groups once, keeps the activation state and forwards
// every call behind guards.  A failed guard writes one assertion message that
// names this unit ("PluginInternal.hpp") and a fixed line number, and the
// operation returns a neutral result: 0, false, "" or an empty fallback record.
// When the factory returns null, every operation reports and does nothing.
//
// The wrapper takes no locks: a binding must not call two of its operations at
// the same time.  run, parameterValue, setParameterValue, isParameterOutput,
// parameterDesignation and setTimePosition are real-time safe.
#pragma once

#include <cstdint>

#include "framework/src/Plugin.hpp"

namespace WPK {

class PluginWrapper {
public:
    // Reads NextInstanceSettings (through the plug-in's constructor): fill them
    // right before constructing a wrapper, and never construct two at once.
    // [main-thread]
    PluginWrapper();
    ~PluginWrapper(); // destroys the plug-in without deactivating it [main-thread]

    PluginWrapper(const PluginWrapper&) = delete;
    PluginWrapper& operator=(const PluginWrapper&) = delete;

    // False when the plug-in or its data could not be created.
    bool isValid() const { return fPlugin != nullptr && fData != nullptr; } // [any-thread]

    // Identity.
    const char* pluginName() const; // [main-thread]
    const char* pluginLabel() const; // [main-thread]
    const char* pluginDescription() const; // [main-thread]
    const char* pluginMaker() const; // [main-thread]
    const char* pluginHomePage() const; // [main-thread]
    const char* pluginLicense() const; // [main-thread]
    uint32_t pluginVersion() const; // [main-thread]
    int64_t pluginUniqueId() const; // [main-thread]

    // Declarations.
    const PluginAudioPort& audioPort(bool isInput, uint32_t index) const; // index 0 or 1 [main-thread]
    uint32_t parameterCount() const; // [main-thread]
    uint32_t parameterHints(uint32_t index) const; // [main-thread]
    bool isParameterOutput(uint32_t index) const; // [audio-thread]
    ParameterDesignation parameterDesignation(uint32_t index) const; // [audio-thread]
    const String& parameterName(uint32_t index) const; // [main-thread]
    const String& parameterShortName(uint32_t index) const; // [main-thread]
    const String& parameterSymbol(uint32_t index) const; // [main-thread]
    const String& parameterUnit(uint32_t index) const; // [main-thread]
    const String& parameterDescription(uint32_t index) const; // [main-thread]
    const ParameterEnumeration& parameterEnumeration(uint32_t index) const; // [main-thread]
    // [main-thread]
    const ParameterRange& parameterRange(uint32_t index) const; // fallback {0.0, 0.0, 1.0}
    uint8_t parameterMidiController(uint32_t index) const; // [main-thread]
    uint32_t parameterGroupId(uint32_t index) const; // [main-thread]

    // Parameter values.
    float parameterValue(uint32_t index) const; // [audio-thread]
    void setParameterValue(uint32_t index, float value); // [audio-thread]

    // Port groups, ordered by id.
    uint32_t portGroupCount() const; // [main-thread]
    const PluginPortGroup& portGroupById(uint32_t groupId) const; // [main-thread]
    const PluginPortGroup& portGroupByIndex(uint32_t index) const; // [main-thread]
    const String& portGroupSymbol(uint32_t groupId) const; // [main-thread]

    // Host state and processing.
    void setTimePosition(const PluginTimePosition& position); // [audio-thread]
    // inactive -> active, then onRestart when a deactivate came before, then
    // onActivate; true when it restarted the plug-in.  Not real-time: a
    // restart may allocate.
    bool activate(); // [main-thread]
    // [main-thread]
    void deactivate(); // active -> inactive, then onDeactivate
    bool isActive() const { return fIsActive; } // [any-thread]

    // Activates implicitly on the first block, then calls process.  An
    // implicit activation never restarts the plug-in.
    void run(const float** inputs, float** outputs, uint32_t frames); // [audio-thread]

    // A changed value is stored and notified; while active the notification is
    // bracketed by onDeactivate and onActivate.  Unchanged values do nothing.
    void setBufferSize(uint32_t bufferSize); // [main-thread]
    // A rate that is not a finite number above 0 is reported (when not above 0)
    // and ignored.  False when the rate was refused, by this check or by the
    // plug-in; the stored rate is then the one the plug-in runs at.
    bool setSampleRate(double sampleRate); // [main-thread]

private:
    Plugin* const fPlugin; // owned; null if the factory failed
    PluginData* fData; // the plug-in's data, borrowed; null without a plug-in
    bool fIsActive;
    bool fWasDeactivated; // a deactivate since the last activate: the next one restarts

    void collectPortGroups(); // [main-thread]
};

} // namespace WPK
