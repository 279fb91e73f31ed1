// The byte ring that carries records between threads (single-threaded
// behaviour; the cross-thread protocol is exercised in ContextTest).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "runtime/MessageRing.h"

namespace {

// Drives the byte ring from one thread through both of its sides: reserve and commit to write,
// hasData, read and consume to take records out. A record is a 4-byte size word followed by a body
// padded to a multiple of four, and a 0 word ends the written data. The tests cover the exact
// capacity, the wrap to the start of the buffer, and a long random run checked against a queue of
// expected records.
uint32_t sizeWordAt(const unsigned char* at)
{
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

struct Ring : ::testing::Test {
    ~Ring() override { ring.destroy(); }

    // Writes one record filled with a single byte value, so a reader can tell which record it got.
    // A refused reserve returns early and is never committed.
    bool write(uint32_t bytes, unsigned char fill)
    {
        unsigned char* body = ring.reserve(bytes);
        if (body == nullptr)
            return false;
        std::memset(body, fill, bytes);
        ring.commit(bytes);
        return true;
    }

    MessageRing ring;
};

TEST_F(Ring, OneKibHoldsTwentyEightFloatRecordsThenWraps)
{
    ASSERT_EQ(ring.create(1024), 1024u);
    for (int i = 0; i < 28; ++i)
        ASSERT_TRUE(write(32, static_cast<unsigned char>(i))) << i;
    EXPECT_FALSE(write(32, 0xEE));
    // Each record takes 4 + 32 = 36 bytes, so 28 of them end at 1008. Another would need 1044, and
    // the refused attempt must leave writePos where it was.
    EXPECT_EQ(ring.writePos, ring.buffer + 28 * 36);
    EXPECT_EQ(sizeWordAt(ring.writePos), 0u); // the terminating 0 word

    for (int i = 0; i < 28; ++i) {
        ASSERT_EQ(ring.hasData(), 32u);
        uint32_t size = 0;
        const unsigned char* body = ring.read(&size);
        EXPECT_EQ(size, 32u);
        EXPECT_EQ(body, ring.buffer + i * 36 + 4);
        EXPECT_EQ(body[0], i);
        EXPECT_EQ(body[31], i);
        ring.consume();
    }
    EXPECT_EQ(ring.hasData(), 0u);

    const unsigned char* lastEnd = ring.writePos;
    ASSERT_TRUE(write(32, 0x77));
    // Only 16 bytes remain after offset 1008, so the writer leaves a marker there and puts the
    // record at the start, which the reader has freed by now.
    EXPECT_EQ(sizeWordAt(lastEnd), kRingWrapMarker);
    EXPECT_EQ(sizeWordAt(ring.buffer), 32u);
    ASSERT_EQ(ring.hasData(), 32u); // follows the marker
    uint32_t size = 0;
    EXPECT_EQ(ring.read(&size), ring.buffer + 4);
    // Reading again without consume yields the same record, since only consume moves the reader
    // on.
    EXPECT_EQ(ring.read(&size)[0], 0x77);
}

TEST_F(Ring, LargestRecordAndEmptyRing)
{
    ASSERT_EQ(ring.create(1024), 1024u);
    EXPECT_EQ(ring.reserve(1017), nullptr); // padded to 1020, plus two words
    // 1016 needs no padding and with two words comes to exactly 1024, the whole buffer.
    EXPECT_TRUE(write(1016, 1));

    MessageRing none;
    EXPECT_EQ(none.create(0), 0u);
    EXPECT_EQ(none.reserve(1), nullptr);
    EXPECT_EQ(none.hasData(), 0u);
}

// Random record sizes (odd ones included) and random interleaving of the
// two sides over many laps, against a model of what must come out.
TEST_F(Ring, NeverOverwritesUnreadRecords)
{
    ASSERT_EQ(ring.create(1024), 1024u);
    // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 random(1234);
    std::deque<std::vector<unsigned char>> expected;
    unsigned char next = 0;
    int refused = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0) {
            const uint32_t bytes = 1 + random() % 120;
            unsigned char* body = ring.reserve(bytes);
            if (body == nullptr) {
                ++refused;
                // A refusal is only legitimate while unread records take up room; the largest size
                // here, 120 bytes, must fit whenever the ring is empty.
                ASSERT_FALSE(expected.empty()) << "an empty ring refused " << bytes << " bytes";
                continue;
            }
            std::vector<unsigned char> record(bytes);
            for (unsigned char& b : record)
                b = next++;
            std::memcpy(body, record.data(), bytes);
            ring.commit(bytes);
            expected.push_back(record);
        } else if (ring.hasData() != 0) {
            ASSERT_FALSE(expected.empty());
            uint32_t size = 0;
            const unsigned char* body = ring.read(&size);
            const std::vector<unsigned char>& record = expected.front();
            // The reader sees the padded size, so 5 bytes come back as 8. The comparison below
            // therefore covers only the bytes that were written.
            ASSERT_EQ(size, (record.size() + 3) / 4 * 4);
            ASSERT_EQ(std::memcmp(body, record.data(), record.size()), 0) << "step " << step;
            ring.consume();
            expected.pop_front();
        } else {
            ASSERT_TRUE(expected.empty());
        }
    }
    EXPECT_GT(refused, 0); // the ring did fill up on the way
}

} // namespace
