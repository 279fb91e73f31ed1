// The patch context: time conversion, posting and delivery, output
// messages, tables, locks and ring sizes, driven through a tiny patch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RtGuard.h"
#include "TestPatch.h"

namespace {

// Sizes are in KB: message pool, input ring, output ring. At 48000 Hz one millisecond is 48
// samples, and a default block is 32 frames (30 blocks reach sample 960), which is where the frame
// numbers in these tests come from. A failed check is only recorded here, because a fatal
// assertion cannot be used in a function that returns a value.
std::unique_ptr<TestPatch> makePatch(int poolKb = 10, int inputKb = 7, int outputKb = 2)
{
    auto patch = std::make_unique<TestPatch>(poolKb, inputKb, outputKb, 48000.0);
    EXPECT_TRUE(patch->isValid());
    return patch;
}

TEST(Context, ConstructionAccountsForEveryRegion)
{
    auto patch = makePatch();
    EXPECT_EQ(patch->footprintBytes(),
        static_cast<int>(sizeof(PatchContext) + 10 * 1024 + 7 * 1024 + 2 * 1024 + 17 * 4));
    EXPECT_EQ(patch->sendHook(), &PatchContext::ringSendHook);
    EXPECT_EQ(patch->blockStartTime(), 0u);
    EXPECT_EQ(patch->sampleRate(), 48000.0);

    auto silent = makePatch(10, 0, 0); // no output ring, and still a usable input ring
    EXPECT_EQ(silent->sendHook(), nullptr);
    // A request for 0 KB at construction is raised to 1 KB, unlike resizeInputRing(0), which
    // leaves a ring that refuses posts.
    EXPECT_EQ(silent->input().capacityBytes(), 1024u);
    EXPECT_TRUE(silent->postFloat(kReceiverA, 1.0f));
    silent->run(1);
    EXPECT_EQ(silent->deliveryCount, 1);
}

// Fractions of a sample are cut off, not rounded: 0.02 ms is 0.96 samples and gives 0. Negative
// times and NaN also give 0, while values beyond 32 bits stop at UINT32_MAX instead of wrapping to
// a small time.
TEST(Context, TimeConversion)
{
    auto patch = makePatch();
    const struct {
        float ms;
        uint32_t samples;
    } cases[] = {
        { 10.0f, 480 },
        { -5.0f, 0 },
        { 0.02f, 0 },
        { 1.0f, 48 },
        { 0.0f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
        { std::numeric_limits<float>::infinity(), UINT32_MAX },
        { 1e30f, UINT32_MAX },
    };
    for (const auto& c : cases)
        EXPECT_EQ(patch->msToSamples(c.ms), c.samples) << c.ms;
    EXPECT_EQ(patch->samplesToMs(480), 10.0f);
    EXPECT_EQ(patch->samplesToMs(1), static_cast<float>(1000.0 / 48000.0));
}

// Each payload is the index of its case, so the delivered value tells which post it was. Delays of
// 0.02 ms and -3 ms both end up on frame 0, next to the post without a delay, and must keep their
// posting order there.
TEST(Context, PostedMessagesArriveBeforeTheirDueFrame)
{
    auto patch = makePatch();
    const struct {
        double delayMs;
        uint32_t frame;
    } cases[] = {
        { 0.0, 0 }, { 1.0, 48 }, { 0.02, 0 }, { -3.0, 0 }, { 0.5, 24 }, { 10.0, 480 },
        { 1.0, 48 }, // same sample as an earlier post: after it
    };
    int index = 0;
    for (const auto& c : cases) {
        MessageBuffer<1> m;
        initFloatMessage(m.get(), 999999, static_cast<float>(index++)); // the stamp is replaced
        ASSERT_TRUE(patch->postMessage(kReceiverA, c.delayMs, m.get()));
    }
    EXPECT_EQ(patch->deliveryCount, 0); // nothing before a block runs
    // 20 blocks cover frames 0 to 639, enough for the latest message at 480.
    patch->run(20);

    ASSERT_EQ(patch->deliveryCount, 7);
    const float order[] = { 0, 2, 3, 4, 1, 6, 5 }; // by frame, posting order within a frame
    for (int i = 0; i < 7; ++i) {
        const Delivery& d = patch->deliveries[i];
        // The expected payload doubles as the index into the cases: the fifth delivery carries 1,
        // so it is compared with the 1 ms case at frame 48.
        const auto& c = cases[static_cast<int>(order[i])];
        EXPECT_EQ(d.firstFloat, order[i]) << i;
        EXPECT_EQ(d.frame, c.frame) << i;
        EXPECT_EQ(d.timestamp, c.frame) << i;
    }
}

TEST(Context, PostStampsTheCurrentBlockStart)
{
    auto patch = makePatch();
    patch->run(30);
    ASSERT_EQ(patch->blockStartTime(), 960u);
    ASSERT_TRUE(patch->postFloat(kReceiverB, 0.5f));
    patch->run(1);
    ASSERT_EQ(patch->deliveryCount, 1);
    EXPECT_EQ(patch->deliveries[0].receiver, kReceiverB);
    EXPECT_EQ(patch->deliveries[0].timestamp, 960u);
    EXPECT_EQ(patch->deliveries[0].frame, 960u);
    EXPECT_EQ(patch->deliveries[0].firstFloat, 0.5f);
}

TEST(Context, PostingFromAHandlerArrivesInTheNextBlock)
{
    auto patch = makePatch();
    patch->onA = [](TestPatch* self, const Message*) { self->postFloat(kReceiverB, 2.0f); };
    MessageBuffer<1> m;
    initFloatMessage(m.get(), 0, 1.0f);
    ASSERT_TRUE(patch->postMessage(kReceiverA, 0.25, m.get())); // frame 12
    // The first block reads the ring and then delivers A at frame 12. What the handler posts goes
    // into the ring, which is not read again until the second block starts, so two blocks are
    // needed.
    patch->run(2);
    ASSERT_EQ(patch->deliveryCount, 2);
    EXPECT_EQ(patch->deliveries[0].frame, 12u);
    EXPECT_EQ(patch->deliveries[1].receiver, kReceiverB);
    EXPECT_EQ(patch->deliveries[1].timestamp, 0u); // stamped with the running block's start
    EXPECT_EQ(patch->deliveries[1].frame, 32u); // first frame after the ring is read again
}

TEST(Context, RefillingTheRingWhileItIsReadDoesNotHoldTheBlockBack)
{
    auto patch = makePatch(10, 1, 2);
    // Every record taken from the ring puts a new one in. A drain that went on until the ring was
    // empty would never finish the block.
    patch->onDrain = [](TestPatch* self, uint32_t) { self->postFloat(kReceiverA, 1.0f); };
    ASSERT_TRUE(patch->postFloat(kReceiverA, 1.0f));
    // A float record takes 36 bytes, so 28 of them (1008 bytes) fill a ring of 1024. Three blocks
    // therefore deliver 84 messages, and number 28, the first of the second block, lands on frame
    // 32.
    patch->run(3);
    // Each block takes what one ring holds; the rest waits for the next one.
    EXPECT_EQ(patch->deliveryCount, 3 * 28);
    EXPECT_EQ(patch->refusedByQueue, 0);
    EXPECT_EQ(patch->deliveries[28].frame, 32u);
}

// Records for the hash a patch posts itself and no receiver takes are
// consumed unread; the others arrive as they would, in order.
TEST(Context, DrainingConsumesUnreceivedRecordsUnread)
{
    constexpr uint32_t kUnreceived = hashSymbol("block bang");
    auto patch = makePatch(10, 1, 2);
    patch->dropsUnreceived = true;
    patch->unreceived = kUnreceived;
    // Static so that the hook lambda can reach it without a capture. It outlives the test body,
    // hence the clear before use.
    static std::vector<uint32_t> handedOn;
    handedOn.clear();
    patch->onDrain = [](TestPatch*, uint32_t hash) { handedOn.push_back(hash); };

    ASSERT_TRUE(patch->postFloat(kReceiverA, 1.0f));
    ASSERT_TRUE(patch->postBang(kUnreceived));
    ASSERT_TRUE(patch->postFloat(kReceiverB, 2.0f));
    ASSERT_TRUE(patch->postBang(kUnreceived));
    ASSERT_TRUE(patch->postFloat(kReceiverA, 3.0f));
    patch->run(1);
    // The hook sees just the three records with a receiver; the two bangs are skipped before it is
    // called.
    EXPECT_EQ(handedOn, (std::vector<uint32_t> { kReceiverA, kReceiverB, kReceiverA }));
    ASSERT_EQ(patch->deliveryCount, 3);
    EXPECT_EQ(patch->deliveries[1].receiver, kReceiverB);
    EXPECT_EQ(patch->deliveries[2].firstFloat, 3.0f);
    EXPECT_EQ(patch->input().hasData(), 0u); // every record consumed

    // A ring of nothing else is emptied too, block after block.
    for (int block = 0; block < 3; ++block) {
        // A bang record is as large as a float record, 36 bytes, so the three rounds push 2160
        // bytes through a ring of 1024. That only works if skipped records give their space back.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(patch->postBang(kUnreceived)) << block << " " << i;
        patch->run(1);
        EXPECT_EQ(patch->input().hasData(), 0u) << block;
    }
    EXPECT_EQ(patch->deliveryCount, 3);
    EXPECT_EQ(handedOn.size(), 3u);
}

// Pins the byte layout: a 4-byte size word, the receiver hash, a reserved word, then the message
// itself from offset 12. A change to the writer or the reader of the ring has to keep to it or
// change this test as well.
TEST(Context, RecordLayoutInTheInputRing)
{
    auto patch = makePatch();
    ASSERT_TRUE(patch->postFloat(kReceiverA, 0.5f));
    const unsigned char* at = patch->input().buffer;
    struct {
        uint32_t size, hash, reserved, timestamp;
        uint16_t atomCount, byteSize;
        uint32_t type, atomReserved;
        float value;
    } record;
    std::memcpy(&record, at, sizeof record);
    // The size word does not count itself: 4 bytes of hash, 4 reserved and 24 of message make 32,
    // so the whole record takes 36. That the struct above is also 32 bytes is a coincidence: it
    // includes the size word and stops 4 bytes before the end of the atom.
    EXPECT_EQ(record.size, 32u);
    EXPECT_EQ(record.hash, kReceiverA);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.timestamp, 0u);
    EXPECT_EQ(record.atomCount, 1);
    EXPECT_EQ(record.byteSize, 24);
    EXPECT_EQ(record.type, static_cast<uint32_t>(Float));
    EXPECT_EQ(record.value, 0.5f);
    uint32_t terminator = 1;
    // The next size word follows directly at 4 + 32 = 36. Zero there tells the reader that no
    // further record has been written.
    std::memcpy(&terminator, at + 36, 4);
    EXPECT_EQ(terminator, 0u);
}

TEST(Context, SmallInputRingFillsAndWraps)
{
    auto patch = makePatch(10, 1, 2);
    // 28 records of 36 bytes end at 1008; a 29th would end at 1044, past the 1024 bytes of the
    // ring.
    for (int i = 0; i < 28; ++i)
        ASSERT_TRUE(patch->postFloat(kReceiverA, static_cast<float>(i))) << i;
    EXPECT_FALSE(patch->postFloat(kReceiverA, 99.0f));
    patch->run(1);
    // Wrapped: the reader still waits on the marker at 1008, so 27 fit.
    for (int i = 28; i < 55; ++i)
        ASSERT_TRUE(patch->postFloat(kReceiverA, static_cast<float>(i))) << i;
    // The write position is 27 * 36 = 972. One more record would end exactly at 1008, where the
    // reader still stands, and leave no room for the zero word that follows a record.
    EXPECT_EQ(patch->input().writePos, patch->input().buffer + 27 * 36);
    EXPECT_FALSE(patch->postFloat(kReceiverA, 99.0f));
    patch->run(1);
    ASSERT_EQ(patch->deliveryCount, 55);
    for (int i = 0; i < 55; ++i)
        EXPECT_EQ(patch->deliveries[i].firstFloat, static_cast<float>(i));
}

TEST(Context, FormattedAndSymbolMessagesArriveIntact)
{
    auto patch = makePatch();
    // The letters are symbol, float, hash and bang; the bang takes no argument, so five letters go
    // with four values.
    ASSERT_TRUE(patch->postFormatted(kReceiverA, 0.0, "sfhbs", "hello", 2.5, 0xdeadbeefu, "ab"));
    patch->run(1);
    const Message* m = patch->lastA();
    ASSERT_EQ(m->atomCount, 5);
    // 8 bytes of header, five atoms of 16 bytes, then the texts with their terminators: 6 for
    // "hello" and 3 for "ab", 97 in all.
    EXPECT_EQ(m->byteSize, 8 + 80 + 6 + 3);
    EXPECT_STREQ(m->symbolAt(0), "hello");
    EXPECT_EQ(m->floatAt(1), 2.5f);
    EXPECT_EQ(m->hashAt(2), 0xdeadbeefu);
    EXPECT_TRUE(m->isBang(3));
    EXPECT_STREQ(m->symbolAt(4), "ab");

    // Odd sizes, one behind the other: each record keeps its neighbours intact.
    const char* texts[] = { "", "x", "yz", "abc", "four", "fiver" };
    // The message sizes run from 25 to 30 bytes and so cover every remainder modulo 4. A mistake
    // in padding would damage the record behind.
    for (const char* text : texts)
        ASSERT_TRUE(patch->postSymbol(kReceiverA, text));
    ASSERT_TRUE(patch->postBang(kReceiverA));
    patch->run(1);
    ASSERT_EQ(patch->deliveryCount, 8);
    for (int i = 0; i < 6; ++i) {
        // Delivery 0 is the formatted message above, so the symbols start at 1. Each is 8 bytes of
        // header, one atom of 16 and the text with its terminator: "fiver" gives 30.
        EXPECT_EQ(patch->deliveries[1 + i].byteSize, 24 + std::strlen(texts[i]) + 1);
        EXPECT_STREQ(patch->deliveries[1 + i].text, texts[i]);
    }
    EXPECT_EQ(patch->deliveries[7].firstType, static_cast<uint32_t>(Bang));
}

TEST(Context, RefusedPosts)
{
    auto patch = makePatch(10, 1, 2);
    // No values follow the 16 letters, so the count has to be refused before any argument is read.
    EXPECT_FALSE(patch->postFormatted(kReceiverA, 0.0, "ffffffffffffffff")); // 16 atoms
    EXPECT_FALSE(patch->postFormatted(kReceiverA, 0.0, "fx", 1.0, 2.0));
    EXPECT_FALSE(patch->postFormatted(kReceiverA, 0.0, "s", static_cast<const char*>(nullptr)));
    EXPECT_FALSE(patch->postSymbol(kReceiverA, nullptr));

    // byteSize + 16 above the ring's 1024 bytes can never be posted.
    const std::string fits(1008 - 25, 'x');
    // One atom and the terminator take 25 bytes, so the two texts make messages of 1008 and 1009
    // bytes. With the 16 extra bytes that is 1024, which just fits, and 1025, which does not.
    const std::string tooLong(1009 - 25, 'x');
    EXPECT_FALSE(patch->postSymbol(kReceiverA, tooLong.c_str()));
    // True means only that the ring took the record. The queue may still turn the message down
    // when the block drains the ring, as it does here.
    EXPECT_TRUE(patch->postSymbol(kReceiverA, fits.c_str()));
    patch->run(1);
    EXPECT_EQ(patch->deliveryCount, 0); // above 256 bytes: the queue cannot hold it
    EXPECT_TRUE(patch->postFloat(kReceiverA, 1.0f));
    patch->run(1);
    EXPECT_EQ(patch->deliveryCount, 1);
    EXPECT_EQ(patch->scheduled().arena.carvedBytes, 512u);
}

// ---- output messages

void otherSendHook(PatchContextInterface*, void*, uint32_t, const Message*) { }

// Sends through whatever hook is installed, as a patch would. The hook is null on a patch built
// without an output ring, so this must not be called on one. The message takes 8 + 32 bytes plus
// the text and its terminator.
void sendSymbol(TestPatch& patch, uint32_t hash, const char* text)
{
    MessageBuffer<2> m;
    initMessage(m.get(), 2, 77);
    setFloatAtom(m.get(), 0, 3.0f);
    setSymbolAtom(m.get(), 1, text);
    patch.sendHook()(&patch, nullptr, hash, m.get());
}

TEST(Context, TakeOutputMessage)
{
    auto patch = makePatch();
    // Aligned to 8 because the bytes are read in place as a Message, whose symbol atoms hold
    // pointers.
    alignas(8) unsigned char bytes[128];
    Message* out = reinterpret_cast<Message*>(bytes);
    uint32_t hash = 123;
    EXPECT_FALSE(patch->takeOutputMessage(&hash, out, sizeof bytes));
    // A failed call still writes the hash, setting it to 0, so a caller never sees the one from an
    // earlier message.
    EXPECT_EQ(hash, 0u);

    sendSymbol(*patch, 0x1234, "out"); // 8 + 32 + 4 bytes
    hash = 123;
    EXPECT_FALSE(patch->takeOutputMessage(&hash, out, 43)); // too small: the record stays
    EXPECT_EQ(hash, 0u);
    ASSERT_TRUE(patch->takeOutputMessage(&hash, out, 44));
    EXPECT_EQ(hash, 0x1234u);
    EXPECT_EQ(out->timestamp, 77u);
    EXPECT_EQ(out->byteSize, 44);
    EXPECT_EQ(out->floatAt(0), 3.0f);
    // The text starts behind the header and two atoms, 8 + 2 * 16 = 40. The pointer is set for the
    // copy in the caller's buffer and so does not depend on the ring, whose space may be reused.
    EXPECT_EQ(out->symbolAt(1), reinterpret_cast<const char*>(bytes) + 40); // inside the buffer
    EXPECT_STREQ(out->symbolAt(1), "out");
    EXPECT_FALSE(patch->takeOutputMessage(&hash, out, sizeof bytes));

    // A full output ring drops silently; room comes back once read.
    int sent = 0;
    // The 8 bytes beyond the message are the hash and the reserved word. Asking for room publishes
    // nothing, as the count taken below equals the count sent. The limit of 1000 ends the loop
    // should the ring never report itself full.
    while (patch->output().reserve(8 + 44) != nullptr && sent < 1000) {
        sendSymbol(*patch, static_cast<uint32_t>(sent), "out");
        ++sent;
    }
    // This one must vanish. If it got in, the loop below would meet hash 9999 where it expects the
    // next number.
    sendSymbol(*patch, 9999, "out");
    int taken = 0;
    while (patch->takeOutputMessage(&hash, out, sizeof bytes))
        EXPECT_EQ(hash, static_cast<uint32_t>(taken++));
    EXPECT_EQ(taken, sent);
    sendSymbol(*patch, 5, "out");
    EXPECT_TRUE(patch->takeOutputMessage(&hash, out, sizeof bytes));

    sendSymbol(*patch, 6, "out");
    patch->attachSendHook(&otherSendHook);
    hash = 123;
    // Message 6 is waiting in the ring, yet the call refuses it: output can be taken only while
    // the patch's own ring hook is installed.
    EXPECT_FALSE(patch->takeOutputMessage(&hash, out, sizeof bytes));
    EXPECT_EQ(hash, 0u);

    auto silent = makePatch(10, 1, 0);
    EXPECT_FALSE(silent->takeOutputMessage(&hash, out, sizeof bytes));
}

// ---- cancelling and delivery order inside the block loop

int gOtherCalls = 0;
void countingSender(PatchContext*, int, const Message*)
{
    ++gOtherCalls;
}
// Never meant to run; it only supplies an address that differs from the sender the message was
// scheduled with.
void unusedSender(PatchContext*, int, const Message*) { }

TEST(Context, CancelScheduled)
{
    auto patch = makePatch();
    gOtherCalls = 0;
    MessageBuffer<1> m;
    initBangMessage(m.get(), 10);
    // The returned pointer is the queue's own copy, and it is the handle for cancelling. A sender
    // given along with it must match the scheduled one, while null matches any sender. Once
    // cancelled, the same handle is refused.
    Message* copy = patch->schedule(m.get(), &countingSender, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(patch->cancelScheduled(copy, &unusedSender));
    EXPECT_TRUE(patch->cancelScheduled(copy, nullptr));
    EXPECT_FALSE(patch->cancelScheduled(copy, nullptr));
    patch->schedule(m.get(), &countingSender, 0);
    patch->run(1);
    // The message was scheduled twice and cancelled once, so a single call shows that the
    // cancelled copy was not delivered.
    EXPECT_EQ(gOtherCalls, 1);
}

int gEarlySawDeliveries = -1;
void earlySender(PatchContext* context, int, const Message*)
{
    // Records how many deliveries had happened when it ran, which places it among them. The start
    // value of -1 would show that it never ran. The cast holds because the context passed in is
    // the TestPatch itself.
    gEarlySawDeliveries = static_cast<TestPatch*>(context)->deliveryCount;
}

TEST(Context, HandlersMaySchedulePastTimesAndCannotCancelThemselves)
{
    auto patch = makePatch();
    static bool cancelAnswer;
    // Starts out true, so the false expected at the end can only come from the handler.
    cancelAnswer = true;
    gEarlySawDeliveries = -1;
    patch->onA = [](TestPatch* self, const Message* m) {
        // The count already includes the delivery in progress, so only the first message gets past
        // this check.
        if (self->deliveryCount != 1)
            return;
        // The entry being delivered is no longer cancellable ...
        cancelAnswer = self->cancelScheduled(const_cast<Message*>(m), nullptr);
        // ... and a message stamped before it is delivered right after it.
        MessageBuffer<1> early;
        // The stamp is 955, before the start of the running block at 960. It sorts ahead of the
        // second message, which still waits at 960, so it must be delivered between the two.
        initBangMessage(early.get(), m->timestamp - 5);
        self->schedule(early.get(), &earlySender, 0);
    };
    patch->run(30);
    ASSERT_TRUE(patch->postFloat(kReceiverA, 1.0f)); // both stamped 960
    ASSERT_TRUE(patch->postFloat(kReceiverB, 2.0f));
    patch->run(1);

    EXPECT_FALSE(cancelAnswer);
    EXPECT_EQ(gEarlySawDeliveries, 1); // after "a", before "b"
    ASSERT_EQ(patch->deliveryCount, 2);
    EXPECT_EQ(patch->deliveries[0].firstFloat, 1.0f);
    EXPECT_EQ(patch->deliveries[1].firstFloat, 2.0f);
    EXPECT_EQ(patch->deliveries[1].frame, 960u);
    EXPECT_EQ(patch->scheduled().head, nullptr);
}

// ---- tables, ring sizes and locks

TEST(Context, TablesByHash)
{
    auto patch = makePatch();
    EXPECT_EQ(patch->tableBuffer(kTapeTable), patch->tape.buffer);
    EXPECT_EQ(patch->tableLength(kTapeTable), 16);
    EXPECT_TRUE(patch->resizeTable(kTapeTable, 100));
    EXPECT_EQ(patch->tableLength(kTapeTable), 100);
    // The buffer is looked up again and compared with the table's present field, not with a
    // pointer kept from before the resize.
    EXPECT_EQ(patch->tableBuffer(kTapeTable), patch->tape.buffer);

    // A hash that names no table gives null, length 0 and a refused resize, so callers have to
    // check before they use the buffer.
    EXPECT_EQ(patch->tableBuffer(kReceiverA), nullptr);
    EXPECT_EQ(patch->tableLength(kReceiverA), 0);
    EXPECT_FALSE(patch->resizeTable(kReceiverA, 10));
}

TEST(Context, ResizingRings)
{
    auto patch = makePatch();
    ASSERT_TRUE(patch->postFloat(kReceiverA, 1.0f));
    // False does not mean that nothing changed: the ring is now size 0 and takes no posts until it
    // is resized again.
    EXPECT_FALSE(patch->resizeInputRing(0)); // discards the pending record
    EXPECT_FALSE(patch->postFloat(kReceiverA, 2.0f));
    patch->run(1); // reading an empty ring of size 0 is harmless
    EXPECT_EQ(patch->deliveryCount, 0);
    EXPECT_TRUE(patch->resizeInputRing(1));
    EXPECT_TRUE(patch->postFloat(kReceiverA, 3.0f));
    patch->run(1);
    ASSERT_EQ(patch->deliveryCount, 1);
    EXPECT_EQ(patch->deliveries[0].firstFloat, 3.0f);

    EXPECT_FALSE(patch->resizeOutputRing(0));
    // The hook stays installed after the resize to 0, so sending is still allowed and the message
    // is simply lost. Only hash 2, sent after the ring is back, may arrive.
    sendSymbol(*patch, 1, "x"); // dropped
    alignas(8) unsigned char bytes[64];
    uint32_t hash;
    EXPECT_FALSE(patch->takeOutputMessage(&hash, reinterpret_cast<Message*>(bytes), sizeof bytes));
    EXPECT_TRUE(patch->resizeOutputRing(1));
    sendSymbol(*patch, 2, "x");
    EXPECT_TRUE(patch->takeOutputMessage(&hash, reinterpret_cast<Message*>(bytes), sizeof bytes));
    EXPECT_EQ(hash, 2u);
}

TEST(Context, InputLockHoldsPostersBack)
{
    auto patch = makePatch();
    ASSERT_TRUE(patch->tryAcquireInputLock());
    // The lock is not recursive: a second attempt fails even on the thread that holds it.
    EXPECT_FALSE(patch->tryAcquireInputLock());

    std::atomic<bool> posted { false };
    std::thread poster([&] {
        patch->postFloat(kReceiverA, 1.0f);
        posted.store(true);
    });
    // Gives the poster time to reach the lock. A thread that starts late cannot fail the check,
    // because the flag is false then too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(posted.load());
    // Must come before the join, since the poster cannot finish while the lock is held.
    patch->releaseInputLock();
    poster.join();
    EXPECT_TRUE(posted.load());

    patch->acquireInputLock();
    patch->releaseInputLock();
    patch->run(1);
    EXPECT_EQ(patch->deliveryCount, 1);
}

// ---- real time

// Posting, the block procedure (drain, schedule, deliver, handlers that post
// and schedule) and output messages, from the very first block on.
void exerciseRealTimePaths(TestPatch& patch, int blocks)
{
    for (int b = 0; b < blocks; ++b) {
        patch.postFloat(kReceiverA, static_cast<float>(b));
        patch.postSymbol(kReceiverB, "symbol");
        // 1.5 ms is 72 samples and a block here is 64 frames, so this message waits in the queue
        // and comes due at frame 8 of the next block. The other posts are delivered in the block
        // that follows them.
        patch.postFormatted(kReceiverA, 1.5, "fsh", 1.0, "text", 7u);
        patch.postBang(kReceiverB);
        patch.processBlock(nullptr, nullptr, 64);
        alignas(8) unsigned char bytes[128];
        uint32_t hash;
        // Emptied after each block so that the output ring does not fill up and start dropping.
        while (patch.takeOutputMessage(&hash, reinterpret_cast<Message*>(bytes), sizeof bytes)) { }
    }
}

// Runs for every message to A. The follow-up goes to B, because one sent to A would call this
// handler again every 10 frames without end. The local buffer can go out of scope, as the queue
// keeps its own copy.
void echoToOutput(TestPatch* self, const Message* m)
{
    MessageBuffer<1> later;
    initFloatMessage(later.get(), m->timestamp + 10, 0.0f);
    self->deliverToReceiver(kReceiverB, later.get()); // scheduled from inside delivery
    self->sendHook()(self, nullptr, kReceiverA, m);
}

TEST(Context, RealTimePathsMakeNoHeapCall)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator counting is unavailable under sanitizers";
    auto patch = makePatch();
    patch->onA = &echoToOutput;
    // Created after the patch, whose construction does use the heap, so that only the work of the
    // blocks is counted.
    rtguard::HeapCallCounter counter;
    exerciseRealTimePaths(*patch, 50);
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);
    // In 50 blocks the posts alone give 199 deliveries: three per block, and 49 of the delayed
    // ones, the last being due after the end. Passing 200 therefore needs the follow-ups scheduled
    // by the handler too.
    EXPECT_GT(patch->deliveryCount, 200); // the paths did run
}

TEST(Context, RealTimePathsMakeNoSystemCall)
{
    if (!rtguard::available())
        GTEST_SKIP() << "seccomp runs are unavailable under sanitizers";
    auto patch = makePatch();
    patch->onA = &echoToOutput;
    const rtguard::ChildResult result = rtguard::runWithoutSystemCalls([&] {
        exerciseRealTimePaths(*patch, 8);
        // Eight blocks deliver 31 posted messages even without the follow-ups. A gtest check could
        // not report from in here, as printing needs system calls, so a shortfall ends the child
        // with a trap.
        if (patch->deliveryCount < 30)
            __builtin_trap(); // shows up as Crashed
    });
    EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);
}

// ---- threads

// Several threads post numbered messages of varying sizes into a small
// ring while the audio thread runs blocks.  Every accepted message arrives
// exactly once, in its thread's order, with its payload.
TEST(ContextThreads, EveryAcceptedMessageArrivesOnceInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    auto patch = makePatch(10, 1, 2);

    // Both sides build the text with this function, so the payload can be checked from the two
    // numbers alone. The tail is 0 to 10 letters long: thread 2, number 25 gives "2:25:xxx".
    auto textFor = [](int thread, int seq) {
        char text[40];
        std::snprintf(text, sizeof text, "%d:%d:%.*s", thread, seq, seq % 11, "xxxxxxxxxxx");
        return std::string(text);
    };

    // One list per thread, all created before the threads start. Each thread appends only to its
    // own, and the lists are read after the join, so no lock is needed.
    std::vector<std::vector<int>> accepted(kThreads);
    std::atomic<int> running { kThreads };
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int seq = 0; seq < kPerThread; ++seq) {
                const std::string text = textFor(t, seq);
                // Even numbers insist, odd ones take the first answer.
                bool ok = false;
                // An even number is retried until the ring takes it; an odd one is dropped after
                // one refusal and leaves a gap in the accepted list.
                do {
                    ok = patch->postFormatted(kReceiverA, 0.0, "ffs", double(t), double(seq), text.c_str());
                    if (!ok)
                        std::this_thread::yield();
                } while (!ok && seq % 2 == 0);
                if (ok)
                    accepted[t].push_back(seq);
            }
            running.fetch_sub(1, std::memory_order_release);
        });
    }
    // This thread plays the audio thread and has to keep running blocks until the posters are
    // done. Joining first could hang, because a poster insisting on an even number waits for room
    // that only a block makes. The acquire pairs with the release of each poster's countdown.
    while (running.load(std::memory_order_acquire) > 0)
        patch->run(1);
    patch->run(2); // the posts made during the last block
    for (std::thread& poster : posters)
        poster.join();

    // A message the ring accepted but the queue refused would be lost, and the lists could not
    // match.
    EXPECT_EQ(patch->refusedByQueue, 0);
    std::vector<std::vector<int>> delivered(kThreads);
    std::vector<uint32_t> lastStamp(kThreads, 0);
    for (int i = 0; i < patch->deliveryCount; ++i) {
        const Delivery& d = patch->deliveries[i];
        const int t = static_cast<int>(d.firstFloat);
        const int seq = static_cast<int>(d.secondFloat);
        // Fatal because the thread number indexes the lists below.
        ASSERT_TRUE(t >= 0 && t < kThreads) << i;
        EXPECT_EQ(std::string(d.text), textFor(t, seq));
        EXPECT_GE(d.timestamp, lastStamp[t]);
        // A message may arrive later than its stamp but never before it.
        EXPECT_GE(d.frame, d.timestamp);
        lastStamp[t] = d.timestamp;
        delivered[t].push_back(seq);
    }
    for (int t = 0; t < kThreads; ++t) {
        // Counts how far the two lists agree from the start. Equal lengths together with full
        // agreement rule out lost, doubled and reordered messages, and on failure the count is the
        // position of the first difference.
        size_t same = 0;
        while (same < delivered[t].size() && same < accepted[t].size()
            && delivered[t][same] == accepted[t][same])
            ++same;
        EXPECT_EQ(delivered[t].size(), accepted[t].size()) << "thread " << t;
        EXPECT_EQ(same, accepted[t].size()) << "thread " << t << ": first difference at " << same;
        // The 1500 even numbers of each thread are always accepted in the end, so fewer would mean
        // that a poster gave up early.
        EXPECT_GE(accepted[t].size(), static_cast<size_t>(kPerThread / 2));
    }
}

} // namespace
