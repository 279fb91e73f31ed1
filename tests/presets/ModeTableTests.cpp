// The guide's numbers against the running patch, and the preset table
// against what its texts claim.

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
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
            const float factor = tapeSpeedFactor(speed.varispeed, speed.enabled);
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

// The numbers of a phrase like "140 and 178 ms" or "50, 100 to 178 ms": the
// number before each " ms" and those joined to it by ", ", " and ", " to ".
std::vector<long> millisecondsNamed(const std::string& text)
{
    std::vector<long> numbers;
    for (size_t ms = text.find(" ms"); ms != std::string::npos; ms = text.find(" ms", ms + 1)) {
        size_t end = ms;
        for (;;) {
            size_t begin = end;
            while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1])))
                --begin;
            if (begin == end)
                break;
            numbers.push_back(std::atol(text.substr(begin, end - begin).c_str()));
            bool joined = false;
            for (const char* joint : { ", ", " and ", " to " }) {
                const size_t n = std::strlen(joint);
                if (begin >= n && text.compare(begin - n, n, joint) == 0) {
                    end = begin - n;
                    joined = true;
                    break;
                }
            }
            if (!joined)
                break;
        }
    }
    return numbers;
}

// The presets' one-line texts name delays ("140 and 178 ms", "50 to 178
// ms"): each must be a delay of one of the preset's heads, rounded, at the
// preset's tape speed.
TEST(FactoryPresets, DelaysNamedInTheTextsAreThePresetsOwn)
{
    EXPECT_EQ(millisecondsNamed("taps at 50, 100 and 178 ms, then 2 heads at 420 ms"),
        (std::vector<long> { 178, 100, 50, 420 }));
    for (const FactoryPreset& preset : kFactoryPresets) {
        SCOPED_TRACE(preset.slug);
        std::set<long> delays;
        for (const guide::HeadTap& head : guide::presetHeads(preset))
            delays.insert(std::lround(head.delayMs));
        for (long ms : millisecondsNamed(preset.comment))
            EXPECT_EQ(delays.count(ms), 1u) << ms << " ms in \"" << preset.comment << "\" is no head's delay";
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
        const std::string slug = preset.slug;
        bool plain = !slug.empty() && slug.front() != '-' && slug.back() != '-'
            && slug.find("--") == std::string::npos;
        for (char c : slug)
            plain = plain
                && (std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))
                    || c == '-');
        EXPECT_TRUE(plain) << "'" << slug << "' is no plain file name and URI tail";
        EXPECT_EQ(std::string(preset.comment).find('\n'), std::string::npos) << preset.slug;
    }
    EXPECT_EQ(modes.size(), static_cast<size_t>(kReachableTapeModes));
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
