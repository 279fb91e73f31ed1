// One version for the whole project: the generated version header, the
// plug-in's own description, and what every tool answers to --version.

#include <cstdio>
#include <string>

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <gtest/gtest.h>

#include "tools/ReelmirageVersion.h"

namespace {

// The first line a program prints on stdout, and its exit status.
std::pair<std::string, int> firstLine(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return { "", -1 };
    }
    char line[512] = "";
    if (std::fgets(line, sizeof line, pipe) == nullptr) {
        line[0] = '\0';
    }
    const int status = pclose(pipe);
    return { line, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

int integerValue(LilvWorld* world, const LilvPlugin* plugin, const char* predicate)
{
    LilvNode* key = lilv_new_uri(world, predicate);
    LilvNodes* values = lilv_plugin_get_value(plugin, key);
    lilv_node_free(key);
    int value = -1;
    if (values != nullptr && lilv_nodes_size(values) == 1) {
        value = lilv_node_as_int(lilv_nodes_get_first(values));
    }
    lilv_nodes_free(values);
    return value;
}

TEST(Version, ThePluginReportsTheProjectVersion)
{
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, REELMIRAGE_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, "urn:wirekiln:Reelmirage");
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);

    // LV2 has a minor and a micro version only; a major version lifts the
    // minor one by 2, as the description writer does.
    EXPECT_EQ(integerValue(world, plugin, LV2_CORE__minorVersion),
        kReelmirageVersionMinor + (kReelmirageVersionMajor != 0 ? 2 : 0));
    EXPECT_EQ(integerValue(world, plugin, LV2_CORE__microVersion), kReelmirageVersionMicro);
    EXPECT_EQ(REELMIRAGE_VERSION,
        std::to_string(kReelmirageVersionMajor) + "." + std::to_string(kReelmirageVersionMinor) + "."
            + std::to_string(kReelmirageVersionMicro));

    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

TEST(Version, EveryToolAnswersVersion)
{
    const struct {
        const char* path;
        const char* name;
    } tools[] = {
        { REELMIRAGE_RENDER, "reelmirage-render" },
        { REELMIRAGE_SOAK, "reelmirage_soak" },
        { REELMIRAGE_DEMO, "reelmirage-demo" },
#ifdef REELMIRAGE_PRESETS
        { REELMIRAGE_PRESETS, "reelmirage-presets" },
#endif
#ifdef REELMIRAGE_GUIDE
        { REELMIRAGE_GUIDE, "reelmirage-guide" },
#endif
#ifdef REELMIRAGE_WINDOW
        { REELMIRAGE_WINDOW, "reelmirage-window" },
#endif
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.name);
        const auto [line, status] = firstLine(std::string("'") + tool.path + "' --version");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(line, std::string(tool.name) + " " REELMIRAGE_VERSION "\n");
    }
}

} // namespace
