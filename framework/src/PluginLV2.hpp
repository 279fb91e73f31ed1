// The LV2 binding's instance record, shared by its two units: PluginLV2.cpp
// (descriptor, instantiate, connect_port, activate, deactivate, cleanup,
// extension data, options) and PluginLV2run.cpp (the per-block run).
#pragma once

#include <cstdint>

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/urid/urid.h"

#include "framework/src/PluginInternal.hpp"

namespace WPK {

// The port layout; the description writer declares the same indices.
enum PortIndex : uint32_t {
    kPortAudioIn1 = 0,
    kPortAudioIn2 = 1,
    kPortAudioOut1 = 2,
    kPortAudioOut2 = 3,
    kPortEventsIn = 4, // "lv2_events_in", transport positions
    kPortFirstParameter = 5, // parameter i is port 5 + i
};

// No host buffer is this large: a sequence declaring more bytes is garbage,
// whatever the host's options say.
constexpr uint32_t kLargestSequenceBytes = 16u << 20;

// The last value received for each transport key.  Survives activate.
struct Lv2PositionCache {
    int64_t lastBar = -1;
    float lastBarBeat = -1.0f;
    uint32_t lastBeatUnit = 0;
    float lastBeatsPerBar = 0.0f;
    float lastBeatsPerMinute = 0.0f;
    int64_t lastFrame = -1;
    double lastSpeed = 0.0;
    double lastTicksPerBeat = -1.0;
};

// The host's map and the URIDs mapped at instantiation, in mapping order.
struct Lv2Urids {
    const LV2_URID_Map* map = nullptr;
    LV2_URID atomBlank = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomDouble = 0;
    LV2_URID atomFloat = 0;
    LV2_URID atomInt = 0;
    LV2_URID atomLong = 0;
    LV2_URID atomPath = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomString = 0;
    LV2_URID atomURID = 0;
    LV2_URID wpkKeyValueState = 0;
    LV2_URID midiEvent = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    LV2_URID timePosition = 0;
    LV2_URID timeBar = 0;
    LV2_URID timeBarBeat = 0;
    LV2_URID timeBeatUnit = 0;
    LV2_URID timeBeatsPerBar = 0;
    LV2_URID timeBeatsPerMinute = 0;
    LV2_URID timeTicksPerBeat = 0;
    LV2_URID timeFrame = 0;
    LV2_URID timeSpeed = 0;
};

// What run needs to know of a parameter, read from its declaration at
// instantiation: a plug-in declares its parameters once, so neither bit can
// change while the instance lives.
enum Lv2ParameterRole : uint8_t {
    kRoleOutput = 0x01, // ParamOutput: the value goes to the port after the block
    kRoleInverted = 0x02, // DesignationEnabled: the port carries 1 - value
};

// The object behind an LV2_Handle.
struct Lv2PluginInstance {
    PluginWrapper wrapper; // owns the plug-in
    bool usingNominalBlockLength = false; // block size came from nominalBlockLength
    const float* audioInputs[2] = { nullptr, nullptr };
    float* audioOutputs[2] = { nullptr, nullptr };
    float** controlPorts = nullptr; // parameterCount host buffers, null until connected
    const LV2_Atom_Sequence* eventInput = nullptr;
    float* lastControlValues = nullptr; // value of each parameter port when last applied
    uint32_t parameterCount = 0; // the wrapper's, fixed at instantiation
    uint8_t* parameterRoles = nullptr; // parameterCount Lv2ParameterRole bit sets
    bool hasOutputParameters = false; // some role has kRoleOutput
    double sampleRate = 0.0;
    float answeredSampleRate = 0.0f; // the value options get points the host at
    PluginTimePosition timePosition; // working copy of the transport
    Lv2PositionCache positionCache;
    Lv2Urids urids;
    const LV2_URID_Map* uridMap = nullptr; // used again by the options interface
    // Bytes of the event port's buffer (buf-size:sequenceSize) when the host
    // states it; a sequence declaring more is not read.
    uint32_t sequenceCapacity = kLargestSequenceBytes;
    uint8_t reportedUnknownTypes = 0; // a bit per transport key: its type message was written

    Lv2PluginInstance() = default;
    Lv2PluginInstance(const Lv2PluginInstance&) = delete;
    Lv2PluginInstance& operator=(const Lv2PluginInstance&) = delete;
    ~Lv2PluginInstance(); // the arrays first, then the wrapper with the plug-in
};

// The descriptor's run (PluginLV2run.cpp).  [audio-thread] No heap, no lock,
// no system call: what it reports is stored and written out by the next
// call outside the audio thread.
void lv2Run(LV2_Handle instance, uint32_t sampleCount);

} // namespace WPK
