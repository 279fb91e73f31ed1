// The guide's numbers against the running patch, and the preset table
// against what its texts claim.

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/patch/PatchTestSupport.h"
#include "tools/guide/ModeTable.h"
#include "tools/presets/FactoryPresets.h"

namespace {

using namespace patchtest;

// Each mode at several tape speeds: once the speed line and the head
// glides have settled, every head's delay ramp aims at the delay the guide
// prints for it, bit for bit.
TEST(ModeTable, HeadDelaysAreThePatchsOwn)
{
    struct Speed {
        bool enabled;
        float varispeed;
    };
    const Speed speeds[]
        = { { false, 0.5f }, { true, 0.0f }, { true, 0.3f }, { true, 0.5f }, { true, 1.0f } };
    for (int mode = 0; mode < guide::kReachableModes; ++mode) {
        for (const Speed& speed : speeds) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", varispeed " + std::to_string(speed.varispeed)
                + (speed.enabled ? " on" : " off"));
            PatchPtr patch = makePatch();
            postDefaults(patch.get());
            post(patch.get(), "varispeed", speed.varispeed);
            post(patch.get(), "varispeed_enable", speed.enabled ? 1.0f : 0.0f);
            post(patch.get(), "tapehead_mode", static_cast<float>(mode));
            run(patch.get(), msToFrames(600), 256);
            Patch_ReelmirageProbe probe(patch.get());
            const float factor = guide::speedFactor(speed.varispeed, speed.enabled);
            std::set<int> active;
            for (const guide::HeadTap& tap : guide::activeHeads(mode, factor)) {
                active.insert(tap.head);
                EXPECT_EQ(bitsOf(probe.headDelayRamp(tap.head).t), bitsOf(tap.delayMs))
                    << "head " << tap.head;
                EXPECT_EQ(probe.headOutputRamp(tap.head).t, tap.output) << "head " << tap.head;
                EXPECT_EQ(probe.headFeedbackRamp(tap.head).t, tap.feedback) << "head " << tap.head;
            }
            for (int head = 1; head <= 6; ++head) {
                if (active.count(head) == 0) {
                    EXPECT_EQ(probe.headOutputRamp(head).t, 0.0f) << "head " << head << " is heard";
                    EXPECT_EQ(probe.headFeedbackRamp(head).t, 0.0f) << "head " << head << " feeds back";
                }
            }
        }
    }
}

// The presets' one-line texts name delays ("140 and 178 ms", "50 to 178
// ms"): each must be a delay of one of the preset's heads, rounded, at the
// preset's tape speed.
TEST(FactoryPresets, DelaysNamedInTheTextsAreThePresetsOwn)
{
    const std::regex run(R"(((\d+)(, | and | to ))*(\d+) ms)");
    const std::regex number(R"(\d+)");
    for (const FactoryPreset& preset : kFactoryPresets) {
        SCOPED_TRACE(preset.slug);
        std::set<long> delays;
        for (const guide::HeadTap& head : guide::presetHeads(preset))
            delays.insert(std::lround(head.delayMs));
        const std::string comment = preset.comment;
        for (std::sregex_iterator m(comment.begin(), comment.end(), run), end; m != end; ++m) {
            const std::string phrase = m->str();
            for (std::sregex_iterator n(phrase.begin(), phrase.end(), number); n != end; ++n)
                EXPECT_EQ(delays.count(std::atol(n->str().c_str())), 1u)
                    << n->str() << " ms in \"" << comment << "\" is no head's delay";
        }
    }
}

// The set is meant to show off the plug-in: every mode the port reaches,
// every feedback mode, varispeed in use; and hosts tell presets apart by URI
// and by label.
TEST(FactoryPresets, CoverEveryModeAndFeedbackModeUnderDistinctNames)
{
    std::set<int> modes, feedbackModes;
    std::set<std::string> slugs, labels;
    bool varispeed = false;
    for (const FactoryPreset& preset : kFactoryPresets) {
        modes.insert(static_cast<int>(preset.values[kParamTapeheadMode]));
        feedbackModes.insert(static_cast<int>(preset.values[kParamFeedbackMode]));
        varispeed = varispeed || preset.values[kParamVarispeedEnable] != 0.0f;
        EXPECT_TRUE(slugs.insert(preset.slug).second) << preset.slug;
        EXPECT_TRUE(labels.insert(preset.label).second) << preset.label;
        EXPECT_TRUE(std::regex_match(preset.slug, std::regex("[a-z0-9]+(-[a-z0-9]+)*"))) << preset.slug;
        EXPECT_EQ(std::string(preset.comment).find('\n'), std::string::npos) << preset.slug;
    }
    EXPECT_EQ(modes.size(), static_cast<size_t>(guide::kReachableModes));
    EXPECT_EQ(feedbackModes, (std::set<int> { 0, 1, 2 }));
    EXPECT_TRUE(varispeed);
}

TEST(GuideSections, AreReplacedAndMalformedOnesRefused)
{
    std::string out, error;
    ASSERT_TRUE(guide::regenerate(
        "intro\n<!-- generated: glides -->\nold\n<!-- end generated -->\nrest\n", &out, &error))
        << error;
    EXPECT_EQ(
        out, "intro\n<!-- generated: glides -->\n" + guide::glideTable() + "<!-- end generated -->\nrest\n");

    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad cases[] = {
        { "<!-- generated: levels -->\n<!-- end generated -->\n",
            "line 1: unknown generated section 'levels'" },
        { "a\n<!-- generated: modes -->\nno end\n",
            "line 2: section 'modes' has no '<!-- end generated -->' line" },
    };
    for (const Bad& bad : cases) {
        error.clear();
        EXPECT_FALSE(guide::regenerate(bad.text, &out, &error)) << bad.text;
        EXPECT_EQ(error, bad.message);
    }
}

} // namespace
