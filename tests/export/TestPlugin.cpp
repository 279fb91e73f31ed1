/*
 * Builds plug-ins from a table of declarations and records what happens to them. A single static
 * Declarations value, swapped by ScopedDeclarations, is read by makePlugin and copied into a
 * TestPlugin, which answers the describe calls from that copy. Declarations must therefore be
 * installed before the plug-in is made, since later changes don't reach an existing one. The text
 * functions do this through DescribedPlugin, then pass its wrapper to one lv2Append step and
 * return the result.
 */
#include "tests/export/TestPlugin.hpp"

#include "framework/src/PluginLV2export.hpp"
#include "patch/PatchParameters.h"
#include "plugin/PatchPlugin_Reelmirage.hpp"

namespace exporttest {
namespace {

Declarations& current()
{
    static Declarations declarations = echoDeclarations();
    return declarations;
}

class TestPlugin : public WPK::Plugin {
public:
    explicit TestPlugin(const Declarations& declarations)
        : WPK::Plugin(static_cast<uint32_t>(declarations.parameters.size()), 0, 0)
        , fDeclarations(declarations)
    {
        Observations& seen = observations();
        // The counters add up over successive instances, while the fields below are overwritten
        // and describe only the latest one.
        ++seen.constructed;
        seen.bufferSize = WPK::nextBufferSize;
        seen.sampleRate = WPK::nextSampleRate;
        seen.probeInstance = WPK::nextProbeInstance;
        // Null and empty paths both end up as an empty bundlePath, so this flag keeps them apart.
        // A std::string must not be built from null.
        seen.hadBundlePath = WPK::nextBundlePath != nullptr;
        seen.bundlePath = WPK::nextBundlePath != nullptr ? WPK::nextBundlePath : "";
    }

    ~TestPlugin() override { ++observations().destroyed; }

    const char* pluginName() const override { return fDeclarations.name; }
    const char* pluginLabel() const override { return fDeclarations.label; }
    const char* pluginDescription() const override { return fDeclarations.description; }
    const char* pluginMaker() const override { return fDeclarations.maker; }
    const char* pluginHomePage() const override { return fDeclarations.homePage; }
    const char* pluginLicense() const override { return fDeclarations.license; }
    uint32_t pluginVersion() const override { return fDeclarations.version; }
    int64_t pluginUniqueId() const override { return fDeclarations.uniqueId; }

    void describeAudioPort(bool isInput, uint32_t index, WPK::PluginAudioPort& port) override
    {
        // Inputs take slots 0 and 1, outputs 2 and 3, so output 1 reads slot 3. The index must be
        // below 2.
        const AudioPortDeclaration& declared = fDeclarations.audioPorts[(isInput ? 0 : 2) + index];
        port.hints = declared.hints;
        port.groupId = declared.groupId;
        // Runs after the hints and group are set, so the base class sees them, and before the
        // declared names, which then replace its defaults.
        WPK::Plugin::describeAudioPort(isInput, index, port);
        if (declared.name != nullptr)
            port.name = declared.name;
        if (declared.symbol != nullptr)
            port.symbol = declared.symbol;
    }

    void describeParameter(uint32_t index, WPK::PluginParameter& parameter) override
    {
        // An index past the last parameter throws std::out_of_range.
        const ParameterDeclaration& declared = fDeclarations.parameters.at(index);
        parameter.hints = declared.hints;
        parameter.name = declared.name;
        parameter.symbol = declared.symbol;
        parameter.shortName = declared.shortName;
        parameter.unit = declared.unit;
        parameter.description = declared.description;
        parameter.range.defaultValue = declared.defaultValue;
        parameter.range.minimum = declared.minimum;
        parameter.range.maximum = declared.maximum;
        parameter.designation = declared.designation;
        parameter.midiController = declared.midiController;
        parameter.groupId = declared.groupId;

        const size_t count = declared.scalePoints.size();
        if (count != 0) {
            // The count is narrowed to eight bits, so a declaration can carry at most 255 scale
            // points.
            parameter.enumeration.valueCount = static_cast<uint8_t>(count);
            parameter.enumeration.restricted = declared.restricted;
            parameter.enumeration.values = new WPK::EnumerationValue[count];
            // Marks the new array as belonging to the enumeration; this class keeps no pointer to
            // it and doesn't free it.
            parameter.enumeration.ownsValues = true;
            for (size_t k = 0; k < count; ++k) {
                parameter.enumeration.values[k].value = declared.scalePoints[k].value;
                parameter.enumeration.values[k].label = declared.scalePoints[k].label;
            }
        }
    }

    void describePortGroup(uint32_t groupId, WPK::PluginPortGroup& group) override
    {
        for (const PortGroupDeclaration& declared : fDeclarations.portGroups) {
            // The first entry with a matching id wins, and ids without an entry fall through to
            // the base class.
            if (declared.groupId == groupId) {
                group.name = declared.name;
                group.symbol = declared.symbol;
                // Comes from the declaration rather than the requested groupId, so a test can make
                // the two differ.
                group.groupId = declared.idWritten;
                return;
            }
        }
        WPK::Plugin::describePortGroup(groupId, group);
    }

    void onActivate() override { ++observations().activations; }

    void process(const float**, float**, uint32_t) override { ++observations().processCalls; }

private:
    const Declarations fDeclarations;
};

} // namespace

Declarations echoDeclarations()
{
    using namespace WPK;
    // The identity fields come from the defaults in Declarations; only the parameters are filled
    // in here.
    Declarations echo;
    for (const PatchParameter& p : kPatchParameters) {
        ParameterDeclaration declared;
        declared.hints = PatchPlugin_Reelmirage::parameterHints(p.kind);
        declared.name = p.displayName;
        declared.symbol = p.symbol;
        declared.minimum = p.minimum;
        declared.maximum = p.maximum;
        declared.defaultValue = p.defaultValue;
        echo.parameters.push_back(declared);
    }
    return echo;
}

ScopedDeclarations::ScopedDeclarations(const Declarations& declarations)
{
    current() = declarations;
}

ScopedDeclarations::~ScopedDeclarations()
{
    // Restores the echo declarations, not the ones installed before, so an inner scope that ends
    // also cancels the outer one.
    current() = echoDeclarations();
}

Observations& observations()
{
    static Observations seen;
    return seen;
}

DescribedPlugin::DescribedPlugin(const Declarations& declarations)
    : fDeclarations(declarations)
{
    // TestPlugin's constructor records these globals, so they must be set before the wrapper is
    // created. They go back to zero afterwards so that the values don't linger.
    WPK::nextBufferSize = 512;
    WPK::nextSampleRate = 44100.0;
    fWrapper = new WPK::PluginWrapper();
    WPK::nextBufferSize = 0;
    WPK::nextSampleRate = 0.0;
}

DescribedPlugin::~DescribedPlugin()
{
    // The wrapper goes first; the fDeclarations member is destroyed after this body and only then
    // puts the echo declarations back.
    delete fWrapper;
}

std::string portStatementsText(const Declarations& declarations)
{
    const DescribedPlugin plugin(declarations);
    WPK::String text;
    WPK::lv2AppendPortStatements(text, plugin.wrapper());
    // The characters are copied into the returned std::string before text is destroyed.
    return text.buffer();
}

std::string metadataText(const Declarations& declarations)
{
    const DescribedPlugin plugin(declarations);
    WPK::String text;
    WPK::lv2AppendMetadata(text, plugin.wrapper());
    return text.buffer();
}

std::string portGroupsText(const Declarations& declarations)
{
    const DescribedPlugin plugin(declarations);
    WPK::String text;
    WPK::lv2AppendPortGroups(text, plugin.wrapper());
    return text.buffer();
}

} // namespace exporttest

WPK::Plugin* WPK::makePlugin()
{
    using namespace exporttest;
    const Declarations& declarations = current();
    // No TestPlugin is constructed on this path, so the observations stay unchanged.
    if (declarations.factoryFails)
        return nullptr;
    return new TestPlugin(declarations);
}
