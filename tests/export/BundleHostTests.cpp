// The assembled bundle, loaded the way a host loads it: lilv reads the
// description, instantiates the module with a URID map and options, runs one
// block and cleans up.

#include <lilv/lilv.h>

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostkit/Options.h"
#include "hostkit/Ports.h"
#include "hostkit/UridMap.h"

namespace {

// Both tests run on a fixture that gives each of them a fresh lilv world holding one bundle and
// the plug-in found in it by URI. One test compares the ports and ranges read from the description
// with the hostkit tables and kPatchParameters. The other instantiates the plug-in, connects its
// ports, runs one block and looks at the output. Buffers, options and the URID map are locals of
// that test, declared so that they outlive the instance that points at them.
constexpr const char* kPluginUri = hostkit::kReelmirageUri;
constexpr uint32_t kBlockSize = 256;
constexpr double kSampleRate = 48000.0;

class BundleHost : public ::testing::Test {
protected:
    // Loads this one bundle and not the installed ones, so another copy on the machine cannot
    // satisfy the lookup. An unknown URI leaves plugin null without failing here, hence the null
    // check at the start of each test.
    void SetUp() override
    {
        world = lilv_world_new();
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, REELMIRAGE_BUNDLE_DIR);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);

        LilvNode* uri = lilv_new_uri(world, kPluginUri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }

    // Frees what the world owns, the plugin description included, so instances must be gone by
    // now.
    void TearDown() override { lilv_world_free(world); }

    LilvWorld* world = nullptr;
    // Borrowed from world and not freed separately.
    const LilvPlugin* plugin = nullptr;
};

TEST_F(BundleHost, DescriptionListsThePortTable)
{
    ASSERT_NE(nullptr, plugin) << "lilv does not find " << kPluginUri << " in " << REELMIRAGE_BUNDLE_DIR;
    // Fatal on a mismatch, because lilv writes one float per described port into the arrays below,
    // and they are sized by kPortCount.
    ASSERT_EQ(uint32_t { hostkit::kPortCount }, lilv_plugin_get_num_ports(plugin));

    std::vector<float> minimums(hostkit::kPortCount), maximums(hostkit::kPortCount),
        defaults(hostkit::kPortCount);
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    for (uint32_t i = 0; i < hostkit::kPortCount; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        ASSERT_NE(nullptr, port);
        EXPECT_STREQ(hostkit::portSymbol(i), lilv_node_as_string(lilv_port_get_symbol(plugin, port)))
            << "port " << i;
        // The ports before the first control port have no entry in kPatchParameters, so only their
        // symbols are compared.
        if (i < hostkit::kFirstControlPort)
            continue;
        const PatchParameter& p = kPatchParameters[i - hostkit::kFirstControlPort];
        // Exact float equality: the decimal text in the description must read back as the very
        // same float.
        EXPECT_EQ(p.minimum, minimums[i]) << p.symbol;
        EXPECT_EQ(p.maximum, maximums[i]) << p.symbol;
        EXPECT_EQ(p.defaultValue, defaults[i]) << p.symbol;
    }
}

TEST_F(BundleHost, InstantiatesRunsABlockAndCleansUp)
{
    ASSERT_NE(nullptr, plugin);

    hostkit::UridMap uridMap;
    hostkit::OptionList options(uridMap);
    options.addInstanceOptions(kBlockSize, kSampleRate);
    const LV2_Feature mapEntry = { LV2_URID__map, uridMap.mapFeatureData() };
    const LV2_Feature optionsEntry
        = { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options.data()) };
    const LV2_Feature* const features[] = { &mapEntry, &optionsEntry, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate(plugin, kSampleRate, features);
    ASSERT_NE(nullptr, instance);

    // Audio: a steady signal on both inputs, so that level ramps that start
    // from zero still let something through within the block.
    std::vector<float> inputs[2]
        = { std::vector<float>(kBlockSize, 0.25f), std::vector<float>(kBlockSize, -0.25f) };
    // NaN marks samples not yet written; one that run leaves untouched fails the isfinite check
    // below.
    std::vector<float> outputs[2]
        = { std::vector<float>(kBlockSize, NAN), std::vector<float>(kBlockSize, NAN) };
    lilv_instance_connect_port(instance, hostkit::kAudioInLeft, inputs[0].data());
    lilv_instance_connect_port(instance, hostkit::kAudioInRight, inputs[1].data());
    lilv_instance_connect_port(instance, hostkit::kAudioOutLeft, outputs[0].data());
    lilv_instance_connect_port(instance, hostkit::kAudioOutRight, outputs[1].data());

    // Events: an empty sequence.
    alignas(8) uint8_t eventBuffer[2048] = {};
    auto* events = reinterpret_cast<LV2_Atom_Sequence*>(eventBuffer);
    events->atom.type = uridMap.map(LV2_ATOM__Sequence);
    // The size excludes the atom header, so a sequence without events is just its body.
    events->atom.size = sizeof(LV2_Atom_Sequence_Body);
    lilv_instance_connect_port(instance, hostkit::kEventsIn, events);

    // Controls at their declared defaults.
    const uint32_t portCount = lilv_plugin_get_num_ports(plugin);
    std::vector<float> minimums(portCount), maximums(portCount), defaults(portCount);
    lilv_plugin_get_port_ranges_float(plugin, minimums.data(), maximums.data(), defaults.data());
    for (uint32_t i = hostkit::kFirstControlPort; i < portCount; ++i)
        lilv_instance_connect_port(instance, i, &defaults[i]);

    lilv_instance_activate(instance);
    lilv_instance_run(instance, kBlockSize);
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);

    // The dry path is on by default: the input comes through, and nothing is
    // left unwritten or out of range.
    for (int channel = 0; channel < 2; ++channel) {
        // One non-zero sample in the block is enough, which lets a channel start with silence.
        bool heard = false;
        for (uint32_t frame = 0; frame < kBlockSize; ++frame) {
            ASSERT_TRUE(std::isfinite(outputs[channel][frame]))
                << "channel " << channel << " frame " << frame;
            heard = heard || outputs[channel][frame] != 0.0f;
        }
        EXPECT_TRUE(heard) << "channel " << channel << " is silent";
    }
}

} // namespace
