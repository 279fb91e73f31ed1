// The varispeed control as a tape speed: the factor every head's delay time
// is multiplied by.  The patch's speed line, the tools, the tests and the
// plug-in window all read this one mapping.
#pragma once

// The factor for a varispeed value u in 0 ... 1: 2 at 0 (half tape speed,
// delays doubled) down to 0.5 at 1 (double speed), computed in double
// precision as the patch's expression does.  [any-thread]
constexpr double tapeSpeedFactorInDouble(double varispeed)
{
    return 2.0 - varispeed * 1.5;
}

// The same factor as the patch sends it on, in single precision.  [any-thread]
constexpr float tapeSpeedFactor(float varispeed)
{
    return static_cast<float>(tapeSpeedFactorInDouble(static_cast<double>(varispeed)));
}

// The factor the heads run at: 1 while "varispeed enable" is off.  [any-thread]
constexpr float tapeSpeedFactor(float varispeed, bool enabled)
{
    return enabled ? tapeSpeedFactor(varispeed) : 1.0f;
}

// The varispeed value whose factor is `factor`; 0 ... 1 for factors 2 ... 0.5,
// outside that range for factors the control cannot reach.  [any-thread]
constexpr double varispeedForSpeedFactor(double factor)
{
    return (2.0 - factor) / 1.5;
}

// The factors at the ends of the varispeed range.
constexpr float kSlowestTapeSpeedFactor = tapeSpeedFactor(0.0f); // 2
constexpr float kFastestTapeSpeedFactor = tapeSpeedFactor(1.0f); // 0.5
