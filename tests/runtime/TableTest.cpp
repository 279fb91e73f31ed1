// Tables: creation, length changes, reserve, and the "resize" and
// "mirror" messages.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "RtGuard.h"
#include "runtime/Table.h"

namespace {

// Exercises a sample table that holds one guard sample beyond its size, so a table of n samples
// occupies n + 1 floats. The fixture fills a table with counting values, which makes kept, moved
// and zeroed samples easy to tell apart. Length changes are made directly through setLength and
// also by messages passed to onMessage. Answers go to recordOutlet, which stores them in a shared
// list that is emptied before each test.
struct Emitted {
    int outlet;
    uint32_t timestamp;
    uint16_t atomCount;
    float value;
};
// Global because the outlet callback is a plain function pointer and the tests pass a null
// context, leaving no object to carry the results.
std::vector<Emitted> gEmitted;

void recordOutlet(PatchContext*, int outlet, const Message* m)
{
    // -1 stands for a missing Float; a reported size cannot be negative, so the two do not
    // collide.
    gEmitted.push_back({ outlet, m->timestamp, m->atomCount, m->isFloat(0) ? m->floatAt(0) : -1.0f });
}

struct TableTest : ::testing::Test {
    TableTest() { gEmitted.clear(); }
    ~TableTest() override { table.destroy(); }

    // Samples 0 .. size (the guard included), filled with 1, 2, 3, ...
    void createCounting(uint32_t n)
    {
        ASSERT_EQ(table.create(n), (n + 1) * 4);
        for (uint32_t i = 0; i <= n; ++i)
            table.buffer[i] = static_cast<float>(i + 1);
    }

    // Builds a selector message and hands it to the table. With atoms at 1 the argument is left
    // out of the message, whatever value was passed.
    void send(const char* selector, int atoms, float argument, uint32_t timestamp = 5)
    {
        MessageBuffer<2> m;
        initMessage(m.get(), static_cast<uint16_t>(atoms), timestamp);
        setSymbolAtom(m.get(), 0, selector);
        if (atoms > 1)
            setFloatAtom(m.get(), 1, argument);
        table.onMessage(nullptr, m.get(), &recordOutlet);
    }

    Table table;
};

TEST_F(TableTest, CreateIsAllZero)
{
    ASSERT_EQ(table.create(256), 257u * 4);
    EXPECT_EQ(table.length, 256u);
    EXPECT_EQ(table.size, 256u);
    EXPECT_EQ(table.allocated, 257u);
    EXPECT_EQ(table.head, 0u);
    for (uint32_t i = 0; i < 257; ++i)
        ASSERT_EQ(table.buffer[i], 0.0f) << i;
}

TEST_F(TableTest, SetLengthKeepsThePrefixAndZeroesWhatGrows)
{
    createCounting(8);
    // Set beyond the coming size of 4, so that any clamping or reset of head by setLength would
    // show.
    table.head = 6;
    table.setLength(4); // keeps 0 .. 4; the old sample 4 is the guard now
    EXPECT_EQ(table.size, 4u);
    EXPECT_EQ(table.length, 4u);
    EXPECT_EQ(table.allocated, 5u);
    for (uint32_t i = 0; i <= 4; ++i)
        EXPECT_EQ(table.buffer[i], static_cast<float>(i + 1)) << i;
    EXPECT_EQ(table.head, 6u); // heads are the writers' business

    // Growing again exposes zeros from the old size on, never stale samples.
    table.setLength(10);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(table.buffer[i], static_cast<float>(i + 1)) << i;
    for (uint32_t i = 4; i <= 10; ++i)
        EXPECT_EQ(table.buffer[i], 0.0f) << i;
    // Ten samples plus the guard.
    EXPECT_EQ(table.allocated, 11u);

    // Adding the guard to UINT32_MAX would wrap the 32-bit sample count to 0.
    table.setLength(UINT32_MAX); // no room for the guard: refused
    EXPECT_EQ(table.size, 10u);
}

TEST_F(TableTest, ReserveMakesLaterGrowthAllocationFree)
{
    createCounting(4);
    bool ok = false;
    // The return value is the number of bytes added: 1001 samples wanted less the 5 held, times 4,
    // gives 3984.
    EXPECT_EQ(table.reserve(1000, &ok), (1001u - 5u) * 4);
    EXPECT_TRUE(ok);
    EXPECT_EQ(table.size, 4u);
    // Reserving leaves the guard's value alone as well as the size.
    EXPECT_EQ(table.buffer[4], 5.0f);
    EXPECT_EQ(table.reserve(500, &ok), 0u); // already there
    EXPECT_TRUE(ok);

    table.setLength(900);
    // A stale value planted above the later length of 100. If growth back to 1000 did not clear
    // the reused memory, the loop below would find it at index 899.
    table.buffer[899] = 9.0f;
    auto shrinkAndGrow = [&] {
        table.setLength(100);
        table.setLength(1000);
    };
    if (rtguard::available()) {
        rtguard::HeapCallCounter counter;
        shrinkAndGrow();
        EXPECT_EQ(counter.heapCalls(), 0);
    } else {
        shrinkAndGrow(); // allocator counting is unavailable under sanitizers
    }
    EXPECT_EQ(table.buffer[3], 4.0f);
    for (uint32_t i = 100; i <= 1000; ++i)
        ASSERT_EQ(table.buffer[i], 0.0f) << i;

    // 2001 samples are needed and 1001 are reserved, so the earlier samples must survive a move to
    // a larger buffer.
    table.setLength(2000); // beyond the reserve: reallocates and zeroes
    EXPECT_EQ(table.size, 2000u);
    EXPECT_EQ(table.buffer[3], 4.0f);
    EXPECT_EQ(table.buffer[2000], 0.0f);
}

TEST_F(TableTest, ResizeMessage)
{
    const struct {
        const char* name;
        uint32_t from;
        int atoms;
        float x;
        uint32_t to;
        bool emits;
    } cases[] = {
        { "fraction rounds up", 2, 2, 3.2f, 4, true },
        { "same size still answers", 4, 2, 4.0f, 4, true },
        { "zero", 4, 2, 0.0f, 0, true },
        { "negative ignored", 4, 2, -1.0f, 4, false },
        { "NaN ignored", 4, 2, std::numeric_limits<float>::quiet_NaN(), 4, false },
        { "no argument ignored", 4, 1, 0.0f, 4, false },
        { "beyond any size answers the old one", 4, 2, 1e30f, 4, true },
    };
    // One table serves all cases, so the recorded answers are cleared and the contents refilled
    // before each message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gEmitted.clear();
        createCounting(c.from);
        send("resize", c.atoms, c.x, 42);
        EXPECT_EQ(table.size, c.to);
        EXPECT_EQ(table.length, c.to);
        // Growing from 2 to 4 checks indices 2, 3 and 4, the old guard included. An unchanged size
        // is excluded because its guard keeps the counting value, and after shrinking the range is
        // empty.
        for (uint32_t i = c.from; i <= c.to && c.to != c.from; ++i)
            EXPECT_EQ(table.buffer[i], 0.0f) << i;
        if (c.emits) {
            ASSERT_EQ(gEmitted.size(), 1u);
            EXPECT_EQ(gEmitted[0].outlet, 0);
            // The answer carries the timestamp of the request.
            EXPECT_EQ(gEmitted[0].timestamp, 42u);
            EXPECT_EQ(gEmitted[0].atomCount, 1);
            EXPECT_EQ(gEmitted[0].value, static_cast<float>(c.to));
        } else {
            EXPECT_TRUE(gEmitted.empty());
        }
    }
}

TEST_F(TableTest, MirrorAndSelectors)
{
    createCounting(4);
    // Differs from the guard's counting value of 5, so the check below passes only if "mirror"
    // copied sample 0 to the guard.
    table.buffer[0] = 0.5f;
    send("mirror", 1, 0.0f);
    EXPECT_EQ(table.buffer[4], 0.5f);
    EXPECT_TRUE(gEmitted.empty());

    // A Hash of the selector matches as well; other selectors do nothing.
    MessageBuffer<2> m;
    initMessage(m.get(), 2, 0);
    setHashAtom(m.get(), 0, hashSymbol("resize"));
    setFloatAtom(m.get(), 1, 6.0f);
    table.onMessage(nullptr, m.get(), &recordOutlet);
    EXPECT_EQ(table.size, 6u);
    send("clear", 2, 1.0f);
    EXPECT_EQ(table.size, 6u);
    // The single answer comes from the resize; "clear" added none.
    EXPECT_EQ(gEmitted.size(), 1u);
}

} // namespace
