// The stateless operations of the signal chain, in single precision.  The
// limits follow the signal chain's rule (x is the value being limited), which
// differs from the control objects' maximum and minimum: here a NaN x becomes
// the bound.
#pragma once

#include <cmath>
#include <cstdint>

// x when x < k, else k: a NaN x gives k.  [any-thread]
inline float sigMin(float x, float k)
{
    return x < k ? x : k;
}

// x when x > k, else k: a NaN x gives k.  [any-thread]
inline float sigMax(float x, float k)
{
    return x > k ? x : k;
}

// Floor for |x| < 2^23 (truncate, minus 1 when the truncation exceeds x);
// larger values and NaN pass unchanged.  [any-thread]
inline float sigFloor(float x)
{
    if (std::fabs(x) < 8388608.0f) {
        const float t = static_cast<float>(static_cast<int32_t>(x));
        return t > x ? t - 1.0f : t;
    }
    return x;
}
