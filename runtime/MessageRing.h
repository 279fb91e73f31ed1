// MessageRing: a byte ring of records carried between two threads.
//
// Record format: a u32 size word s followed by s body bytes.  The writer
// always keeps a 0 size word behind the last record ("nothing yet");
// 0xFFFFFFFF is the wrap marker ("continue at the buffer start").  Both rings
// of a context carry bodies of {u32 receiver hash, 4 reserved bytes, a
// self-contained message copy}, so s = message byteSize + 8, padded up to a
// multiple of 4 so that every size word stays word-aligned (only messages
// with symbol texts are padded).  The message copy inside a body is
// therefore only 4-byte aligned: read and write it with byte copies.
//
// One writer at a time and one reader.  The writer fills the body and the 0
// word behind it before it publishes the size word (release store); the
// reader acts only on a non-zero size word (acquire load) and never writes
// into the ring.  readPos is the only field both sides touch.
//
// Nothing here allocates except create.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t kRingWrapMarker = 0xFFFFFFFFu;
constexpr uint32_t kRingRecordPrefixBytes = 8; // receiver hash + 4 reserved bytes

class MessageRing {
public:
    MessageRing() = default;
    MessageRing(const MessageRing&) = delete;
    MessageRing& operator=(const MessageRing&) = delete;

    // Allocates bytes (none for 0) and writes the first 0 size word.
    // Returns the bytes allocated: 0 for 0 bytes or on failure (no buffer).
    // [main-thread]
    uint32_t create(uint32_t bytes);

    // Frees the buffer; the ring is then empty and of capacity 0.
    // [main-thread]
    void destroy();

    // ---- writer side: any thread, one at a time (the poster holding the
    // context's input lock, or the audio thread for the output ring)

    // Body pointer for a record of b body bytes (padded to a multiple of 4),
    // or null when there is no room (a record needs padded b + 8 bytes: size
    // word, body and the 0 word).
    // May write the wrap marker.  [any-thread]
    unsigned char* reserve(uint32_t b);

    // Publishes the record of b body bytes just reserved.  [any-thread]
    void commit(uint32_t b);

    // ---- reader side: the one reader (the audio thread for the input ring)

    // Size word of the next record (following a wrap marker), 0 if none.
    // [audio-thread]
    uint32_t hasData();

    // Body of the next record; its (padded) size through size.  Only after
    // hasData() != 0.  [audio-thread]
    unsigned char* read(uint32_t* size);

    // Skips the record read last.  Only after hasData() != 0.  [audio-thread]
    void consume();

    uint32_t capacityBytes() const { return capacity; } // [any-thread]

    // ---- state (single-writer fields are plain; readPos is shared)

    unsigned char* buffer = nullptr;
    unsigned char* writePos = nullptr;
    std::atomic<unsigned char*> readPos { nullptr };
    uint32_t capacity = 0;
    uint32_t remainingToEnd = 0;

    // Size words are read and written whole through the GCC atomic builtins:
    // the publishing store is a release, the reader's load an acquire.
    // Bodies are padded to whole words, so every size word is 4-byte aligned
    // (the buffer is) and can never tear across a cache line.
    static constexpr uint32_t kSizeWordBytes = 4;
    static uint32_t loadSizeWord(const unsigned char* at)
    {
        return __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_ACQUIRE);
    }
    static void storeSizeWord(unsigned char* at, uint32_t value, int order)
    {
        __atomic_store_n(reinterpret_cast<uint32_t*>(at), value, order);
    }
    static uint32_t paddedBodyBytes(uint32_t b) { return (b + 3u) & ~3u; }
};

// Inline: every block posts and drains at least one record.

inline void MessageRing::commit(uint32_t b)
{
    b = paddedBodyBytes(b);
    remainingToEnd -= b + kSizeWordBytes;
    storeSizeWord(writePos + kSizeWordBytes + b, 0, __ATOMIC_RELAXED);
    // Publish after the body and the terminating 0 word.
    storeSizeWord(writePos, b, __ATOMIC_RELEASE);
    writePos += kSizeWordBytes + b;
}

inline uint32_t MessageRing::hasData()
{
    unsigned char* at = readPos.load(std::memory_order_relaxed);
    if (at == nullptr)
        return 0; // a ring of size 0 holds nothing
    uint32_t size = loadSizeWord(at);
    if (size == kRingWrapMarker) {
        at = buffer;
        readPos.store(at, std::memory_order_release);
        size = loadSizeWord(at);
    }
    return size;
}

inline unsigned char* MessageRing::read(uint32_t* size)
{
    unsigned char* at = readPos.load(std::memory_order_relaxed);
    *size = __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_RELAXED);
    return at + kSizeWordBytes;
}

inline void MessageRing::consume()
{
    unsigned char* at = readPos.load(std::memory_order_relaxed);
    const uint32_t size = __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_RELAXED);
    // Release: the record's bytes are no longer read once readPos passes them.
    readPos.store(at + kSizeWordBytes + size, std::memory_order_release);
}
