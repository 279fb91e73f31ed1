#include "objects/UnaryOperator.h"

#include <cmath>
#include <cstdint>

namespace {

// t = int(x) as float, for |x| < 2^23 where every float with a fraction fits.
inline float wholePart(float x)
{
    return static_cast<float>(static_cast<int32_t>(x));
}

constexpr float kExactIntegerLimit = 8388608.0f; // 2^23: from here on every float is whole

} // namespace

float unaryOp(int code, float x, bool* emitted)
{
    if (emitted)
        *emitted = code >= kOpArcSine && code <= kOpRound;
    switch (code) {
    case kOpArcSine:
        return asinf(x);
    case kOpArcSineHyperbolic:
        return asinhf(x);
    case kOpArcCosine:
        return acosf(x);
    case kOpArcCosineHyperbolic:
        return acoshf(x);
    case kOpArcTangent:
        return atanf(x);
    case kOpArcTangentHyperbolic:
        return atanhf(x);
    case kOpSine:
        return sinf(x);
    case kOpSineHyperbolic:
        return sinhf(x);
    case kOpCosine:
        return cosf(x);
    case kOpCosineHyperbolic:
        return coshf(x);
    case kOpTangent:
        return tanf(x);
    case kOpTangentHyperbolic:
        return tanhf(x);
    case kOpExponential:
        return expf(x);
    case kOpAbsolute:
        return std::fabs(x);
    // "x > 0" is false for NaN, so NaN gives 0 in the next four.
    case kOpSquareRoot:
        return x > 0.0f ? sqrtf(x) : 0.0f;
    case kOpLog:
        return x > 0.0f ? logf(x) : 0.0f;
    case kOpLog2:
        return x > 0.0f ? logf(x) * 1.442695f : 0.0f;
    case kOpLog10:
        return x > 0.0f ? logf(x) * 0.4342945f : 0.0f;
    // "|x| < 2^23" is false for NaN, so NaN passes in the next three.
    case kOpCeiling:
        if (std::fabs(x) < kExactIntegerLimit) {
            const float t = wholePart(x);
            return x > t ? t + 1.0f : t;
        }
        return x;
    case kOpFloor:
        if (std::fabs(x) < kExactIntegerLimit) {
            const float t = wholePart(x);
            return t > x ? t - 1.0f : t;
        }
        return x;
    case kOpRound:
        if (std::fabs(x) < kExactIntegerLimit) {
            // 0.49999997 is the float just below one half: 0.49999997 itself
            // rounds to 0, 2.5 to 3.
            const float r = wholePart(std::fabs(x) + 0.49999997f);
            return std::copysign(r, x);
        }
        return x;
    default:
        return 0.0f;
    }
}

void UnaryOperator::onMessage(
    PatchContext* context, int inlet, const Message* message, MessageSender outlet, int code)
{
    if (inlet != 0 || !message->isFloat(0))
        return;
    bool emitted = false;
    const float y = unaryOp(code, message->floatAt(0), &emitted);
    if (emitted)
        emitFloat(context, outlet, 0, message->timestamp, y);
}
