// How long the echo of Reelmirage rings on after its input has ended.
#pragma once

#include <string>
#include <vector>

#include "patch/PatchParameters.h"

namespace render {

// The controls that decide the length of the echo tail, at their defaults.
struct EchoSettings {
    double tapeheadMode = kPatchParameters[kParamTapeheadMode].defaultValue;
    double feedback = kPatchParameters[kParamFeedback].defaultValue;
    double feedbackMode = kPatchParameters[kParamFeedbackMode].defaultValue;
    double varispeed = kPatchParameters[kParamVarispeed].defaultValue;
    double varispeedEnable = kPatchParameters[kParamVarispeedEnable].defaultValue;

    // Takes the value when the symbol is one of the five; ignores others.
    void set(const std::string& symbol, double value);
};

// The default tail is never longer than this.
constexpr double kDefaultTailLimitSeconds = 20.0;

// Seconds after the last input sample until the echo has fallen by about
// 60 dB: the latest audible head of the tape preset (at the current tape
// speed) plus the decay of the feedback loop, plus a margin for the filters'
// ringing; at most kDefaultTailLimitSeconds.  The loop gain is estimated from
// above (no filter losses, compressor at unity), so the tail errs long.
double echoTailSeconds(const EchoSettings& settings);

// The longest tail over several successive settings.
double echoTailSeconds(const std::vector<EchoSettings>& settings);

} // namespace render
