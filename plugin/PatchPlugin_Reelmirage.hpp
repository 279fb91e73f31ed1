// WPK::PatchPlugin_Reelmirage: the echo patch as a plug-in.
//
// Owns one Patch_Reelmirage, declares its seven parameters, posts every
// parameter change to the patch receiver named after the parameter's
// symbol, turns the host transport into MIDI realtime and tempo messages,
// and rebuilds the patch when the sample rate changes.
#pragma once

#include <cstdint>

#include "framework/src/Plugin.hpp"

class Patch_Reelmirage;

namespace WPK {

class PatchPlugin_Reelmirage : public Plugin {
public:
    static constexpr uint32_t kParameterCount = 7;

    PatchPlugin_Reelmirage();
    ~PatchPlugin_Reelmirage() override;

    // False when the patch could not be created at construction.
    bool hasPatch() const { return patch != nullptr; }

protected:
    const char* pluginName() const override;
    const char* pluginLabel() const override;
    const char* pluginDescription() const override;
    const char* pluginMaker() const override;
    const char* pluginLicense() const override;
    uint32_t pluginVersion() const override;
    int64_t pluginUniqueId() const override;

    void describeParameter(uint32_t index, PluginParameter& parameter) override;
    float parameterValue(uint32_t index) const override;
    void applyParameterValue(uint32_t index, float value) override;

    void process(const float** inputs, float** outputs, uint32_t frames) override;
    bool onSampleRateChange(double newRate) override;
    void onRestart() override;

private:
    // A patch at sampleRate with the adapter's hooks; null, with a message,
    // when the patch refuses the rate or cannot be allocated.
    Patch_Reelmirage* createHookedPatch(double sampleRate);
    void postTransportMessages(uint32_t frames);

    float parameterValues[kParameterCount];
    bool wasPlaying;
    double nextClockTick; // next MIDI clock tick, on the count of playing samples
    double blockStartSample; // this block's first sample on the same count
    Patch_Reelmirage* patch;
};

} // namespace WPK
