// The factory presets: the one table the presets bundle, the user guide's
// preset list and the demo's preset renders are all made from.
//
// A preset gives a value to each of the seven control ports, in parameter
// order (patch/PatchNames.h), and is named for what it sounds like.  Its URI
// is kPresetUriPrefix + slug, its Turtle file slug + ".ttl".
#pragma once

#include "hostkit/Ports.h"
#include "patch/PatchNames.h"

struct FactoryPreset {
    const char* slug; // lower case, digits and '-': URI tail and file name
    const char* label; // rdfs:label, what a host lists
    const char* comment; // rdfs:comment, one line
    float values[kParameterCount]; // by ParameterIndex
};

constexpr const char* kPluginUri = hostkit::kReelmirageUri;
constexpr const char* kPresetUriPrefix = "urn:wirekiln:Reelmirage:preset:";
constexpr const char* kPresetBundleName = "Reelmirage-presets.lv2";

// clang-format off
//                                                                  dry  echo  fdbck feed- tape-  vari-  vari.
//                                                                             mode  back  head   speed  enable
constexpr FactoryPreset kFactoryPresets[] = {
    {"classic-echo", "Classic Echo",
     "The plug-in's defaults: taps at 122, 428 and 603 ms with repeats fading every 603 ms.",
     {1, 0.5f, 0, 0.5f, 1, 0.5f, 0}},
    {"short-slap", "Short Slap",
     "Rockabilly slapback: tape at double speed puts two close taps at 140 and 178 ms, barely repeating.",
     {1, 0.6f, 0, 0.1f, 8, 1, 1}},
    {"tight-tape-room", "Tight Tape Room",
     "Four taps from 50 to 178 ms at double tape speed, chorused: a small, thick room around the sound.",
     {1, 0.45f, 1, 0.25f, 6, 1, 1}},
    {"multi-tap-cascade", "Multi-Tap Cascade",
     "Five taps from 122 to 603 ms tumbling after each note, repeats every 428 ms, spread wide by the chorus.",
     {1, 0.5f, 1, 0.5f, 0, 0.5f, 0}},
    {"ghost-tap", "Ghost Tap",
     "The classic three taps with a faint fourth at 360 ms, repeats every 603 ms.",
     {1, 0.5f, 0, 0.4f, 2, 0.5f, 0}},
    {"galloping-repeats", "Galloping Repeats",
     "Taps at 122, 280, 360 and 603 ms over repeats every 280 ms: a galloping rhythm.",
     {1, 0.5f, 0, 0.65f, 3, 0.5f, 0}},
    {"dub-spiral", "Dub Spiral",
     "One long echo at 603 ms, then driven, compressed repeats every 360 ms that circle on until you lower feedback.",
     {1, 0.6f, 2, 0.8f, 4, 0.5f, 0}},
    {"wide-tape-stack", "Wide Tape Stack",
     "Five taps from 122 to 603 ms repeating every 603 ms, chorused into stereo.",
     {1, 0.45f, 1, 0.5f, 5, 0.5f, 0}},
    {"rolling-rhythm", "Rolling Rhythm",
     "Quick taps at 100, 200, 280 and 355 ms rolling on every 355 ms.",
     {1, 0.5f, 0, 0.55f, 6, 0.5f, 0}},
    {"stepping-echoes", "Stepping Echoes",
     "Three steps at 200, 280 and 355 ms, repeating every 355 ms, with chorus.",
     {1, 0.5f, 1, 0.5f, 7, 0.5f, 0}},
    {"six-head-wash", "Six-Head Wash",
     "All six heads playing and feeding back a little: a dense, reverb-like wash of echoes.",
     {1, 0.55f, 1, 0.75f, 9, 0.5f, 0}},
    {"syncopated-repeats", "Syncopated Repeats",
     "Taps at 120, 424 and 595 ms with a silent head repeating every 280 ms across them.",
     {1, 0.5f, 0, 0.6f, 10, 0.5f, 0}},
    {"warped-tape", "Warped Tape",
     "Slow, wobbling tape: wow and flutter on, the tape at two-thirds speed, chorused echoes at 543 and 651 ms.",
     {1, 0.55f, 1, 0.55f, 11, 0.3f, 1}},
    {"saturated-loop", "Saturated Loop",
     "Taps at 280, 350 and 420 ms looping through the driven, compressed feedback on fluttering tape, long after you stop.",
     {1, 0.5f, 2, 0.55f, 12, 0.5f, 0}},
    {"worn-slapback", "Worn Slapback",
     "A 140 ms slap and a 420 ms echo on worn, fluttering tape, repeats every 350 ms.",
     {1, 0.5f, 0, 0.3f, 13, 0.5f, 0}},
    {"half-speed-tape", "Half-Speed Tape",
     "The tape at half speed: long, wobbling echoes at 280, 700 and 840 ms, chorused.",
     {1, 0.5f, 1, 0.45f, 14, 0, 1}},
    {"echo-send-wash", "Echo Send Wash",
     "Echoes only, no dry signal, for an effects send: the six-head wash at full level.",
     {0, 1, 1, 0.6f, 9, 0.5f, 0}},
};
// clang-format on

constexpr int kFactoryPresetCount = static_cast<int>(sizeof kFactoryPresets / sizeof kFactoryPresets[0]);

namespace factorypresets_detail {

constexpr bool valuesInRange()
{
    for (const FactoryPreset& preset : kFactoryPresets) {
        for (int i = 0; i < kParameterCount; ++i) {
            const float v = preset.values[i];
            if (!(v >= kPatchParameters[i].minimum && v <= kPatchParameters[i].maximum))
                return false;
        }
    }
    return true;
}

} // namespace factorypresets_detail

static_assert(factorypresets_detail::valuesInRange(), "a factory preset value lies outside its port's range");
