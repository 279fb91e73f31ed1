/*
 * Turns the patch's preset, speed and glide tables into Markdown tables and plain-text plot data,
 * and writes the tables into a text between marker lines. The table functions take their heads
 * from activeHeads, which scales the delays by a speed factor, and the helpers above them turn
 * numbers into cell text. regenerate is the entry point for whole texts: it finds each begin
 * marker, picks the table function by the name in it and replaces the old section body. No state
 * is kept between calls, so the tables can be built in any order.
 */
#include "tools/guide/ModeTable.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "patch/PatchTiming.h"
#include "patch/TapePresets.h"
#include "patch/TapeSpeed.h"

namespace guide {

namespace {

// The pattern must take exactly one double, and text beyond 63 characters is cut off.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// 122, 177.5: whole milliseconds without a fraction.
std::string milliseconds(double ms)
{
    // The test looks at the unrounded value, so 176.96 prints as "177.0", not "177".
    return ms == std::floor(ms) ? format("%.0f", ms) : format("%.1f", ms);
}

// An output level as decibels relative to a head at full level.
std::string decibels(float level)
{
    // The level must be above zero to have a finite logarithm; heardList filters for that. Half
    // level gives -6.0 dB, and anything that would round to 0.0 or -0.0 prints as plain "0 dB".
    const double db = 20.0 * std::log10(static_cast<double>(level));
    return std::fabs(db) < 0.05 ? "0 dB" : format("%.1f dB", db);
}

std::string hertz(float hz)
{
    return format("%.0f Hz", hz);
}

std::string joined(const std::vector<std::string>& parts, const char* separator)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : separator) + parts[i];
    return text;
}

std::string heardList(const std::vector<HeadTap>& heads)
{
    std::vector<std::string> parts;
    for (const HeadTap& h : heads) {
        if (h.output > 0.0f)
            parts.push_back(milliseconds(h.delayMs) + " ms (" + decibels(h.output) + ")");
    }
    return joined(parts, ", ");
}

// Lists the heads that record back, whether or not they are heard. The factor is left out at
// exactly 1, so a head at 0.4 gets " x0.4" after its delay.
std::string feedbackList(const std::vector<HeadTap>& heads)
{
    std::vector<std::string> parts;
    for (const HeadTap& h : heads) {
        if (h.feedback > 0.0f)
            parts.push_back(
                milliseconds(h.delayMs) + " ms" + (h.feedback == 1.0f ? "" : format(" x%g", h.feedback)));
    }
    return joined(parts, ", ");
}

// Shortest and longest heard delay at a speed factor.
std::string span(int mode, float speed)
{
    // Both start values lie outside the delays, so the first heard head replaces them. The mode
    // needs at least one heard head, or the start values themselves would be printed.
    float shortest = 1e9f, longest = 0.0f;
    for (const HeadTap& h : activeHeads(mode, speed)) {
        if (h.output > 0.0f) {
            shortest = std::fmin(shortest, h.delayMs);
            longest = std::fmax(longest, h.delayMs);
        }
    }
    return shortest == longest ? milliseconds(shortest)
                               : milliseconds(shortest) + "-" + milliseconds(longest);
}

// The band the tone stage leaves the recorded signal: the highest high-pass
// to the lowest low-pass, with the mid peak.
std::string tone(int mode)
{
    // The three high-pass slots are consecutive, as are the three low-pass slots. The tightest of
    // each sets the band: high-passes of 20, 80 and 50 Hz would give 80 Hz.
    const float* p = kTapePresets[mode];
    float highPass = 0.0f, lowPass = 1e9f;
    for (int k = 0; k < 3; ++k) {
        highPass = std::fmax(highPass, p[kSlotToneHighPass + k]);
        lowPass = std::fmin(lowPass, p[kSlotToneLowPass + k]);
    }
    return hertz(highPass) + " to " + hertz(lowPass) + ", peak at " + hertz(p[kSlotMidFrequency]);
}

// The titles stand in the order of the parameter indices, so a reordered parameter needs its title
// moved too. The index is not checked.
const char* parameterTitle(int index)
{
    static const char* const kTitles[kParameterCount]
        = { "dry", "echo", "fdbck mode", "feedback", "tapehead mode", "varispeed", "varispeed enable" };
    return kTitles[index];
}

} // namespace

std::vector<HeadTap> presetHeads(const FactoryPreset& preset)
{
    const float speed
        = tapeSpeedFactor(preset.values[kParamVarispeed], preset.values[kParamVarispeedEnable] != 0.0f);
    return activeHeads(static_cast<int>(preset.values[kParamTapeheadMode]), speed);
}

// All columns but the last describe the tape with varispeed off; the last shows the same heads at
// both ends of the knob.
std::string modeTable()
{
    std::ostringstream out;
    out << "| Mode | Heads you hear: delay (level) | Repeats every (feedback level) | Echo tone | Wow and "
           "flutter | Heard span at varispeed 0 / 1 |\n";
    out << "|---|---|---|---|---|---|\n";
    // The factor multiplies delays, so the slowest tape has the largest one: at factor 2 a 603 ms
    // head moves to 1206 ms, at 0.5 to 301.5 ms.
    const float slowest = tapeSpeedFactor(0.0f, true);
    const float fastest = tapeSpeedFactor(1.0f, true);
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
        const std::vector<HeadTap> heads = activeHeads(mode, tapeSpeedFactor(0.5f, false));
        const bool wowAndFlutter = kTapePresets[mode][kSlotWowAndFlutter] == 1.0f;
        out << "| " << mode << " | " << heardList(heads) << " | " << feedbackList(heads) << " | "
            << tone(mode) << " | " << (wowAndFlutter ? "on" : "slow wow only") << " | " << span(mode, slowest)
            << " / " << span(mode, fastest) << " ms |\n";
    }
    return out.str();
}

std::string speedTable()
{
    std::ostringstream out;
    out << "| varispeed enable | varispeed | Head delays × | Tape speed | Mode 1's taps |\n";
    out << "|---|---|---|---|---|\n";
    struct Row {
        bool enabled;
        float varispeed;
    };
    // The 0.5 in the first row is never shown: with varispeed off the cell reads "any".
    const Row rows[] = { { false, 0.5f }, { true, 0.0f }, { true, 0.25f }, { true, 0.5f }, { true, 0.75f },
        { true, 1.0f } };
    for (const Row& row : rows) {
        const float factor = tapeSpeedFactor(row.varispeed, row.enabled);
        std::vector<std::string> taps;
        for (const HeadTap& h : activeHeads(1, factor)) {
            if (h.output > 0.0f)
                taps.push_back(milliseconds(h.delayMs));
        }
        // Tape speed is the reciprocal of the delay factor, so delays × 2 means speed 0.5.
        out << "| " << (row.enabled ? "on" : "off") << " | "
            << (row.enabled ? format("%g", row.varispeed) : "any") << " | " << format("%g", factor) << " | "
            << format("%.3g", 1.0 / factor) << " | " << joined(taps, ", ") << " ms |\n";
    }
    return out.str();
}

// Header, rule and rows each loop over the parameters, so a preset must hold kParameterCount
// values for the columns to line up.
std::string presetTable()
{
    std::ostringstream out;
    out << "| Preset |";
    for (int i = 0; i < kParameterCount; ++i)
        out << " " << parameterTitle(i) << " |";
    out << " Heads you hear (ms) | What it does |\n|---|";
    for (int i = 0; i < kParameterCount; ++i)
        out << "---|";
    out << "---|---|\n";
    for (const FactoryPreset& preset : kFactoryPresets) {
        out << "| " << preset.label << " |";
        for (float value : preset.values)
            out << " " << format("%g", value) << " |";
        std::vector<std::string> heard;
        for (const HeadTap& h : presetHeads(preset)) {
            if (h.output > 0.0f)
                heard.push_back(milliseconds(h.delayMs));
        }
        out << " " << joined(heard, ", ") << " | " << preset.comment << " |\n";
    }
    return out.str();
}

std::string glideTable()
{
    // The header is fixed at six heads, so kHeadGlideMs must have six entries.
    std::ostringstream out;
    out << "| Head | 1 | 2 | 3 | 4 | 5 | 6 |\n|---|---|---|---|---|---|---|\n| Glide (ms) |";
    for (float ms : kHeadGlideMs)
        out << " " << milliseconds(ms) << " |";
    out << "\n\nThe last head is in place " << milliseconds(headGlideLongestMs()) << " ms after the start.\n";
    return out.str();
}

std::string tempoTable()
{
    // Mode 4 plays one head: the plainest echo to set on the beat.
    const int mode = 4;
    // The loop keeps the last heard head, which is the right one only while the mode has a single
    // heard head.
    float headMs = 0.0f;
    for (const HeadTap& h : activeHeads(mode, 1.0f)) {
        if (h.output > 0.0f)
            headMs = h.delayMs;
    }
    std::ostringstream out;
    out << "| Tempo (BPM) | Quarter note | varispeed (enable on) for mode " << mode << "'s "
        << milliseconds(headMs) << " ms echo on the quarter note |\n|---|---|---|\n";
    for (int bpm = 80; bpm <= 160; bpm += 10) {
        const double quarterMs = 60000.0 / bpm;
        // At 120 BPM a quarter is 500 ms, so a 603 ms head needs factor 0.829. A result outside 0
        // to 1 has no knob position and prints as out of reach.
        const double varispeed = varispeedForSpeedFactor(quarterMs / headMs);
        out << "| " << bpm << " | " << format("%.0f", quarterMs) << " ms | "
            << (varispeed >= 0.0 && varispeed <= 1.0 ? format("%.3f", varispeed) : "out of reach") << " |\n";
    }
    return out.str();
}

std::string modesPlotData()
{
    constexpr int kSpanMs = 2400;
    // Each trip round the loop scales by 0.33. With one full-level head the fourth repeat, 0.0119,
    // still passes kQuietest and the fifth, 0.0039, does not.
    constexpr double kFeedback = 0.5 * 0.66; // default feedback x the loop's fixed gain
    constexpr double kQuietest = 0.01; // -40 dB
    std::ostringstream out;
    out << "# mode kind ms level (kind 0 heard head, 1 repeat, 2 feedback head)\n";
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
        const std::vector<HeadTap> heads = activeHeads(mode, 1.0f);
        const echomap::OneNote note = echomap::oneNote(heads, kFeedback, kSpanMs, INFINITY);
        // The level arrays are indexed by whole milliseconds, and the span's end is included.
        for (int ms = 0; ms <= kSpanMs; ++ms) {
            if (note.heard[ms] > 0.0)
                out << mode << " 0 " << ms << " " << format("%.4f", note.heard[ms]) << "\n";
        }
        for (int ms = 0; ms <= kSpanMs; ++ms) {
            if (note.repeats[ms] >= kQuietest)
                out << mode << " 1 " << ms << " " << format("%.4f", note.repeats[ms]) << "\n";
        }
        for (const HeadTap& h : heads) {
            if (h.feedback > 0.0f)
                out << mode << " 2 " << milliseconds(h.delayMs) << " " << format("%.4f", h.feedback) << "\n";
        }
    }
    return out.str();
}

// On failure only error is written and result keeps its old content; on success only result is
// written. Every output line ends in a newline, even if the last input line had none.
bool regenerate(const std::string& text, std::string* result, std::string* error)
{
    static const std::string kBegin = "<!-- generated: ";
    static const std::string kEnd = "<!-- end generated -->";
    std::istringstream in(text);
    std::string line, out;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        out += line + "\n";
        // The marker must start the line; an indented one is copied as ordinary text.
        if (line.compare(0, kBegin.size(), kBegin) != 0)
            continue;
        // For "<!-- generated: modes -->" the prefix is 16 characters and the close is found at
        // 21, leaving the five of "modes". Without a close the name is empty and ends in the
        // unknown-section error.
        const size_t close = line.find(" -->", kBegin.size());
        const std::string name
            = line.substr(kBegin.size(), close == std::string::npos ? 0 : close - kBegin.size());
        std::string table;
        if (name == "modes")
            table = modeTable();
        else if (name == "speeds")
            table = speedTable();
        else if (name == "presets")
            table = presetTable();
        else if (name == "glides")
            table = glideTable();
        else if (name == "tempo")
            table = tempoTable();
        else {
            *error = "line " + std::to_string(lineNumber) + ": unknown generated section '" + name + "'";
            return false;
        }
        // Saved because lineNumber runs on to the end of the text when the end marker is absent,
        // and the error should point at the section's start.
        const int begin = lineNumber;
        bool ended = false;
        // Drops the old body unread, including any begin marker inside it. The end line must match
        // exactly; a trailing space keeps it from counting.
        while (std::getline(in, line)) {
            ++lineNumber;
            if (line == kEnd) {
                ended = true;
                break;
            }
        }
        if (!ended) {
            *error = "line " + std::to_string(begin) + ": section '" + name + "' has no '" + kEnd + "' line";
            return false;
        }
        // Each table ends in a newline, which puts the end marker on its own line, where the next
        // run finds it again.
        out += table + kEnd + "\n";
    }
    *result = out;
    return true;
}

} // namespace guide
