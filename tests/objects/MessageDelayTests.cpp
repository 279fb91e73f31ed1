// MessageDelay on the runtime's schedule queue: delay times, the eight
// slots, flush and clear, and slot release on delivery.
#include "ObjectTestSupport.h"
#include "objects/MessageDelay.h"

namespace {

// Sends messages into a MessageDelay and checks when the copies come out and which slots they
// hold. Inlet 0 takes the messages to delay as well as flush and clear, inlet 1 sets the delay in
// milliseconds and inlet 2 in samples. A pending copy sits in a slot and in the context's queue
// until its frame is run, then goes to the sender. Senders are plain functions without an object
// argument, so they find their delay through a global that must be set before anything is
// delivered.
MessageDelay* gDelay = nullptr;

// The sender a patch writes for a delay: release the slot, then pass the
// copy on.
void delaySender(PatchContext* context, int inlet, const Message* copy)
{
    // The slot is found by the address of the copy. Without this call it would stay taken after
    // delivery, and eight deliveries would use up the delay.
    gDelay->releaseSlot(copy);
    recordEmission(context, inlet, copy);
}

class MessageDelays : public ObjectTest {
protected:
    void SetUp() override
    {
        ObjectTest::SetUp();
        // Each test has its own delay, so the global must be set again before a message can fall
        // due.
        gDelay = &delay;
        delay.init(&context, 0.0f);
    }
    void send(const Message* m) { delay.onMessage(&context, 0, m, delaySender); }

    TestContext context; // 48 kHz
    MessageDelay delay;
};

TEST_F(MessageDelays, DelayTimesFromMsAndSamples)
{
    // 10 ms at 48 samples per ms is 480.
    delay.init(&context, 10.0f);
    EXPECT_EQ(delay.delay, 480u);
    // The fraction is cut off, so 10.7 gives 10. Negative values and NaN give 0, and 1e10 is held
    // at the largest 32-bit value.
    const struct {
        int inlet;
        float value;
        uint32_t samples;
    } cases[] = {
        { 1, 2.5f, 120 },
        { 1, -5.0f, 0 },
        { 2, 10.7f, 10 },
        { 2, -5.0f, 0 },
        { 2, std::nanf(""), 0 },
        { 2, 1e10f, 0xFFFFFFFFu },
    };
    for (const auto& c : cases) {
        delay.onMessage(&context, c.inlet, TestMessage(0, { c.value }), delaySender);
        EXPECT_EQ(delay.delay, c.samples) << c.inlet << " " << c.value;
    }
    // Inlet 3 must change nothing, so the delay still has the value of the last case above.
    delay.onMessage(&context, 3, TestMessage(0, { 7.0f }), delaySender);
    EXPECT_EQ(delay.delay, 0xFFFFFFFFu);
}

TEST_F(MessageDelays, DeliversAtItsTimeStampPlusTheDelay)
{
    delay.onMessage(&context, 2, TestMessage(0, { 480.0f }), delaySender);
    TestMessage bang = TestMessage::bang(1000);
    send(bang);
    EXPECT_EQ(bang.get()->timestamp, 1000u); // the incoming message is untouched
    EXPECT_EQ(delay.pendingCount(), 1);
    EXPECT_TRUE(out().empty());

    // This runs frames 0 to 1479, and the copy is due at 1000 + 480 = 1480, so it must still be
    // waiting.
    context.run(1480);
    EXPECT_TRUE(out().empty());
    context.run(1);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_EQ(out()[0].timestamp, 1480u);
    EXPECT_EQ(out()[0].frameTime, 1480u);
    EXPECT_EQ(out()[0].atoms[0].type, Bang);
    EXPECT_EQ(delay.pendingCount(), 0);
}

TEST_F(MessageDelays, DelayedSymbolsKeepTheirText)
{
    delay.onMessage(&context, 2, TestMessage(0, { 3.0f }), delaySender);
    {
        char text[] = "stack";
        MessageBuffer<1> m;
        initSymbolMessage(m.get(), 0, text);
        send(m.get());
        text[0] = 'X'; // the caller's text goes away; the scheduled copy has its own
    }
    context.run(4);
    ASSERT_EQ(out().size(), 1u);
    EXPECT_EQ(out()[0].atoms[0].text, "stack");
}

TEST_F(MessageDelays, ANinthPendingMessageIsDroppedAndFreedSlotsAreReused)
{
    delay.onMessage(&context, 2, TestMessage(0, { 10.0f }), delaySender);
    // The stamps 0 to 8 make the messages due at 10 to 18. The ninth, with value 8, finds no free
    // slot.
    for (int i = 0; i < 9; ++i)
        send(TestMessage(static_cast<uint32_t>(i), { static_cast<float>(i) }));
    EXPECT_EQ(delay.pendingCount(), 8);
    EXPECT_EQ(context.queueLength(), 8u);

    context.run(11); // delivers the first (due at 10)
    ASSERT_EQ(out().size(), 1u);
    EXPECT_TRUE(out()[0].isSingleFloat(0.0f));
    EXPECT_EQ(delay.pending[0], nullptr);
    // Due at 21, after the seven that are left, so it comes out last although it takes slot 0.
    send(TestMessage(11, { 100.0f }));
    EXPECT_NE(delay.pending[0], nullptr);

    // Runs frames 11 to 30. Nine outputs in all show that the dropped message never appears.
    context.run(20);
    ASSERT_EQ(out().size(), 9u);
    for (int i = 1; i < 8; ++i)
        EXPECT_TRUE(out()[i].isSingleFloat(static_cast<float>(i))) << i;
    EXPECT_TRUE(out()[8].isSingleFloat(100.0f));
    EXPECT_EQ(delay.pendingCount(), 0);
}

TEST_F(MessageDelays, FlushDeliversPendingCopiesNowInSlotOrder)
{
    delay.onMessage(&context, 2, TestMessage(0, { 100.0f }), delaySender);
    send(TestMessage(30, { 1.0f })); // due 130
    send(TestMessage(10, { 2.0f })); // due 110: earlier in the queue, but slot 1
    send(TestMessage(20, { 3.0f }));
    context.run(50);
    EXPECT_TRUE(out().empty());

    delay.onMessage(&context, 0, TestMessage::symbol(50, "flush"), delaySender);
    // The copies are sent inside onMessage, without running a frame, and carry the stamp of the
    // flush instead of their due times.
    ASSERT_EQ(out().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(out()[i].isSingleFloat(static_cast<float>(i + 1)));
        EXPECT_EQ(out()[i].timestamp, 50u);
    }
    EXPECT_EQ(delay.pendingCount(), 0);
    EXPECT_EQ(context.queueLength(), 0u);
    // Passes the due times 110, 120 and 130, so an entry left in the queue would show as a fourth
    // output.
    context.run(200);
    EXPECT_EQ(out().size(), 3u);
}

TEST_F(MessageDelays, ClearCancelsWithoutOutput)
{
    delay.onMessage(&context, 2, TestMessage(0, { 5.0f }), delaySender);
    send(TestMessage(0, { 1.0f }));
    send(TestMessage(0, { 2.0f }));
    delay.onMessage(&context, 0, TestMessage::hash(0, "clear"), delaySender); // a hash names it too
    EXPECT_EQ(delay.pendingCount(), 0);
    EXPECT_EQ(context.queueLength(), 0u);
    // Runs past the due time 5, when a copy that was not cancelled would come out.
    context.run(10);
    EXPECT_TRUE(out().empty());
}

TEST_F(MessageDelays, ReleaseSlotFreesOnlyAMatchingSlot)
{
    delay.onMessage(&context, 2, TestMessage(0, { 5.0f }), delaySender);
    send(TestMessage(0, { 1.0f }));
    send(TestMessage(0, { 2.0f }));
    Message* second = delay.pending[1];
    // Same content as the first pending copy but another address, so it must match no slot.
    TestMessage stranger(0, { 1.0f });
    delay.releaseSlot(stranger.get());
    EXPECT_EQ(delay.pendingCount(), 2);
    delay.releaseSlot(second);
    EXPECT_EQ(delay.pending[1], nullptr);
    EXPECT_NE(delay.pending[0], nullptr);
}

// A timer that re-arms itself from its own output (the speed line's and the
// table maintenance's tick): the copy being delivered has already left its
// slot, so the new one is scheduled and the chain keeps ticking.
MessageDelay* gTimer = nullptr;
// Counts deliveries and ends the chain: the first four re-arm the timer and the fifth does not.
int gTicks = 0;

void timerSender(PatchContext* context, int, const Message* copy)
{
    gTimer->releaseSlot(copy);
    ++gTicks;
    if (gTicks < 5)
        gTimer->onMessage(context, 0, copy, timerSender);
    // The copy is read after the timer was re-armed, so scheduling a new message must leave the
    // one being delivered intact.
    recordEmission(context, 0, copy);
}

TEST_F(MessageDelays, ASelfRearmingTimerTicksEveryDelay)
{
    MessageDelay timer;
    timer.init(&context, 0.0f);
    gTimer = &timer;
    gTicks = 0;
    timer.onMessage(&context, 2, TestMessage(0, { 7.0f }), timerSender);
    timer.onMessage(&context, 0, TestMessage::bang(3), timerSender);
    context.run(100);
    ASSERT_EQ(out().size(), 5u);
    // Each copy carries its own delivery time, so the next delay adds to it: 3 leads to 10, 17,
    // 24, 31 and 38.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(out()[i].frameTime, 3u + 7u * static_cast<uint32_t>(i + 1));
    EXPECT_EQ(timer.pendingCount(), 0);
}

} // namespace
