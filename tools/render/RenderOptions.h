// The command line of reelmirage-render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace render {

// One control value by port symbol, as given on the command line.
struct ParameterSetting {
    std::string symbol;
    double value = 0.0;
    std::string option; // where it came from, for messages: "--mode", "--set" or "--at"
};

// A control value that takes effect at a time into the render.
struct TimedSetting {
    double seconds = 0.0;
    ParameterSetting setting;
};

struct RenderOptions {
    std::string input;
    std::string output; // "-": standard output
    std::string formatName; // --format: an extension without its dot; empty: OUT's extension
    std::vector<ParameterSetting> settings; // --mode and --set, in command-line order
    std::vector<TimedSetting> timedSettings; // --at, in command-line order
    double tailSeconds = -1.0; // negative: the default tail for the settings
    uint32_t blockLength = 256;
    double tempo = 0.0; // beats per minute; 0: no transport is sent
    bool preroll = true; // run the plug-in on silence until its start-up glide is over
    bool help = false;
    bool version = false;
};

constexpr uint32_t kMaxBlockLength = 8192;
constexpr double kMaxTailSeconds = 3600.0;

// Fills options from argv.  Returns an empty text on success, otherwise one
// line saying what is wrong with the command line.
std::string parseRenderArguments(int argc, const char* const* argv, RenderOptions& options);

// The usage text printed by --help.
std::string renderUsage();

} // namespace render
