/*
 * Turns argv into a RenderOptions and composes the --help text. The parser walks argv once, sets
 * what looks like an option apart from the positional names, and stops at the first mistake with a
 * one-line message, so options may be partly filled when the text returned is not empty. Syntax
 * and the limits of the renderer's own options are checked here. Whether a control symbol exists
 * and its value is in range needs the plug-in's ports, so the settings are passed on as text and
 * number for the renderer to resolve. No file is touched.
 */
#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "patch/PatchParameters.h"
#include "tools/render/Preroll.h"

namespace render {

namespace {

// A whole text as a finite number.
bool parseNumber(const std::string& text, double& value)
{
    // strtod on an empty text consumes nothing and sets no error, so the end test below would
    // accept it as 0.
    if (text.empty()) {
        return false;
    }
    // strtod reports a range error only through errno and never clears it, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text: "12x" stops at the x, one short of the end. isfinite
    // refuses "nan" and "inf", which strtod itself accepts. The value may have been overwritten
    // even when false is returned.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// SYMBOL=VALUE.
std::string parseSetting(const std::string& text, ParameterSetting& setting)
{
    // The first '=' splits the text, so "a=b=c" gives symbol a and the number text "b=c", which is
    // then refused. An '=' at position 0 means the symbol is missing.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) {
        return "expected SYMBOL=VALUE, got '" + text + "'";
    }
    setting.symbol = text.substr(0, equals);
    const std::string number = text.substr(equals + 1);
    // "SYMBOL=" with nothing after it ends here too, since parseNumber refuses an empty text.
    if (!parseNumber(number, setting.value)) {
        return "'" + number + "' is not a number (in '" + text + "')";
    }
    return "";
}

} // namespace

// Options and file names may come in any order. Repeated single values such as --tail keep the
// last one, while --mode, --set and --at add to their lists.
std::string parseRenderArguments(int argc, const char* const* argv, RenderOptions& options)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns at once, so the arguments after it are not looked at and a missing IN or OUT is
        // no error. A mistake before it has already been returned.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return "";
        }
        if (arg == "--version") {
            options.version = true;
            return "";
        }
        if (arg == "--no-preroll") {
            options.preroll = false;
            continue;
        }
        // Only a leading "--" marks an option. A lone "-" therefore passes as a file name, which
        // the output needs for standard output, and so does a name such as "-x".
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        // Tested before the value is fetched, so a mistyped last option is called unknown rather
        // than said to lack a value. A new option that takes a value must be added here and to the
        // chain below, whose last branch takes whatever is left as --tempo.
        if (arg != "--mode" && arg != "--set" && arg != "--at" && arg != "--tail" && arg != "--block"
            && arg != "--tempo" && arg != "--format") {
            return "unknown option " + arg;
        }
        if (i + 1 >= argc) {
            return arg + " needs a value";
        }
        // Takes the next argument whatever it looks like, so negative numbers work, but "--tail
        // --block" reads "--block" as the value and fails as a number.
        const std::string value = argv[++i];
        double number = 0.0;
        if (arg == "--mode") {
            if (!parseNumber(value, number)) {
                return "--mode takes a number, got '" + value + "'";
            }
            // --mode is shorthand for --set with the tape-head control's symbol and joins the same
            // list, so of --mode and --set on that control the later one wins. Its range is
            // checked against the port afterwards.
            options.settings.push_back({ kPatchParameters[kParamTapeheadMode].symbol, number, "--mode" });
        } else if (arg == "--set") {
            ParameterSetting setting;
            setting.option = "--set";
            const std::string error = parseSetting(value, setting);
            if (!error.empty()) {
                return "--set: " + error;
            }
            options.settings.push_back(setting);
        } else if (arg == "--at") {
            // The first colon ends the time: "2.5:tapehead_mode=3" gives 2.5 seconds and the
            // setting "tapehead_mode=3".
            const size_t colon = value.find(':');
            if (colon == std::string::npos) {
                return "--at: expected SECONDS:SYMBOL=VALUE, got '" + value + "'";
            }
            TimedSetting timed;
            timed.setting.option = "--at";
            if (!parseNumber(value.substr(0, colon), timed.seconds) || timed.seconds < 0.0) {
                return "--at: '" + value.substr(0, colon) + "' is not a time in seconds (0 or more)";
            }
            const std::string error = parseSetting(value.substr(colon + 1), timed.setting);
            if (!error.empty()) {
                return "--at: " + error;
            }
            options.timedSettings.push_back(timed);
        } else if (arg == "--tail") {
            // The limit comes from kMaxTailSeconds but the message spells it out, so both must
            // change together. A negative tail must be refused because a negative tailSeconds
            // means that none was given.
            if (!parseNumber(value, number) || number < 0.0 || number > kMaxTailSeconds) {
                return "--tail takes seconds from 0 to 3600, got '" + value + "'";
            }
            options.tailSeconds = number;
        } else if (arg == "--block") {
            // The whole-number and range tests come before the cast to uint32_t, which is then
            // exact: 256.5, 0 and 8193 are refused. The message and the constant must agree here
            // as well.
            if (!parseNumber(value, number) || number != std::floor(number) || number < 1.0
                || number > kMaxBlockLength) {
                return "--block takes a whole number of frames from 1 to 8192, got '" + value + "'";
            }
            options.blockLength = static_cast<uint32_t>(number);
        } else if (arg == "--format") {
            // Drops one leading dot, so ".flac" and "flac" name the same format. A lone "." is
            // kept and later refused as unknown. An empty value leaves formatName empty, which
            // means OUT's extension decides.
            options.formatName = value.size() > 1 && value[0] == '.' ? value.substr(1) : value;
        } else { // --tempo
            // Zero is refused because a tempo of 0 stands for no transport at all in
            // RenderOptions.
            if (!parseNumber(value, number) || number <= 0.0 || number > 1000.0) {
                return "--tempo takes beats per minute above 0 and up to 1000, got '" + value + "'";
            }
            options.tempo = number;
        }
    }
    // With too many names the third is the one reported, since the first two could be IN and OUT.
    if (positional.size() != 2) {
        return positional.size() < 2 ? "expected an input and an output file"
                                     : "unexpected argument '" + positional[2] + "'";
    }
    options.input = positional[0];
    options.output = positional[1];
    return "";
}

// The defaults and the format list are typed into the text, so a change to RenderOptions or to the
// format table has to be repeated here.
std::string renderUsage()
{
    char preroll[512];
    // The length is computed from kPrerollMs, so the help follows the glide constants when they
    // change.
    std::snprintf(preroll, sizeof preroll,
        "Frame 0 of OUT is frame 0 of IN: the plug-in first runs on %.2f s of silence, until its heads\n"
        "have glided from 0 to their delays, so the first note already echoes at the heads' times.\n",
        kPrerollMs / 1000.0);
    return std::string("usage: reelmirage-render IN OUT [--mode N] [--set SYMBOL=VALUE]... [--at "
                       "SECONDS:SYMBOL=VALUE]...\n"
                       "                         [--tail SECONDS] [--block N] [--no-preroll] [--tempo BPM]\n"
                       "                         [--format EXT]\n"
                       "       reelmirage-render --help | --version\n"
                       "\n"
                       "Renders IN (any file libsndfile reads, mono or stereo) through the Reelmirage LV2 "
                       "plug-in at the\n"
                       "file's sample rate and writes the stereo result with the echo tail to OUT.\n")
        + preroll
        + "\n"
          "OUT's extension chooses the format: .wav (32-bit float, RF64 beyond 4 GiB), .flac (24-bit:\n"
          "samples above full scale are clipped, and counted), .aiff or .aif, .caf, .w64, .au or .snd "
          "(32-bit\n"
          "float); no extension writes WAV, and --format EXT names the format whatever OUT is called.\n"
          "A regular file is written under a temporary name and renamed into place when complete, keeping\n"
          "an existing file's permissions; a symbolic link is followed and its target written; a character\n"
          "device or a FIFO (/dev/null, a named pipe) is written in place.  OUT - (or /dev/stdout,\n"
          "/dev/fd/1) writes to standard output, and the closing report goes to stderr.  A pipe, a FIFO or\n"
          "a terminal takes only the formats that stream: .au, .snd and .flac (--format au or flac for -).\n"
          "Refused before anything is written: the input file itself, folders, sockets, block devices,\n"
          "other extensions, other formats to a pipe, and AIFF or AU beyond 4 GiB.  A write that fails (a\n"
          "full disk, a closed pipe) stops the render with exit status 1 and keeps the file it would have\n"
          "replaced; an interrupting signal removes the temporary file.  An input that ends before the\n"
          "length its header declares is rendered up to where it ends, with a warning.\n"
          "\n"
          "  --mode N                   tape-head mode (the tapehead_mode control)\n"
          "  --set SYMBOL=VALUE         a control value from the start, by port symbol\n"
          "  --at SECONDS:SYMBOL=VALUE  a control value from that time into IN on\n"
          "  --tail SECONDS             silence rendered after the input (default: the longest head of\n"
          "                             the mode plus the feedback decay, at most 20 s)\n"
          "  --block N                  frames per run call (default 256)\n"
          "  --no-preroll               start the plug-in with the input, as a host does: the heads glide\n"
          "                             up from 0 while the input begins\n"
          "  --tempo BPM                send a playing host transport at that tempo; the echo does not\n"
          "                             follow tempo, so this changes nothing audible (for testing hosts)\n"
          "  --format EXT               the output format by its extension (wav, flac, aiff, aif, caf,\n"
          "                             w64, au, snd), instead of OUT's\n"
          "  -h, --help                 this text\n"
          "  --version                  the version of reelmirage-render and the plug-in\n"
          "\n"
          "Without LV2_PATH the plug-in is loaded from the first folder Reelmirage.lv2 of: this build tree\n"
          "(when the renderer runs from it), PREFIX/lib/lv2 (for PREFIX/bin/reelmirage-render), ~/.lv2,\n"
          "/usr/local/lib/lv2, /usr/lib/lv2.  With LV2_PATH, from the folders it names.\n"
          "Exit status: 0 done, 2 bad input (nothing written), 1 failure while rendering.\n";
}

} // namespace render
