/*
 * Evaluates one two-operand operation per message and sends the result with the message's own time
 * stamp. The two onMessage methods differ only in where the right operand comes from, a stored
 * field or an argument. Both leave the arithmetic to binaryOp, which keeps no state and answers
 * special cases itself.
 */
#include "objects/BinaryOperator.h"

#include <cmath>
#include <cstdint>

namespace {

// 1.0 or 0.0
inline float truth(bool b)
{
    return b ? 1.0f : 0.0f;
}

// Non-zero and not NaN (NaN != 0 holds in IEEE arithmetic, so it is tested).
inline bool isTrue(float x)
{
    return x != 0.0f && !std::isnan(x);
}

// Left shift on the unsigned bit pattern: defined for negative operands.
inline int32_t shiftLeft(int32_t a, int32_t s)
{
    // Only the low five bits of the count are used, because a shift by 32 or more is undefined: a
    // count of 33 shifts by 1.
    return static_cast<int32_t>(static_cast<uint32_t>(a) << (s & 31));
}

// Arithmetic right shift written out, independent of how the compiler treats
// negative signed shifts.
inline int32_t shiftRight(int32_t a, int32_t s)
{
    const int n = s & 31;
    // For a negative a, ~a is non-negative and shifts portably; the outer complement brings the
    // sign back. With a = -5 and n = 1: ~a = 4, 4 >> 1 = 2, ~2 = -3.
    return a >= 0 ? (a >> n) : ~(~a >> n);
}

// int(f) / int(k) and rem: -2^31 by -1 overflows and answers 0.
inline bool divisionOverflows(int32_t a, int32_t b)
{
    return a == INT32_MIN && b == -1;
}

} // namespace

float binaryOp(int code, float f, float k)
{
    switch (code) {
    case kOpAdd:
        return f + k;
    case kOpSubtract:
        return f - k;
    case kOpMultiply:
        return f * k;
    case kOpDivide:
        return (k == 0.0f || std::isnan(k)) ? 0.0f : f / k;
    case kOpIntegerDivide: {
        const int32_t a = truncateToInt32(f), b = truncateToInt32(k);
        // The divisor is tested after truncation, so a k of 0.5 counts as 0 here although
        // kOpDivide would divide by it.
        if (b == 0 || divisionOverflows(a, b))
            return 0.0f;
        return static_cast<float>(a / b);
    }
    case kOpIntegerRemainder: {
        const int32_t a = truncateToInt32(f), b = truncateToInt32(k);
        if (b == 0 || divisionOverflows(a, b))
            return 0.0f;
        return static_cast<float>(a % b);
    }
    case kOpModulo: {
        const int32_t b = truncateToInt32(k);
        // NaN is tested on the float itself, so the answer does not depend on what the truncation
        // makes of it.
        if (std::isnan(k) || b == 0)
            return 0.0f;
        const int32_t a = truncateToInt32(f);
        // The remainder takes the sign of a: -7 by 3 gives -1, then -1 + 3 = 2. With k = 3.5 the
        // division is still by 3, but 3.5 is added, giving 2.5.
        const int32_t r = divisionOverflows(a, b) ? 0 : a % b;
        // Adds |k| as a float, not |int(k)|.
        return r < 0 ? static_cast<float>(r) + std::fabs(k) : static_cast<float>(r);
    }
    case kOpShiftLeft:
        return static_cast<float>(shiftLeft(truncateToInt32(f), truncateToInt32(k)));
    case kOpShiftRight:
        return static_cast<float>(shiftRight(truncateToInt32(f), truncateToInt32(k)));
    case kOpBitAnd:
        return static_cast<float>(truncateToInt32(f) & truncateToInt32(k));
    case kOpBitXor:
        return static_cast<float>(truncateToInt32(f) ^ truncateToInt32(k));
    case kOpBitOr:
        return static_cast<float>(truncateToInt32(f) | truncateToInt32(k));
    case kOpEqual:
        return truth(f == k || std::isnan(f) || std::isnan(k));
    case kOpNotEqual:
        // NaN != x holds, so the NaN tests are needed to keep this the exact opposite of kOpEqual.
        return truth(f != k && !std::isnan(f) && !std::isnan(k));
    case kOpLogicalAnd:
        return truth(isTrue(f) && isTrue(k));
    case kOpLogicalOr:
        return truth(isTrue(f) || isTrue(k));
    case kOpLess:
        return truth(f < k);
    case kOpLessEqual:
        return truth(f <= k);
    case kOpGreater:
        return truth(f > k);
    case kOpGreaterEqual:
        return truth(f >= k);
    case kOpMaximum:
        return k > f ? k : f;
    case kOpMinimum:
        return k < f ? k : f;
    case kOpPower:
        // A NaN base fails the test too and gives 0. Negative bases never reach powf, which would
        // return NaN for them with a fractional exponent.
        return f > 0.0f ? powf(f, k) : 0.0f;
    case kOpArcTangent2:
        return (f == 0.0f && k == 0.0f) ? 0.0f : atan2f(f, k);
    default:
        return 0.0f;
    }
}

void BinaryOperator::onMessage(
    PatchContext* context, int inlet, const Message* message, MessageSender outlet, int code)
{
    // This test covers both inlets, so a list whose first atom is not a float neither sends
    // anything nor updates right.
    if (!message->isFloat(0))
        return;
    if (inlet == 0) {
        if (message->isFloat(1))
            right = message->floatAt(1);
        // right is already updated here and stays so: with kOpSubtract, [5, 2] sends 3 and a
        // following [9] sends 7.
        emitFloat(context, outlet, 0, message->timestamp, binaryOp(code, message->floatAt(0), right));
    } else if (inlet == 1) {
        right = message->floatAt(0);
    }
}

void BinaryOperatorConst::onMessage(
    PatchContext* context, int inlet, const Message* message, MessageSender outlet, int code, float right)
{
    if (inlet != 0 || !message->isFloat(0))
        return;
    const float k = message->isFloat(1) ? message->floatAt(1) : right;
    emitFloat(context, outlet, 0, message->timestamp, binaryOp(code, message->floatAt(0), k));
}
