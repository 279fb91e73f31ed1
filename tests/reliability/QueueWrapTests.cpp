// The due test and the queue order at the wrap of the 32-bit sample clock.

#include <gtest/gtest.h>

#include "TestPatch.h"

namespace {

constexpr uint32_t belowWrap(uint32_t samples)
{
    return static_cast<uint32_t>(0x100000000ull - samples);
}

// At 1000 Hz one millisecond of delay is one sample.
TEST(ClockWrap, DueTestAndQueueOrderFollowTheClockAcrossTheWrap)
{
    TestPatch patch(10, 7, 2, 1000.0);
    const uint32_t start = belowWrap(40);
    patch.startClockAt(start);
    ASSERT_EQ(patch.blockStartTime(), start);

    // Due 10 after the wrap, 10 before it and 5 after it, posted in that order.
    ASSERT_TRUE(patch.postFormatted(kReceiverA, 50.0, "f", 1.0));
    ASSERT_TRUE(patch.postFormatted(kReceiverA, 30.0, "f", 2.0));
    ASSERT_TRUE(patch.postFormatted(kReceiverA, 45.0, "f", 3.0));
    patch.run(1, 8);
    EXPECT_EQ(patch.deliveryCount, 0) << "messages due after the wrap were taken as overdue";
    patch.run(10, 8);

    ASSERT_EQ(patch.deliveryCount, 3);
    const struct {
        float value;
        uint32_t frame;
    } expected[] = { { 2.0f, belowWrap(10) }, { 3.0f, 5u }, { 1.0f, 10u } };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(patch.deliveries[i].firstFloat, expected[i].value) << "delivery " << i;
        EXPECT_EQ(patch.deliveries[i].frame, expected[i].frame) << "delivery " << i;
    }
}

// Delays the clock cannot order (2^31 samples or more) wait as long as it
// can order instead of wrapping round into the past.
TEST(ClockWrap, TheLongestDelaysStayInTheFuture)
{
    for (const double delayMs : { 2147483648.0 + 5.0, 4294967295.0, 1e12, 1e300 }) {
        TestPatch patch(10, 7, 2, 1000.0);
        patch.startClockAt(belowWrap(1000));
        ASSERT_TRUE(patch.postFormatted(kReceiverA, delayMs, "f", 1.0));
        patch.run(4, 600);
        EXPECT_EQ(patch.deliveryCount, 0) << "a delay of " << delayMs << " ms came due at once";
        ASSERT_EQ(patch.scheduled().isEmpty(), false);
        EXPECT_EQ(patch.scheduled().head->message->timestamp, belowWrap(1000) + 0x7FFFFFFFu);
    }
}

} // namespace
