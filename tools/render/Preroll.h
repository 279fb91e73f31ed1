// How long the renderer runs the plug-in on silence before the input, so
// that the output starts with the echo settled: frame 0 of the output is
// frame 0 of the input, and the first note already echoes at the heads'
// delays.
#pragma once

#include "patch/PatchTiming.h"

namespace render {

// At start-up every head glides from delay 0 to its time, over its own
// glide time (kHeadGlideMs).  A varispeed setting keeps moving the tape
// speed for kVarispeedGlideMs in grains of kSpeedGrainMs, and each grain
// starts the head glides afresh toward the new delays; the last grain may
// come one grain late, when float rounding leaves a sliver of the remaining
// time.  After that grain and the longest head glide the heads sit still.
constexpr float kPrerollMs = kVarispeedGlideMs + kSpeedGrainMs + headGlideLongestMs();

// The other glides that run at start-up end sooner.
static_assert(
    kEchoGlideMs < kPrerollMs && kFeedbackModeGlideMs < kPrerollMs && kCompressorGlideMs < kPrerollMs,
    "a glide outlasts the pre-roll");

} // namespace render
