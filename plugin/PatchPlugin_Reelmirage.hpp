// WPK::PatchPlugin_Reelmirage: the echo patch as a plug-in.
//
// Owns one Patch_Reelmirage, declares its seven parameters, posts every
// parameter change to the patch receiver named after the parameter's
// symbol, turns the host transport into MIDI realtime and tempo messages,
// and rebuilds the patch when the sample rate changes.
#pragma once

#include <cstdint>

#include "framework/src/Plugin.hpp"
#include "patch/PatchParameters.h"

class Patch_Reelmirage;

namespace WPK {

class PatchPlugin_Reelmirage : public Plugin {
public:
    static constexpr uint32_t kParameterCount = ::kParameterCount;

    // The hint flags a parameter of this kind is declared with; every
    // parameter is automatable.  [any-thread]
    static constexpr uint32_t parameterHints(ParameterKind kind)
    {
        switch (kind) {
        case ParameterKind::Boolean:
            return ParamAutomatable | ParamBoolean;
        case ParameterKind::Integer:
            return ParamAutomatable | ParamInteger;
        case ParameterKind::Continuous:
            break;
        }
        return ParamAutomatable;
    }

    PatchPlugin_Reelmirage(); // [main-thread]
    ~PatchPlugin_Reelmirage() override; // [main-thread]

    // False when the patch could not be created at construction.
    bool hasPatch() const { return patch != nullptr; } // [any-thread]

protected:
    const char* pluginName() const override; // [any-thread]
    const char* pluginLabel() const override; // [any-thread]
    const char* pluginDescription() const override; // [any-thread]
    const char* pluginMaker() const override; // [any-thread]
    const char* pluginLicense() const override; // [any-thread]
    uint32_t pluginVersion() const override; // [any-thread]
    int64_t pluginUniqueId() const override; // [any-thread]

    void describeParameter(uint32_t index, PluginParameter& parameter) override; // [main-thread]
    float parameterValue(uint32_t index) const override; // [audio-thread]
    void applyParameterValue(uint32_t index, float value) override; // [audio-thread]

    void process(const float** inputs, float** outputs, uint32_t frames) override; // [audio-thread]
    bool onSampleRateChange(double newRate) override; // [main-thread]
    void onRestart() override; // [main-thread]

private:
    // A patch at sampleRate with the adapter's hooks; null, with a message,
    // when the patch refuses the rate or cannot be allocated.
    Patch_Reelmirage* createHookedPatch(double sampleRate); // [main-thread]
    void postTransportMessages(uint32_t frames); // [audio-thread]

    float parameterValues[kParameterCount];
    bool wasPlaying;
    double nextClockTick; // next MIDI clock tick, on the count of playing samples
    double blockStartSample; // this block's first sample on the same count
    Patch_Reelmirage* patch;
};

} // namespace WPK
