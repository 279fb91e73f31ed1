// host_echo_probe: checks the echoes of a click train recorded from the
// plug-in's outputs in a real host.
//
//   host_echo_probe FILE BEFORE AFTER
//
// FILE holds the plug-in's outputs (channel 0 is the left output, which
// carries the dry clicks).  BEFORE and AFTER are comma-separated head delays
// in ms: the taps every click must echo on while the first setting holds,
// and after the host changed it.  The delays of the first tape presets
// (122, 280, 360, 428, 603 ms) that a pattern does not list must stay
// silent.  The recording must show at least two clicks of each pattern, in
// that order, and at most two clicks that match neither.
//
// Prints one line per click and exits 0 when everything matches, 1 when not,
// 2 on bad arguments.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sndfile.h>

namespace {

// Head delays of the tape presets 0 to 5, in ms.
const int kKnownTaps[] = { 122, 280, 360, 428, 603 };

// An echo is looked for from 2 ms before its head delay to 15 ms after it:
// the tone filters (a 916 Hz band-pass among them) smear a click over a few
// milliseconds.  It must peak between 0.5 ms before the delay (the wow moves
// the heads by up to 0.2 ms even with wow and flutter off) and 5 ms after.
constexpr double kSearchBeforeMs = 2.0;
constexpr double kSearchAfterMs = 15.0;
constexpr double kPeakEarliestMs = -0.5;
constexpr double kPeakLatestMs = 5.0;

// Clicks that may match neither pattern (see main).
constexpr size_t kMaxGlitched = 2;

// Present: 8 times the level between the first two heads (160 ... 260 ms
// after the click, where no preset of the first six has a head).
constexpr double kPresentOverFloor = 8.0;

std::set<int> parseTaps(const char* text)
{
    std::set<int> taps;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        taps.insert(std::atoi(item.c_str()));
    }
    return taps;
}

struct Peak {
    double level = 0.0;
    double atMs = 0.0; // after the click
};

Peak peakIn(const std::vector<float>& x, size_t click, double rate, double fromMs, double toMs)
{
    Peak peak;
    const size_t begin = click + static_cast<size_t>(fromMs * rate / 1000.0);
    const size_t end = std::min(x.size(), click + static_cast<size_t>(toMs * rate / 1000.0));
    for (size_t i = begin; i < end; ++i) {
        if (std::fabs(x[i]) > peak.level) {
            peak.level = std::fabs(x[i]);
            peak.atMs = (i - click) * 1000.0 / rate;
        }
    }
    return peak;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: host_echo_probe FILE BEFORE_TAPS AFTER_TAPS\n");
        return 2;
    }
    const std::set<int> patterns[2] = { parseTaps(argv[2]), parseTaps(argv[3]) };

    SF_INFO info {};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "host_echo_probe: cannot read %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    std::vector<float> frames(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    std::vector<float> left(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = frames[i * info.channels];
    }
    const double rate = info.samplerate;
    std::printf(
        "%s: %.2f s, %d channels, %d Hz\n", argv[1], left.size() / rate, info.channels, info.samplerate);

    // Dry clicks: the loudest samples, at least half a second apart.
    float loudest = 0.0f;
    for (float s : left) {
        loudest = std::max(loudest, std::fabs(s));
    }
    if (loudest < 0.1f) {
        std::printf("FAIL: the recording is silent (peak %.4f)\n", loudest);
        return 1;
    }
    std::vector<size_t> clicks;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) >= 0.5f * loudest && (clicks.empty() || i - clicks.back() > rate / 2)) {
            clicks.push_back(i);
        }
    }

    // Classify every click whose echoes the recording holds.
    std::vector<int> kinds; // 0 or 1: the pattern matched; -1: neither
    std::vector<bool> placed; // every echo peaked where its head is
    for (size_t click : clicks) {
        if (click + static_cast<size_t>(0.7 * rate) >= left.size()) {
            break;
        }
        const double floor = std::max(1e-5, peakIn(left, click, rate, 160.0, 260.0).level);
        std::set<int> present;
        bool spacingOk = true;
        std::string line;
        char text[96];
        for (int tap : kKnownTaps) {
            const Peak peak = peakIn(left, click, rate, tap - kSearchBeforeMs, tap + kSearchAfterMs);
            const bool isPresent = peak.level > kPresentOverFloor * floor;
            if (isPresent) {
                present.insert(tap);
                if (peak.atMs < tap + kPeakEarliestMs || peak.atMs > tap + kPeakLatestMs) {
                    spacingOk = false;
                }
            }
            std::snprintf(text, sizeof text, "  %d ms: %s %.1f dB at %.1f ms", tap,
                isPresent ? "echo" : "none", 20.0 * std::log10(peak.level / loudest + 1e-12), peak.atMs);
            line += text;
        }
        const int kind = present == patterns[0] ? 0 : present == patterns[1] ? 1 : -1;
        kinds.push_back(kind);
        placed.push_back(spacingOk);
        std::printf("click at %7.3f s, floor %.1f dB:%s -> %s\n", click / rate,
            20.0 * std::log10(floor / loudest), line.c_str(),
            !spacingOk      ? "misplaced"
                : kind == 0 ? "before"
                : kind == 1 ? "after"
                            : "neither");
    }

    // The clean clicks must run "before" then "after", at least two of each.
    // A few clicks may match neither: the one the change fell on, and one
    // whose echo an xrun of the dummy backend cut (a JACK glitch, not the
    // plug-in's: it shows as a click out of the one-second spacing or an
    // echo with a gap).
    std::vector<int> clean;
    size_t glitched = 0;
    for (size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] < 0 || !placed[k]) {
            ++glitched;
        } else {
            clean.push_back(kinds[k]);
        }
    }
    size_t before = 0;
    while (before < clean.size() && clean[before] == 0) {
        ++before;
    }
    size_t after = 0;
    while (before + after < clean.size() && clean[before + after] == 1) {
        ++after;
    }
    const bool ok = before + after == clean.size() && before >= 2 && after >= 2 && glitched <= kMaxGlitched;
    if (!ok) {
        std::printf(
            "FAIL: expected at least two clicks echoing on {%s} then at least two on {%s}, with at most %zu "
            "others; got %zu, then %zu, then %zu out of order, and %zu others\n",
            argv[2], argv[3], kMaxGlitched, before, after, clean.size() - before - after, glitched);
        return 1;
    }
    std::printf("OK: %zu clicks on {%s}, then %zu on {%s}\n", before, argv[2], after, argv[3]);
    return 0;
}
