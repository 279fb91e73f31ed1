// binaryOp and unaryOp over their code tables, and the operator objects'
// message handling.
#include <cfloat>
#include <cmath>

#include "ObjectTestSupport.h"
#include "objects/BinaryOperator.h"
#include "objects/UnaryOperator.h"

namespace {

// Checks the operator functions against tables of codes and operands, then the operator objects
// that apply them to messages. Table results are compared bit for bit, so rounding and the sign of
// zero count, while a NaN matches any other NaN. The object tests pass messages to onMessage and
// read the results from the recorder. A BinaryOperator stores its right operand between messages,
// while BinaryOperatorConst is given it with each call.
const float kNaN = std::nanf("");

struct BinaryCase {
    // Codes outside the table, such as 24 and -1, must give 0.
    int code;
    // f is the left operand and k the right one. Codes 4 to 11 convert both to int first, so 7.9
    // and 2.9 with code 4 give 7 - 2 * 2 = 3.
    float f, k;
    float expected;
};

// Expected values are written out with the same float operations (or are
// exact), never taken from the code under test.
const BinaryCase kBinaryCases[] = {
    { 0, 1.5f, 2.25f, 3.75f },
    { 1, 1.5f, 2.25f, -0.75f },
    { 2, 1.1f, 3.3f, 1.1f * 3.3f },
    { 3, 1.0f, 3.0f, 1.0f / 3.0f },
    { 3, 5.0f, 0.0f, 0.0f },
    { 3, 5.0f, -0.0f, 0.0f },
    { 3, 5.0f, kNaN, 0.0f },
    { 4, -7.0f, 3.0f, -2.0f },
    { 4, 7.9f, 2.9f, 3.0f }, // both truncated first
    { 4, 5.0f, 0.5f, 0.0f }, // int(k) == 0
    { 4, -2147483648.0f, -1.0f, 0.0f }, // quotient overflows
    { 4, 3e9f, -1.0f, 0.0f }, // int(3e9) is -2^31 too
    { 4, kNaN, 2.0f, -1073741824.0f }, // int(NaN) is -2^31
    { 5, -7.0f, 3.0f, -1.0f },
    { 5, 7.0f, -3.0f, 1.0f },
    { 5, 7.0f, 0.2f, 0.0f },
    { 5, -2147483648.0f, -1.0f, 0.0f },
    { 6, -7.0f, 3.0f, 2.0f },
    { 6, 7.0f, 3.0f, 1.0f },
    { 6, -7.0f, -3.0f, 2.0f }, // -1 + |-3|
    { 6, -7.0f, 3.5f, 2.5f }, // int(k) = 3, but |k| = 3.5 is added
    { 6, -7.0f, 0.5f, 0.0f },
    { 6, -7.0f, kNaN, 0.0f },
    { 6, -2147483648.0f, -1.0f, 0.0f },
    { 7, 1.0f, 3.0f, 8.0f },
    { 7, 1.0f, 33.0f, 2.0f }, // shift count & 31
    { 7, -1.0f, 31.0f, -2147483648.0f },
    { 8, -8.0f, 1.0f, -4.0f },
    { 8, -1.0f, 31.0f, -1.0f },
    { 8, 16.0f, 34.0f, 4.0f },
    { 9, 12.0f, 10.0f, 8.0f },
    { 9, -1.5f, 3.0f, 3.0f }, // int(-1.5) = -1
    { 10, 12.0f, 10.0f, 6.0f },
    { 11, 12.0f, 10.0f, 14.0f },
    { 12, 2.0f, 2.0f, 1.0f },
    { 12, 2.0f, 3.0f, 0.0f },
    { 12, kNaN, 3.0f, 1.0f },
    { 12, 3.0f, kNaN, 1.0f },
    { 13, 2.0f, 3.0f, 1.0f },
    { 13, 2.0f, 2.0f, 0.0f },
    { 13, kNaN, 3.0f, 0.0f },
    { 14, 1.0f, 2.0f, 1.0f },
    { 14, 1.0f, 0.0f, 0.0f },
    { 14, kNaN, 1.0f, 0.0f },
    { 15, 0.0f, 0.0f, 0.0f },
    { 15, 0.0f, -2.0f, 1.0f },
    { 15, kNaN, 0.0f, 0.0f },
    { 15, kNaN, kNaN, 0.0f },
    { 16, 1.0f, 2.0f, 1.0f },
    { 16, kNaN, 2.0f, 0.0f },
    { 17, 2.0f, 2.0f, 1.0f },
    { 17, 2.0f, kNaN, 0.0f },
    { 18, 3.0f, 2.0f, 1.0f },
    { 18, 2.0f, 2.0f, 0.0f },
    { 19, 2.0f, 3.0f, 0.0f },
    { 19, kNaN, kNaN, 0.0f },
    { 20, 1.0f, 2.0f, 2.0f },
    { 20, kNaN, 2.0f, kNaN }, // k > NaN is false: the NaN passes
    { 20, 2.0f, kNaN, 2.0f },
    { 21, 1.0f, 2.0f, 1.0f },
    { 21, kNaN, 2.0f, kNaN },
    { 21, 2.0f, kNaN, 2.0f },
    { 22, 2.0f, 10.0f, 1024.0f },
    { 22, 1.7f, 2.3f, powf(opaque(1.7f), 2.3f) },
    { 22, 0.0f, 2.0f, 0.0f },
    { 22, -8.0f, 1.0f / 3.0f, 0.0f },
    { 22, kNaN, 2.0f, 0.0f },
    { 23, 1.0f, 2.0f, atan2f(opaque(1.0f), 2.0f) },
    { 23, 0.0f, 0.0f, 0.0f },
    { 23, -0.0f, -0.0f, 0.0f }, // atan2f would give -pi
    { 23, 0.0f, -1.0f, atan2f(opaque(0.0f), -1.0f) },
    { 24, 1.0f, 2.0f, 0.0f },
    { -1, 1.0f, 2.0f, 0.0f },
};

TEST(BinaryOp, CodeTable)
{
    // Division and remainder give 0 where no result exists: for a divisor that is 0, is NaN or
    // truncates to 0, and for -2^31 by -1, whose quotient does not fit an int. Code 6 adds |k| to
    // a negative remainder, so -7 and 3 give -1 + 3 = 2. In code 12 a NaN counts as equal to 3,
    // unlike the C++ operator, and code 13 gives the opposite.
    for (const BinaryCase& c : kBinaryCases) {
        const float got = binaryOp(c.code, c.f, c.k);
        // A plain == would accept -0 for 0 and reject every NaN result. Code 23 needs the first
        // distinction, codes 20 and 21 the second.
        EXPECT_TRUE(sameFloat(got, c.expected)) << "code " << c.code << " f " << c.f << " k " << c.k
                                                << ": got " << got << ", expected " << c.expected;
    }
}

struct UnaryCase {
    int code;
    float x;
    // Results that scale a logarithm multiply in float after logf, as the exact comparison needs:
    // code 16 at 8 is ln(8) * 1.442695, about 3.
    float expected;
};

// Square root and logarithms give 0 instead of NaN or infinity for arguments outside their range.
// Code 20 rounds halves away from zero, so -2.5 gives -3. Its argument 0.49999997 rules out adding
// 0.5 and rounding down, because that float sum is already 1.
const UnaryCase kUnaryCases[] = {
    // The library functions, each at an argument where its neighbours differ.
    { 0, 0.5f, asinf(opaque(0.5f)) },
    { 1, 0.5f, asinhf(opaque(0.5f)) },
    { 2, 0.5f, acosf(opaque(0.5f)) },
    { 3, 1.5f, acoshf(opaque(1.5f)) },
    { 4, 0.5f, atanf(opaque(0.5f)) },
    { 5, 0.5f, atanhf(opaque(0.5f)) },
    { 6, 0.5f, sinf(opaque(0.5f)) },
    { 7, 0.5f, sinhf(opaque(0.5f)) },
    { 8, 0.5f, cosf(opaque(0.5f)) },
    { 9, 0.5f, coshf(opaque(0.5f)) },
    { 10, 0.5f, tanf(opaque(0.5f)) },
    { 11, 0.5f, tanhf(opaque(0.5f)) },
    { 12, 0.5f, expf(opaque(0.5f)) },
    { 13, -3.25f, 3.25f },
    { 14, 2.25f, 1.5f },
    { 14, 0.0f, 0.0f },
    { 14, -4.0f, 0.0f },
    { 14, kNaN, 0.0f },
    { 15, 2.0f, logf(opaque(2.0f)) },
    { 15, 0.0f, 0.0f },
    { 15, -1.0f, 0.0f },
    { 15, kNaN, 0.0f },
    { 16, 8.0f, logf(opaque(8.0f)) * 1.442695f },
    { 16, 0.0f, 0.0f },
    { 17, 100.0f, logf(opaque(100.0f)) * 0.4342945f },
    { 17, kNaN, 0.0f },
    { 18, 1.2f, 2.0f },
    { 18, -1.2f, -1.0f },
    { 18, 3.0f, 3.0f },
    { 18, 1e20f, 1e20f }, // beyond 2^23: unchanged, no integer conversion
    { 18, kNaN, kNaN },
    { 19, -1.5f, -2.0f },
    { 19, 1.5f, 1.0f },
    { 19, -2.0f, -2.0f },
    { 19, -1e20f, -1e20f },
    { 19, kNaN, kNaN },
    { 20, 2.5f, 3.0f },
    { 20, -2.5f, -3.0f },
    { 20, 0.49999997f, 0.0f },
    { 20, 1.4999999f, 1.0f },
    { 20, -0.25f, -0.0f }, // sign of x
    { 20, 1e10f, 1e10f },
    { 20, kNaN, kNaN },
};

TEST(UnaryOp, CodeTable)
{
    for (const UnaryCase& c : kUnaryCases) {
        // Starts as false, so the check below passes only if unaryOp sets it.
        bool emitted = false;
        const float got = unaryOp(c.code, c.x, &emitted);
        EXPECT_TRUE(emitted) << "code " << c.code;
        EXPECT_TRUE(sameFloat(got, c.expected))
            << "code " << c.code << " x " << c.x << ": got " << got << ", expected " << c.expected;
    }
}

TEST(UnaryOp, CodesOutsideTheTableEmitNothing)
{
    // The valid codes are 0 to 20, so -1 and 21 are the values just outside either end.
    for (int code : { -1, 21, 100 }) {
        // Starts as true here, so unaryOp must clear it for an unknown code instead of leaving it
        // alone.
        bool emitted = true;
        unaryOp(code, 1.0f, &emitted);
        EXPECT_FALSE(emitted) << code;
    }
}

// Adds nothing to the base fixture, which empties the recorder around each test.
class OperatorObjects : public ObjectTest { };

TEST_F(OperatorObjects, BinaryOperatorKeepsTheRightOperandOfAList)
{
    TestContext context;
    BinaryOperator op;
    op.init(0.0f);

    // The second element replaces the stored 0 before the product is made: 4 * 2 = 8. It stays for
    // the next message, so 3 gives 6.
    op.onMessage(&context, 0, TestMessage(7, { 4.0f, 2.0f }), recordEmission, kOpMultiply);
    op.onMessage(&context, 0, TestMessage(8, { 3.0f }), recordEmission, kOpMultiply);
    ASSERT_EQ(out().size(), 2u);
    EXPECT_TRUE(out()[0].isSingleFloat(8.0f));
    EXPECT_EQ(out()[0].timestamp, 7u);
    EXPECT_EQ(out()[0].outlet, 0);
    EXPECT_TRUE(out()[1].isSingleFloat(6.0f));
    EXPECT_EQ(out()[1].timestamp, 8u);
}

TEST_F(OperatorObjects, BinaryOperatorInletOneSetsTheRightOperandSilently)
{
    TestContext context;
    BinaryOperator op;
    op.init(4.0f);

    // Replaces the initial 4 without output. The next message then divides 5 by 0 and gets 0,
    // where the old operand would have given 1.25.
    op.onMessage(&context, 1, TestMessage(0, { 0.0f }), recordEmission, kOpDivide);
    EXPECT_TRUE(out().empty());
    op.onMessage(&context, 0, TestMessage(0, { 5.0f }), recordEmission, kOpDivide);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_TRUE(out()[0].isSingleFloat(0.0f));
}

TEST_F(OperatorObjects, NonFloatsAndUnknownInletsAreIgnored)
{
    TestContext context;
    BinaryOperator op;
    op.init(1.0f);
    op.onMessage(&context, 0, TestMessage::symbol(0, "floatatom"), recordEmission, kOpAdd);
    op.onMessage(&context, 0, TestMessage::bang(0), recordEmission, kOpAdd);
    // A message without atoms has no left operand, so it must be dropped before its first atom is
    // read.
    op.onMessage(&context, 0, TestMessage(0, {}), recordEmission, kOpAdd);
    op.onMessage(&context, 2, TestMessage(0, { 5.0f }), recordEmission, kOpAdd);
    // A hash on the operand inlet must not be taken for a number; the check of op.right below
    // would show it.
    op.onMessage(&context, 1, TestMessage::hash(0, "x"), recordEmission, kOpAdd);
    // The constant form has no operand inlet, so even a float on inlet 1 does nothing.
    BinaryOperatorConst::onMessage(&context, 1, TestMessage(0, { 5.0f }), recordEmission, kOpAdd, 1.0f);
    UnaryOperator::onMessage(&context, 0, TestMessage::bang(0), recordEmission, kOpAbsolute);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(op.right, 1.0f);
}

TEST_F(OperatorObjects, BinaryOperatorConstUsesAListOperandForThatMessageOnly)
{
    TestContext context;
    // The 2 in the list stands in for the constant 10, giving 8. The call is static and has no
    // object to keep it in, so the next message gives 3 * 10 = 30.
    BinaryOperatorConst::onMessage(
        &context, 0, TestMessage(3, { 4.0f, 2.0f }), recordEmission, kOpMultiply, 10.0f);
    BinaryOperatorConst::onMessage(&context, 0, TestMessage(4, { 3.0f }), recordEmission, kOpMultiply, 10.0f);
    ASSERT_EQ(out().size(), 2u);
    EXPECT_TRUE(out()[0].isSingleFloat(8.0f));
    EXPECT_TRUE(out()[1].isSingleFloat(30.0f));
    EXPECT_EQ(out()[1].timestamp, 4u);
}

TEST_F(OperatorObjects, UnaryOperatorEmitsOnlyForKnownCodes)
{
    TestContext context;
    UnaryOperator::onMessage(&context, 0, TestMessage(9, { -1.5f }), recordEmission, kOpFloor);
    // 21 is not an operator code, so nothing may be sent, not even a 0. The single output is the
    // floor of -1.5, which is -2.
    UnaryOperator::onMessage(&context, 0, TestMessage(9, { -1.5f }), recordEmission, 21);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_TRUE(out()[0].isSingleFloat(-2.0f));
    EXPECT_EQ(out()[0].timestamp, 9u);
}

} // namespace
