// Glide times of the echo patch's control graph, in milliseconds.  The tools
// read them too: the renderer's pre-roll and the user guide are derived from
// the head glides, so these are the one place they are written.
#pragma once

// A new head delay time glides to its target over this time; head 1 (the
// shortest) first, head 6 last.  At start-up every head glides from zero.
constexpr float kHeadGlideMs[6] = { 600, 800, 1000, 1300, 1600, 1800 };

// The longest head glide: after it, every head sits at its delay time.  [any-thread]
constexpr float headGlideLongestMs()
{
    float longest = 0;
    for (float t : kHeadGlideMs)
        longest = t > longest ? t : longest;
    return longest;
}

constexpr float kEchoGlideMs = 20.0f;
constexpr float kFeedbackModeGlideMs = 100.0f;
constexpr float kCompressorGlideMs = 40.0f;
constexpr float kSpeedGrainMs = 20.0f;

// The varispeed control moves the tape speed over this time, in steps of
// kSpeedGrainMs; each step re-targets the head glides above.
constexpr float kVarispeedGlideMs = 500.0f;
