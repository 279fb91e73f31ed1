// A configurable plug-in for the description writer's tests.
//
// makePlugin (defined in TestPlugin.cpp) builds a plug-in from the current
// declarations.  By default they are exactly what the echo plug-in declares;
// a test replaces them with a ScopedDeclarations and gets the echo back when
// it ends.
#pragma once

#include "framework/src/Plugin.hpp"
#include "framework/src/PluginInternal.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace exporttest {

struct ScalePoint {
    float value;
    const char* label;
};

struct ParameterDeclaration {
    uint32_t hints = WPK::ParamAutomatable;
    const char* name = "";
    const char* symbol = "";
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    const char* shortName = "";
    const char* unit = "";
    const char* description = "";
    uint32_t designation = WPK::DesignationNone;
    uint8_t midiController = 0;
    uint32_t groupId = WPK::kPortGroupNone;
    std::vector<ScalePoint> scalePoints;
    bool restricted = false;
};

struct AudioPortDeclaration {
    uint32_t hints = 0;
    uint32_t groupId = WPK::kPortGroupNone;
    const char* name = nullptr; // null: the base class's default naming
    const char* symbol = nullptr; // null: the base class's default naming
};

// A group the plug-in describes itself (ids below the group count).
struct PortGroupDeclaration {
    uint32_t groupId;
    const char* name;
    const char* symbol;
    uint32_t idWritten; // what describePortGroup leaves in groupId
};

struct Declarations {
    bool factoryFails = false; // makePlugin returns null
    const char* name = "Reelmirage";
    const char* label = "Reelmirage";
    const char* description = "Rename Me";
    const char* maker = "Wirekiln";
    const char* homePage = "";
    const char* license = "ISC";
    uint32_t version = 1;
    int64_t uniqueId = 0xFE7DB84D;
    AudioPortDeclaration audioPorts[4]; // input 0, input 1, output 0, output 1
    std::vector<ParameterDeclaration> parameters;
    std::vector<PortGroupDeclaration> portGroups;
};

// The identity of the echo plug-in and its seven parameters, read from the
// patch's parameter table with the plug-in's hint flags.
Declarations echoDeclarations();

// Installs declarations for the life of the object.
class ScopedDeclarations {
public:
    explicit ScopedDeclarations(const Declarations& declarations);
    ~ScopedDeclarations();
};

// What the last plug-in saw and was asked to do.
struct Observations {
    int constructed = 0;
    int destroyed = 0;
    int activations = 0;
    int processCalls = 0;
    uint32_t bufferSize = 0;
    double sampleRate = 0.0;
    bool probeInstance = false;
    std::string bundlePath;
    bool hadBundlePath = false;
};
Observations& observations();

// A wrapper built the way the writer builds its description-only instance.
class DescribedPlugin {
public:
    explicit DescribedPlugin(const Declarations& declarations);
    ~DescribedPlugin();
    const WPK::PluginWrapper& wrapper() const { return *fWrapper; }

private:
    ScopedDeclarations fDeclarations;
    WPK::PluginWrapper* fWrapper;
};

// The writer's steps as std::string, for declarations.
std::string portStatementsText(const Declarations& declarations);
std::string metadataText(const Declarations& declarations);
std::string portGroupsText(const Declarations& declarations);

} // namespace exporttest
