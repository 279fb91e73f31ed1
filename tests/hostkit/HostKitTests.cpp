// The host kit: the URID map every host of the project shares, the options
// builder and the port table read from the parameter table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include "hostkit/Options.h"
#include "hostkit/Ports.h"
#include "hostkit/UridMap.h"

namespace {

// Checks the host kit's URID map, its option list and its port lookups through their public calls.
// The option list is built on a map, so the same map gives the test the ids to compare keys and
// types with. The port test needs no map and takes its expected values from kPatchParameters. Maps
// are local to their test, so numbering starts afresh and the tests can run in any order.
TEST(HostKitUridMap, NumbersUrisFromOneInOrderAndUnmapsThem)
{
    hostkit::UridMap map;
    LV2_URID_Map* feature = map.mapFeatureData();
    LV2_URID_Unmap* unmap = map.unmapFeatureData();

    EXPECT_EQ(feature->map(feature->handle, "urn:a"), 1u);
    EXPECT_EQ(feature->map(feature->handle, "urn:b"), 2u);
    EXPECT_EQ(feature->map(feature->handle, "urn:a"), 1u) << "a URI keeps its id";
    EXPECT_EQ(map.size(), 2u);

    // Texts stay where they are while the map grows.
    const char* first = unmap->unmap(unmap->handle, 1);
    // Ids 1 and 2 are taken, so these get 3 to 1002: urn:more:999 is the last, and 1003 was never
    // given out.
    for (int i = 0; i < 1000; ++i)
        map.map(("urn:more:" + std::to_string(i)).c_str());
    // This compares addresses, not text, so a caller may keep the pointer while more URIs are
    // mapped.
    EXPECT_EQ(unmap->unmap(unmap->handle, 1), first);
    EXPECT_STREQ(first, "urn:a");
    EXPECT_STREQ(map.unmap(1002), "urn:more:999");
    EXPECT_EQ(map.unmap(0), nullptr);
    EXPECT_EQ(map.unmap(1003), nullptr);
}

TEST(HostKitOptions, EveryValueStaysReadableAsTheListGrows)
{
    hostkit::UridMap map;
    hostkit::OptionList options(map);
    EXPECT_TRUE(options.empty());
    EXPECT_EQ(options.data()[0].key, 0u) << "an empty list is just the terminator";

    // Adds three entries, at 0 to 2, so the forty long options fill 3 to 42 and the terminator
    // lands at 43.
    options.addInstanceOptions(512, 44100.0);
    for (int i = 0; i < 40; ++i)
        options.addLong(("urn:option:" + std::to_string(i)).c_str(), 1000 + i);

    const LV2_Options_Option* o = options.data();
    ASSERT_EQ(o[0].key, map.map(LV2_BUF_SIZE__nominalBlockLength));
    EXPECT_EQ(o[0].type, map.map(LV2_ATOM__Int));
    EXPECT_EQ(*static_cast<const int32_t*>(o[0].value), 512);
    EXPECT_EQ(o[1].key, map.map(LV2_BUF_SIZE__maxBlockLength));
    EXPECT_EQ(o[2].key, map.map(LV2_PARAMETERS__sampleRate));
    EXPECT_EQ(o[2].type, map.map(LV2_ATOM__Float));
    EXPECT_EQ(o[2].size, sizeof(float));
    EXPECT_EQ(*static_cast<const float*>(o[2].value), 44100.0f);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(o[3 + i].context, LV2_OPTIONS_INSTANCE);
        // Long options are read as 64-bit values, unlike the 32-bit block length above.
        EXPECT_EQ(*static_cast<const int64_t*>(o[3 + i].value), 1000 + i) << i;
    }
    EXPECT_EQ(o[43].key, 0u);
    EXPECT_EQ(o[43].value, nullptr);
}

TEST(HostKitPorts, FollowTheParameterTable)
{
    EXPECT_STREQ(hostkit::portSymbol(hostkit::kAudioInLeft), "lv2_audio_in_1");
    EXPECT_STREQ(hostkit::portSymbol(hostkit::kEventsIn), "lv2_events_in");
    EXPECT_EQ(hostkit::portSymbol(hostkit::kPortCount), nullptr);

    const auto defaults = hostkit::defaultControls();
    for (int i = 0; i < kParameterCount; ++i) {
        const PatchParameter& p = kPatchParameters[i];
        EXPECT_STREQ(hostkit::portSymbol(hostkit::controlPort(i)), p.symbol);
        EXPECT_EQ(defaults[i], p.defaultValue) << p.symbol;
        // Symbol to index must undo index to port to symbol.
        EXPECT_EQ(hostkit::parameterIndex(p.symbol), i);
    }
    EXPECT_EQ(hostkit::parameterIndex("volume"), -1);
}

} // namespace
