#include "tools/render/EchoTail.h"

#include <algorithm>
#include <cmath>

#include "hostkit/Ports.h"
#include "patch/TapePresets.h"
#include "patch/TapeSpeed.h"

namespace render {

namespace {

// Gain of the feedback path per unit of the "feedback" control and of the
// heads' feedback levels: 0.66 after the feedback filters; the compressed
// and driven mode adds 0.79 × 3.0 (the compressor's gain is at most 1).
constexpr double kPlainLoopGain = 0.66;
constexpr double kDrivenLoopGain = 0.66 * 0.79 * 3.0;

// Filter ringing and the chorus (at most 12 ms) after the last echo.
constexpr double kMarginSeconds = 0.25;

// Tail for one preset at the given tape speed factor (delays scale with it).
double presetTail(const float* preset, double speedFactor, double loopGainPerLevel)
{
    double latestOutput = 0.0; // ms
    double longestLoop = 0.0; // ms
    double feedbackLevels = 0.0;
    for (int head = 1; head <= 6; ++head) {
        const double delay = preset[headSlot(kSlotHeadTime, head)] * speedFactor;
        if (preset[headSlot(kSlotHeadOutput, head)] != 0.0f) {
            latestOutput = std::max(latestOutput, delay);
        }
        const float level = preset[headSlot(kSlotHeadFeedback, head)];
        if (level != 0.0f) {
            longestLoop = std::max(longestLoop, delay);
            feedbackLevels += std::fabs(level);
        }
    }

    const double loopGain = loopGainPerLevel * feedbackLevels;
    double decay = 0.0; // ms
    if (loopGain >= 1.0) {
        decay = kDefaultTailLimitSeconds * 1000.0; // may sustain itself: as long as allowed
    } else if (loopGain > 0.0 && longestLoop > 0.0) {
        decay = longestLoop * (std::log(1e-3) / std::log(loopGain));
    }
    return (latestOutput + decay) / 1000.0 + kMarginSeconds;
}

} // namespace

void EchoSettings::set(const std::string& symbol, double value)
{
    switch (hostkit::parameterIndex(symbol.c_str())) {
    case kParamTapeheadMode:
        tapeheadMode = value;
        break;
    case kParamFeedback:
        feedback = value;
        break;
    case kParamFeedbackMode:
        feedbackMode = value;
        break;
    case kParamVarispeed:
        varispeed = value;
        break;
    case kParamVarispeedEnable:
        varispeedEnable = value;
        break;
    default:
        break;
    }
}

double echoTailSeconds(const EchoSettings& settings)
{
    // The tape speed factor the heads' delays are multiplied by while
    // varispeed is enabled, else 1.
    const double speedFactor
        = settings.varispeedEnable != 0.0 ? tapeSpeedFactorInDouble(settings.varispeed) : 1.0;
    const double perLevel
        = std::fabs(settings.feedback) * (settings.feedbackMode == 2.0 ? kDrivenLoopGain : kPlainLoopGain);

    double tail = 0.0;
    const double mode = settings.tapeheadMode;
    if (mode >= 0.0 && mode < kTapePresetCount && mode == std::floor(mode)) {
        tail = presetTail(kTapePresets[static_cast<int>(mode)], speedFactor, perLevel);
    } else {
        // A value that selects no preset leaves whichever was loaded before.
        for (const auto& preset : kTapePresets) {
            tail = std::max(tail, presetTail(preset, speedFactor, perLevel));
        }
    }
    return std::min(tail, kDefaultTailLimitSeconds);
}

double echoTailSeconds(const std::vector<EchoSettings>& settings)
{
    double tail = 0.0;
    for (const EchoSettings& s : settings) {
        tail = std::max(tail, echoTailSeconds(s));
    }
    return tail;
}

} // namespace render
