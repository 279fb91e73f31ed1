// The host kit's offline LV2 host on lilv, used by the renderer, the peer
// benchmark and the preset tests.  It finds plug-ins the way every lilv host does (LV2_PATH, or a
// default path that puts this build tree first), offers URID map and unmap,
// the options feature (nominal and maximum block length as atom:Int, sample
// rate as atom:Float) and bounded-block-length, and connects every port of an
// instance to a buffer it owns.
//
// Nothing here is real-time safe except PluginInstance::run and the control
// and audio accessors: the host maps URIDs and allocates while it sets up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "hostkit/Ports.h"
#include "hostkit/UridMap.h"

namespace lilvhost {

// The URI of the plug-in this project ships.
constexpr const char* kReelmirageUri = hostkit::kReelmirageUri;

// The host kit's URID map.
using UridMap = hostkit::UridMap;

// Where the build assembles the bundle: <build dir>/Reelmirage.lv2/.
std::string buildTreeBundle();

// The folders searched when LV2_PATH is not set, after the build tree's
// bundle: the per-user and system bundle folders.
std::string defaultLv2Path();

// Where a bundle is looked for when LV2_PATH is not set, in this order: the
// build tree's bundle while the running program lives in the build tree,
// <prefix>/lib/lv2 for a program in <prefix>/bin, then the folders of
// defaultLv2Path().
std::vector<std::string> bundleCandidates(const std::string& bundleName);

// One lilv world with every bundle on the search path loaded.
class World {
public:
    World();

    // With LV2_PATH set, the same; without it, only the first folder named
    // bundleName found in bundleCandidates(bundleName), so that a bundle
    // that is both built and installed is loaded once.
    explicit World(const std::string& bundleName);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Where plug-ins were looked for, for messages: "LV2_PATH=..." when set,
    // otherwise the build tree's bundle and defaultLv2Path(); for a world of
    // one bundle, the folder it was loaded from, or every folder tried.
    const std::string& searchPath() const { return path; }
    bool usingEnvironmentPath() const { return fromEnvironment; }

    // The plug-in with this URI, or null.
    const LilvPlugin* findPlugin(const char* uri) const;

    LilvWorld* lilv() const { return world; }
    UridMap& urids() { return uridMap; }

private:
    LilvWorld* world = nullptr;
    std::string path;
    bool fromEnvironment = false;
    UridMap uridMap;
};

enum class PortKind {
    AudioInput,
    AudioOutput,
    ControlInput,
    ControlOutput,
    AtomInput,
    AtomOutput,
    CvInput,
    CvOutput,
    Other
};

struct PortInfo {
    uint32_t index = 0;
    std::string symbol;
    std::string name;
    PortKind kind = PortKind::Other;
    float minimum = 0.0f; // NaN when the description gives none
    float maximum = 0.0f; // NaN when the description gives none
    float defaultValue = 0.0f; // NaN when the description gives none
    bool integer = false; // lv2:integer
    bool toggled = false; // lv2:toggled
    bool optional = false; // lv2:connectionOptional
    uint32_t minimumSize = 0; // rsz:minimumSize of an atom port, 0 when absent
    bool supportsTimePosition = false; // atom:supports time:Position
};

// Every port of the plug-in, in index order.
std::vector<PortInfo> describePorts(World& world, const LilvPlugin* plugin);

// The control inputs' symbols, in index order, joined by ", ".
std::string controlInputSymbols(const std::vector<PortInfo>& ports);

// A control value a host starts with: the default, clamped into the range;
// the minimum (or 0) when there is no default.
float startValue(const PortInfo& port);

// An instance with every port connected to a buffer of its own.  Audio
// buffers hold maxBlock frames.  Atom inputs get an empty sequence before
// every block (plus the events queued for it); atom outputs get their
// capacity back before every block.
class PluginInstance {
public:
    PluginInstance(World& world, const LilvPlugin* plugin, double sampleRate, uint32_t maxBlock);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // False when instantiation failed; error() says why.
    bool ok() const { return instance != nullptr; }
    // True when the plug-in itself refused to instantiate (rather than this
    // host refusing a feature it requires).
    bool refused() const { return pluginRefused; }
    const std::string& error() const { return errorText; }

    const std::vector<PortInfo>& ports() const { return portInfo; }
    size_t audioInputCount() const { return audioInputs.size(); }
    size_t audioOutputCount() const { return audioOutputs.size(); }
    float* audioInput(size_t k) { return audioInputs[k]->data(); }
    const float* audioOutput(size_t k) const { return audioOutputs[k]->data(); }

    // The value buffer of a control port (input or output), by port index.
    float& control(uint32_t portIndex) { return controlValues[portIndex]; }

    // Queues a playing transport position (time:Position: frame, speed 1,
    // bar 0, beat 0 within the bar, 4/4 at the given tempo) at frame 0 of the
    // next block, on every atom input that supports positions.  Returns the
    // number of ports it went to.
    int queueTransportPosition(double beatsPerMinute, int64_t frame);

    // Activates on first use, then runs one block of at most maxBlock frames.
    void run(uint32_t frames);

    // The wall time of lilv_plugin_instantiate, in seconds.
    double instantiateSeconds() const { return instantiateTime; }

private:
    void resetAtomBuffers();

    LilvInstance* instance = nullptr;
    bool active = false;
    bool pluginRefused = false;
    uint32_t maxFrames;
    std::string errorText;
    std::vector<PortInfo> portInfo;
    std::vector<std::unique_ptr<std::vector<float>>> audioInputs, audioOutputs, cvBuffers;
    std::vector<float> controlValues; // by port index; unused entries stay 0
    struct AtomBuffer {
        uint32_t portIndex;
        bool input;
        bool takesPositions;
        std::vector<uint64_t> storage; // 8-byte aligned
        size_t bytes() const { return storage.size() * sizeof(uint64_t); }
    };
    std::vector<AtomBuffer> atomBuffers;
    LV2_URID sequenceUrid, chunkUrid;
    World& host;

    // Option values and the features array must outlive the instance.
    int32_t blockLengthValue;
    float sampleRateValue;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
    const LV2_Feature* features[5];
    double instantiateTime = 0.0;
};

} // namespace lilvhost
