// The message arena and the time-ordered schedule queue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RtGuard.h"
#include "runtime/ScheduleQueue.h"

namespace {

void senderOne(PatchContext*, int, const Message*) { }
void senderTwo(PatchContext*, int, const Message*) { }

// A message of exactly `bytes` bytes (at least 25): one Symbol atom whose
// text makes up the rest.
struct SizedMessage {
    explicit SizedMessage(uint32_t bytes, uint32_t timestamp = 0)
        : text(bytes - 25, 'x')
    {
        initSymbolMessage(storage.get(), timestamp, text.c_str());
    }
    const Message* get() { return storage.get(); }
    std::string text;
    MessageBuffer<1> storage;
};

struct Queue : ::testing::Test {
    explicit Queue(int kb = 10) { EXPECT_EQ(queue.create(kb), static_cast<uint64_t>(kb) * 1024); }
    ~Queue() override { queue.destroy(); }

    Message* insertFloat(uint32_t t, int inlet, MessageSender sender = &senderOne)
    {
        MessageBuffer<1> m;
        initFloatMessage(m.get(), t, static_cast<float>(inlet));
        return queue.insertByTime(m.get(), inlet, sender);
    }

    // Inlets from head to tail, checking the back links on the way.
    std::vector<int> inlets()
    {
        std::vector<int> out;
        const ScheduledEntry* prev = nullptr;
        for (const ScheduledEntry* e = queue.head; e != nullptr; prev = e, e = e->next) {
            EXPECT_EQ(e->prev, prev);
            out.push_back(e->inlet);
        }
        EXPECT_EQ(queue.tail, prev);
        return out;
    }

    size_t offsetOf(const Message* copy) const
    {
        return reinterpret_cast<const unsigned char*>(copy) - queue.arena.region;
    }

    ScheduleQueue queue;
};

TEST_F(Queue, OrdersByTimeAndKeepsInsertionOrderForEqualTimes)
{
    insertFloat(10, 1);
    insertFloat(5, 2);
    insertFloat(10, 3);
    insertFloat(7, 4); // walks into the middle
    insertFloat(5, 5); // behind the earlier 5
    insertFloat(0, 6); // new head
    insertFloat(11, 7); // new tail
    EXPECT_EQ(inlets(), (std::vector<int> { 6, 2, 5, 4, 1, 3, 7 }));

    std::vector<uint32_t> times;
    while (queue.head != nullptr) {
        times.push_back(queue.head->message->timestamp);
        queue.popHead();
    }
    EXPECT_EQ(times, (std::vector<uint32_t> { 0, 5, 5, 7, 10, 10, 11 }));
    EXPECT_EQ(queue.tail, nullptr);
    queue.popHead(); // nothing on an empty queue

    insertFloat(3, 8);
    EXPECT_EQ(queue.head, queue.tail);
    EXPECT_EQ(inlets(), (std::vector<int> { 8 }));
}

TEST_F(Queue, CopiesAreDeepAndTimeStamped)
{
    std::string text = "varispeed";
    MessageBuffer<2> m;
    initMessage(m.get(), 2, 42);
    setSymbolAtom(m.get(), 0, text.c_str());
    setFloatAtom(m.get(), 1, 0.25f);
    Message* copy = queue.insertByTime(m.get(), 0, &senderOne);
    text[0] = 'X';
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->symbolAt(0), "varispeed");
    EXPECT_EQ(copy->floatAt(1), 0.25f);
    EXPECT_EQ(copy->timestamp, 42u);
    EXPECT_EQ(queue.head->message, copy);
    EXPECT_EQ(queue.head->sender, &senderOne);
}

TEST_F(Queue, BlocksAreCarvedFromTheChunkEndAndReusedLastInFirstOut)
{
    // First class-0 copy: chunk offset 480, then 448.
    Message* first = insertFloat(1, 1);
    Message* second = insertFloat(2, 2);
    EXPECT_EQ(offsetOf(first), 480u);
    EXPECT_EQ(offsetOf(second), 448u);
    EXPECT_EQ(queue.arena.carvedBytes, 512u);

    // Each class carves its own 512-byte chunk; the block is as large as the class.
    struct Case {
        uint32_t bytes;
        size_t offset;
    } cases[]
        = { { 33, 512 + 448 }, { 64, 512 + 384 }, { 65, 1024 + 384 }, { 129, 1536 + 256 }, { 256, 1536 } };
    for (const Case& c : cases) {
        SizedMessage m(c.bytes);
        EXPECT_EQ(m.get()->byteSize, c.bytes);
        Message* copy = queue.insertByTime(m.get(), 0, &senderOne);
        ASSERT_NE(copy, nullptr) << c.bytes;
        EXPECT_EQ(offsetOf(copy), c.offset) << c.bytes;
    }

    // Releasing zeroes the block; the most recently released block comes back first.
    ASSERT_TRUE(queue.removeMessage(second, nullptr));
    ASSERT_TRUE(queue.removeMessage(first, nullptr));
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(first);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(insertFloat(3, 3), first);
    EXPECT_EQ(insertFloat(4, 4), second);
    EXPECT_EQ(offsetOf(insertFloat(5, 5)), 416u);
}

TEST_F(Queue, ReleaseUsesTheClassOfTheExactCopy)
{
    // A source that counts more bytes than it holds takes a larger block,
    // which then returns to the class of its exact copy.
    MessageBuffer<1> m;
    initFloatMessage(m.get(), 0, 1.0f);
    m->byteSize = 100;
    Message* copy = queue.insertByTime(m.get(), 0, &senderOne);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(offsetOf(copy), 384u); // class 2
    EXPECT_EQ(copy->byteSize, 24);
    queue.popHead();
    EXPECT_EQ(insertFloat(1, 1), copy); // now serves class 0
}

TEST_F(Queue, RemoveMessageHonoursTheSender)
{
    insertFloat(1, 1);
    Message* middle = insertFloat(2, 2);
    Message* last = insertFloat(3, 3);

    EXPECT_FALSE(queue.removeMessage(middle, &senderTwo));
    EXPECT_EQ(inlets(), (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE(queue.removeMessage(middle, &senderOne));
    EXPECT_EQ(inlets(), (std::vector<int> { 1, 3 }));
    EXPECT_FALSE(queue.removeMessage(middle, nullptr)); // no longer scheduled
    EXPECT_TRUE(queue.removeMessage(last, nullptr));
    EXPECT_EQ(inlets(), (std::vector<int> { 1 }));
    EXPECT_FALSE(queue.removeMessage(nullptr, nullptr));
}

TEST_F(Queue, RefusesWhatItCannotHoldAndCarriesOn)
{
    SizedMessage tooLarge(257);
    EXPECT_EQ(queue.insertByTime(tooLarge.get(), 0, &senderOne), nullptr);
    MessageBuffer<1> m;
    initFloatMessage(m.get(), 0, 1.0f);
    EXPECT_EQ(queue.insertByTime(m.get(), 0, nullptr), nullptr);
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.arena.carvedBytes, 0u);
}

struct SmallQueue : Queue {
    SmallQueue()
        : Queue(1)
    {
    }
};

TEST_F(SmallQueue, ExhaustionRefusesCleanly)
{
    // 1 KiB: two chunks, 32 blocks of class 0; then nothing, not even for another class.
    std::vector<Message*> copies;
    for (int i = 0; i < 32; ++i) {
        copies.push_back(insertFloat(static_cast<uint32_t>(i), i));
        ASSERT_NE(copies.back(), nullptr) << i;
    }
    EXPECT_EQ(insertFloat(100, 100), nullptr);
    SizedMessage large(200);
    EXPECT_EQ(queue.insertByTime(large.get(), 0, &senderOne), nullptr);
    EXPECT_EQ(inlets().size(), 32u);
    EXPECT_EQ(queue.tail->inlet, 31);

    // Every block stays distinct and intact.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(copies[i]->floatAt(0), static_cast<float>(i));

    queue.popHead();
    EXPECT_EQ(insertFloat(200, 200), copies[0]);
}

TEST_F(SmallQueue, NeverCallsTheHeapNotEvenTheFirstTime)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator counting is unavailable under sanitizers";
    constexpr int kRounds = 200;
    std::vector<std::unique_ptr<SizedMessage>> sized;
    for (int round = 0; round < kRounds; ++round)
        sized.push_back(std::make_unique<SizedMessage>(
            25 + static_cast<uint32_t>(round * 37) % 230, static_cast<uint32_t>(round)));

    rtguard::HeapCallCounter counter;
    // Churn through every class and the class changes of overcounted
    // sources until the arena is fully carved and beyond.
    for (int round = 0; round < kRounds; ++round) {
        MessageBuffer<1> counted;
        initFloatMessage(counted.get(), static_cast<uint32_t>(round), 1.0f);
        counted->byteSize = static_cast<uint16_t>(24 + round % 200);
        Message* a = queue.insertByTime(sized[round]->get(), 0, &senderOne);
        Message* b = queue.insertByTime(counted.get(), 1, &senderTwo);
        insertFloat(static_cast<uint32_t>(round), 2);
        if (a != nullptr && round % 3 == 0)
            queue.removeMessage(a, nullptr);
        if (b != nullptr && round % 2 == 0)
            queue.removeMessage(b, &senderTwo);
        while (queue.head != nullptr && round % 5 == 4)
            queue.popHead();
    }
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);

    inlets(); // links still consistent
    for (const ScheduledEntry* e = queue.head; e != nullptr && e->next != nullptr; e = e->next)
        EXPECT_LE(e->message->timestamp, e->next->message->timestamp);
}

} // namespace
