// The factory presets as hosts see them: through lilv, with the plug-in's
// bundle and the presets bundle on LV2_PATH (set by CMake to the build's lv2
// folder, which links both).

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/presets/presets.h>

#include "tools/guide/ModeTable.h"
#include "tools/presets/FactoryPresets.h"
#include "hostkit/LilvHost.h"

namespace {

// Slugs are unique among the factory presets, so each preset gets its own URI. The same string
// serves to look up the preset among lilv's relations and to load its state, so both must match
// what the bundle declares.
std::string presetUri(const FactoryPreset& preset)
{
    return std::string(kPresetUriPrefix) + preset.slug;
}

// Each test gets a fresh fixture and so a fresh lilv world. The plug-in pointer belongs to that
// world, whereas the collection in related belongs to the fixture.
class PresetBundle : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = world.findPlugin(kPluginUri);
        // A fatal failure in SetUp skips the test body, so the tests use plugin without checking
        // it for null.
        ASSERT_NE(plugin, nullptr) << "no " << kPluginUri << " on " << world.searchPath();
    }

    // Every preset lilv relates to the plug-in, by URI, loaded.
    std::map<std::string, const LilvNode*> relatedPresets()
    {
        LilvNode* presetClass = lilv_new_uri(world.lilv(), LV2_PRESETS__Preset);
        // The caller owns this collection. It stays in a member because the map returned below
        // holds pointers to its nodes, which must live until TearDown. Call this once per test,
        // since a second call would overwrite the pointer TearDown frees.
        related = lilv_plugin_get_related(plugin, presetClass);
        lilv_node_free(presetClass);
        std::map<std::string, const LilvNode*> found;
        LILV_FOREACH(nodes, i, related)
        {
            const LilvNode* node = lilv_nodes_get(related, i);
            // lilv returns the number of files it read for the preset, so 1 means that its
            // description came from exactly one file.
            EXPECT_EQ(lilv_world_load_resource(world.lilv(), node), 1) << lilv_node_as_uri(node);
            found[lilv_node_as_uri(node)] = node;
        }
        return found;
    }

    // The text of one property of subject, or an empty string when the property is missing or is
    // no string. The result is copied out before the node that holds it is freed.
    std::string text(const LilvNode* subject, const char* predicateUri)
    {
        LilvNode* predicate = lilv_new_uri(world.lilv(), predicateUri);
        LilvNode* value = lilv_world_get(world.lilv(), subject, predicate, nullptr);
        const std::string result
            = value != nullptr && lilv_node_is_string(value) ? lilv_node_as_string(value) : "";
        lilv_node_free(value);
        lilv_node_free(predicate);
        return result;
    }

    // Runs before the members are destroyed, so the nodes go while their world still exists.
    // related is still null in tests that never call relatedPresets.
    void TearDown() override { lilv_nodes_free(related); }

    lilvhost::World world;
    const LilvPlugin* plugin = nullptr;
    LilvNodes* related = nullptr;
};

TEST_F(PresetBundle, HostsFindEveryPresetWithItsLabelAndComment)
{
    const std::map<std::string, const LilvNode*> found = relatedPresets();
    std::set<std::string> expected;
    for (const FactoryPreset& preset : kFactoryPresets) {
        expected.insert(presetUri(preset));
        const auto at = found.find(presetUri(preset));
        if (at == found.end()) {
            ADD_FAILURE() << "lilv does not relate " << presetUri(preset) << " to the plug-in";
            // Going on lets one run report every missing preset.
            continue;
        }
        EXPECT_EQ(text(at->second, LILV_NS_RDFS "label"), preset.label);
        EXPECT_EQ(text(at->second, LILV_NS_RDFS "comment"), preset.comment);
    }
    std::set<std::string> foundUris;
    for (const auto& entry : found)
        foundUris.insert(entry.first);
    // Comparing whole sets also catches a preset on the path that is not in the table, which the
    // loop above can't see.
    EXPECT_EQ(foundUris, expected);
}

// The presets bundle adds presets and nothing else: the plug-in is still
// the one of its own bundle, with its binary and its twelve ports.
TEST_F(PresetBundle, LeavesThePluginAsItsOwnBundleDescribesIt)
{
    const std::string bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
    EXPECT_NE(bundle.find("/Reelmirage.lv2/"), std::string::npos) << bundle;
    EXPECT_NE(lilv_plugin_get_library_uri(plugin), nullptr);
    EXPECT_EQ(lilv_plugin_get_num_ports(plugin), 12u);
    // The plug-in owns these nodes, as it does the bundle and library URIs above, so nothing is
    // freed here.
    const LilvNodes* dataUris = lilv_plugin_get_data_uris(plugin);
    LILV_FOREACH(nodes, i, dataUris)
    {
        const std::string uri = lilv_node_as_uri(lilv_nodes_get(dataUris, i));
        EXPECT_EQ(uri.find("Reelmirage-presets.lv2"), std::string::npos) << uri;
    }
}

// One value as lilv handed it over. Size and type are kept raw so that a test can check the
// encoding as well as the number.
struct RestoredValue {
    std::string symbol;
    float value;
    uint32_t size;
    uint32_t type;
};

struct Restore {
    lilvhost::World* world;
    std::vector<RestoredValue> values;
};

// lilv calls this once for each port value in the state; data is the Restore passed to
// lilv_state_restore.
void collectPortValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type)
{
    Restore* restore = static_cast<Restore*>(data);
    // A value of another size stays NaN, which fails both range checks and any comparison with the
    // table.
    float v = NAN;
    if (size == sizeof(float))
        std::memcpy(&v, value, sizeof v);
    restore->values.push_back({ symbol, v, size, type });
}

// The values lilv restores from a preset's state, in the order it sets them.
std::vector<RestoredValue> restoredValues(lilvhost::World& world, const char* uri)
{
    LilvNode* node = lilv_new_uri(world.lilv(), uri);
    lilv_world_load_resource(world.lilv(), node);
    // The preset's data must be loaded before this call. Types are mapped through the world's own
    // URID map, so they can be compared with IDs the tests get from world.urids().
    LilvState* state = lilv_state_new_from_world(world.lilv(), world.urids().mapFeatureData(), node);
    lilv_node_free(node);
    Restore restore { &world, {} };
    if (state == nullptr) {
        ADD_FAILURE() << "lilv has no state for " << uri;
        return {};
    }
    // With no instance given, lilv only passes the port values to the callback.
    lilv_state_restore(state, nullptr, &collectPortValue, &restore, 0, nullptr);
    lilv_state_free(state);
    return restore.values;
}

TEST_F(PresetBundle, EveryValueLiesInItsPortsRange)
{
    const std::vector<lilvhost::PortInfo> ports = lilvhost::describePorts(world, plugin);
    for (const FactoryPreset& preset : kFactoryPresets) {
        SCOPED_TRACE(preset.slug);
        for (const RestoredValue& restored : restoredValues(world, presetUri(preset).c_str())) {
            bool known = false;
            for (const lilvhost::PortInfo& port : ports) {
                if (port.symbol != restored.symbol || port.kind != lilvhost::PortKind::ControlInput)
                    continue;
                known = true;
                EXPECT_GE(restored.value, port.minimum) << port.symbol;
                EXPECT_LE(restored.value, port.maximum) << port.symbol;
                if (port.integer || port.toggled) {
                    EXPECT_EQ(restored.value, std::floor(restored.value))
                        << port.symbol << " takes whole numbers";
                }
            }
            // Without this, a misspelt symbol would match no port and skip the range checks
            // unnoticed.
            EXPECT_TRUE(known) << "no control input '" << restored.symbol << "'";
        }
    }
}

// A click through an instance whose ports lilv set from the preset, as a
// host applies a preset: the dry click (or none), then the first echo where
// the guide says the first heard head sits.
TEST_F(PresetBundle, ApplyingAPresetSetsExactlyItsValuesAndItsFirstEchoWhereTheGuideSaysIt)
{
    constexpr double kRate = 48000.0;
    constexpr uint32_t kBlock = 256;
    const LV2_URID floatType = world.urids().map(LV2_ATOM__Float);
    for (const FactoryPreset& preset : kFactoryPresets) {
        SCOPED_TRACE(preset.slug);
        // A new instance for each preset keeps the previous one's echoes and settings out of the
        // recording.
        lilvhost::PluginInstance instance(world, plugin, kRate, kBlock);
        ASSERT_TRUE(instance.ok()) << instance.error();
        std::map<std::string, uint32_t> controlIndex;
        for (const lilvhost::PortInfo& port : instance.ports()) {
            if (port.kind == lilvhost::PortKind::ControlInput) {
                controlIndex[port.symbol] = port.index;
                instance.control(port.index) = NAN; // must be overwritten
            }
        }
        std::map<std::string, int> setCount;
        for (const RestoredValue& restored : restoredValues(world, presetUri(preset).c_str())) {
            EXPECT_EQ(restored.size, sizeof(float));
            EXPECT_EQ(restored.type, floatType) << restored.symbol << " is not an atom:Float";
            // Fatal, because indexing the map with an unknown symbol would insert index 0 and
            // write to that port.
            ASSERT_EQ(controlIndex.count(restored.symbol), 1u) << restored.symbol;
            instance.control(controlIndex[restored.symbol]) = restored.value;
            ++setCount[restored.symbol];
        }
        for (int i = 0; i < kParameterCount; ++i) {
            const char* symbol = kPatchParameters[i].symbol;
            // A symbol lilv never set reads as 0 here and one set twice as 2, so both fail.
            EXPECT_EQ(setCount[symbol], 1) << symbol;
            // Exact equality: the number written in the bundle must read back as the very float in
            // the table.
            EXPECT_EQ(instance.control(controlIndex[symbol]), preset.values[i]) << symbol;
        }

        // 3 s for the speed line and the head glides to settle, a click, 1.5 s after it.
        const size_t clickAt = static_cast<size_t>(3 * kRate);
        // Rounded down to whole blocks: 144000 + 72000 = 216000 frames become 843 blocks, or
        // 215808 frames.
        const size_t total = (clickAt + static_cast<size_t>(1.5 * kRate)) / kBlock * kBlock;
        std::vector<float> left(total);
        for (size_t done = 0; done < total; done += kBlock) {
            std::memset(instance.audioInput(0), 0, kBlock * sizeof(float));
            std::memset(instance.audioInput(1), 0, kBlock * sizeof(float));
            // The click falls inside a block: block 562 starts at frame 143872, so it goes in at
            // offset 128. The buffers are cleared for every block, so it lasts one frame.
            if (clickAt >= done && clickAt < done + kBlock) {
                instance.audioInput(0)[clickAt - done] = 0.8f;
                instance.audioInput(1)[clickAt - done] = 0.8f;
            }
            instance.run(kBlock);
            std::memcpy(left.data() + done, instance.audioOutput(0), kBlock * sizeof(float));
        }

        const bool dry = preset.values[kParamDry] != 0.0f;
        // The dry path must add no delay, as the click is looked for at its own frame. With dry
        // on, 0.8 should come out as 0.896.
        EXPECT_NEAR(left[clickAt], dry ? 1.12f * 0.8f : 0.0f, 0.01f) << "the dry click";
        float firstHeardMs = 1e9f;
        for (const guide::HeadTap& head : guide::presetHeads(preset)) {
            // Heads that only feed back are passed over, since they make no echo of their own at
            // the output. At least one head must be heard, because the search window's length
            // follows from this minimum.
            if (head.output > 0.0f)
                firstHeardMs = std::fmin(firstHeardMs, head.delayMs);
        }
        // The echo starts where its level first reaches a tenth of its peak
        // within 60 ms; the dry click's own tail stays far below that.
        const size_t from = clickAt + static_cast<size_t>(0.01 * kRate);
        float peak = 0.0f;
        // The search starts 10 ms after the click, so it ends 60 ms past the expected echo. For a
        // head at 50 ms it covers 10 to 110 ms.
        for (size_t i = from; i < from + static_cast<size_t>((firstHeardMs + 50) / 1000 * kRate); ++i)
            peak = std::fmax(peak, std::fabs(left[i]));
        ASSERT_GT(peak, 0.01f) << "no echo";
        size_t onset = from;
        // This ends at the peak frame at the latest, since the peak itself is above a tenth of its
        // own level.
        while (std::fabs(left[onset]) < 0.1f * peak)
            ++onset;
        const double onsetMs = (onset - clickAt) * 1000.0 / kRate;
        // 3 ms is 144 frames at this rate. An onset 2400 frames after the click counts as 50 ms.
        EXPECT_NEAR(onsetMs, firstHeardMs, 3.0) << "first echo";
    }
}

} // namespace
