// The echo's port table as a host sees it: audio inputs 0 and 1, audio
// outputs 2 and 3, the event input 4, then one control port per parameter
// of patch/PatchParameters.h in parameter order, with the parameter's
// symbol, range and default.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "patch/PatchParameters.h"

namespace hostkit {

// The URI of the plug-in this project ships.
constexpr const char* kReelmirageUri = "urn:wirekiln:Reelmirage";

enum PortIndex : uint32_t {
    kAudioInLeft = 0,
    kAudioInRight = 1,
    kAudioOutLeft = 2,
    kAudioOutRight = 3,
    kEventsIn = 4,
    kFirstControlPort = 5,
    kPortCount = kFirstControlPort + kParameterCount,
};

constexpr uint32_t kControlPortCount = kParameterCount;

constexpr uint32_t controlPort(int parameter)
{
    return kFirstControlPort + static_cast<uint32_t>(parameter);
}

// The symbol of port index (null beyond the last port).
constexpr const char* portSymbol(uint32_t index)
{
    constexpr const char* kFixed[kFirstControlPort]
        = { "lv2_audio_in_1", "lv2_audio_in_2", "lv2_audio_out_1", "lv2_audio_out_2", "lv2_events_in" };
    return index < kFirstControlPort ? kFixed[index]
        : index < kPortCount         ? kPatchParameters[index - kFirstControlPort].symbol
                                     : nullptr;
}

// The value each control port starts with, in parameter order.
constexpr std::array<float, kControlPortCount> defaultControls()
{
    std::array<float, kControlPortCount> values {};
    for (uint32_t i = 0; i < kControlPortCount; ++i)
        values[i] = kPatchParameters[i].defaultValue;
    return values;
}

// The parameter with this symbol, or -1.
inline int parameterIndex(const char* symbol)
{
    for (int i = 0; i < kParameterCount; ++i)
        if (std::strcmp(kPatchParameters[i].symbol, symbol) == 0)
            return i;
    return -1;
}

} // namespace hostkit
