// What the tape-head modes and the factory presets do, computed from the
// patch's own tables (patch/TapePresets.h, patch/TapeSpeed.h, patch/PatchTiming.h) and the
// preset table (tools/presets/FactoryPresets.h): the tables and figures of
// the user guide and the demo.
#pragma once

#include <string>
#include <vector>

#include "patch/TapePresets.h"
#include "patch/TapeSpeed.h"
#include "tools/presets/FactoryPresets.h"
#include "ui/EchoMap.h"

namespace guide {

// The heads of a tape-head mode (0 ... 15) at a speed factor, by head
// number: the plug-in window's echo map reads the same.
using echomap::activeHeads;
using echomap::HeadTap;

// The delays a preset's listeners hear first: its heard heads at its speed.
std::vector<HeadTap> presetHeads(const FactoryPreset& preset);

// Markdown tables for the guide.
std::string modeTable(); // the fifteen reachable modes at the default varispeed
std::string speedTable(); // varispeed value to speed factor
std::string presetTable(); // the factory presets with their values
std::string glideTable(); // how long each head glides to a new delay
std::string tempoTable(); // the varispeed that puts a one-head echo on the beat

// The data behind the modes picture, one line per point:
//   "mode kind ms level" with kind 0 a head heard, 1 a repeat (plain
//   feedback at the default feedback 0.5, filters left out), 2 a head that
//   feeds back (level is its feedback level).
std::string modesPlotData();

// The guide's generated sections: between a line "<!-- generated: NAME -->"
// and the next "<!-- end generated -->" stands the output of the table NAME
// (modes, speeds, presets, glides, tempo).  Returns the text with every section replaced.
// An unknown NAME or a missing end line is an error: false, with a message.
bool regenerate(const std::string& text, std::string* result, std::string* error);

} // namespace guide
