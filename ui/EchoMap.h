// Where the echoes of one note land: the heads a tape-head mode uses at a
// tape speed, and the repeats their feedback writes back onto the tape.
// Header only, read by the plug-in window and by the guide's modes picture,
// so that both show the same echoes from the patch's own preset table.
#pragma once

#include <cmath>
#include <vector>

#include "patch/TapePresets.h"

namespace echomap {

// One head a mode uses: heard (output level above 0), feeding back, or both.
struct HeadTap {
    int head; // 1 ... 6, head 1 the shortest
    float delayMs; // preset time x speed factor, as the patch computes it
    float output; // output level, 0 ... 1
    float feedback; // feedback level, 0 ... 1
};

// The heads of a tape-head mode (0 ... 15) at a speed factor, by head number.
inline std::vector<HeadTap> activeHeads(int mode, float speed)
{
    std::vector<HeadTap> heads;
    for (int head = 1; head <= 6; ++head) {
        const HeadTap tap { head, headDelayMs(mode, head) * speed, headOutputLevel(mode, head),
            headFeedbackLevel(mode, head) };
        if (tap.output != 0.0f || tap.feedback != 0.0f)
            heads.push_back(tap);
    }
    return heads;
}

// The echoes of one click at time 0, on a millisecond grid 0 ... spanMs:
// heard[ms] is what the heard heads play of the click itself, repeats[ms]
// what they play of the tape the feeding-back heads wrote (both summed
// over the heads at that millisecond; 0 where nothing lands).
struct OneNote {
    std::vector<double> heard;
    std::vector<double> repeats;
};

// loopGain is the gain of one pass through the feedback path times the
// feedback control (a head's feedback level multiplies it); what the tape
// holds is limited to `ceiling` (the driven feedback mode's compressor and
// clamp; pass INFINITY for a plain loop).  Filters are left out.
inline OneNote oneNote(const std::vector<HeadTap>& heads, double loopGain, int spanMs, double ceiling)
{
    std::vector<double> tape(spanMs + 1, 0.0);
    tape[0] = 1.0;
    for (int t = 1; t <= spanMs; ++t) {
        for (const HeadTap& h : heads) {
            const int d = static_cast<int>(std::lround(h.delayMs));
            if (h.feedback > 0.0f && d > 0 && d <= t)
                tape[t] += loopGain * h.feedback * tape[t - d];
        }
        if (tape[t] > ceiling)
            tape[t] = ceiling;
    }
    OneNote note { std::vector<double>(spanMs + 1, 0.0), std::vector<double>(spanMs + 1, 0.0) };
    for (const HeadTap& h : heads) {
        const int d = static_cast<int>(std::lround(h.delayMs));
        if (h.output <= 0.0f || d > spanMs)
            continue;
        note.heard[d] += h.output;
        for (int t = 1; t + d <= spanMs; ++t)
            note.repeats[t + d] += h.output * tape[t];
    }
    return note;
}

// The gain of one pass through the feedback path at a feedback control
// value, before a head's feedback level: 0.66 in the plain modes (0 and
// 1); the driven mode (2) adds 0.79 x 3.0 before its compressor.
constexpr double kPlainLoopGain = 0.66;
constexpr double kDrivenLoopGain = 0.66 * 0.79 * 3.0;

inline double loopGain(int feedbackMode, double feedback)
{
    return feedback * (feedbackMode == 2 ? kDrivenLoopGain : kPlainLoopGain);
}

// What the driven mode lets the tape hold at most: its compressor keeps the
// loop near unity, and the record clamp stops it at 0.9.
constexpr double kDrivenCeiling = 0.9;

inline double tapeCeiling(int feedbackMode)
{
    return feedbackMode == 2 ? kDrivenCeiling : INFINITY;
}

} // namespace echomap
