#include "MessageRing.h"

#include <cstdlib>

namespace {

// Size words are read and written whole through the GCC atomic builtins:
// the publishing store is a release, the reader's load an acquire.  Bodies
// are padded to whole words, so every size word is 4-byte aligned (the
// buffer is) and can never tear across a cache line.
inline uint32_t loadSizeWord(const unsigned char* at)
{
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_ACQUIRE);
}

inline void storeSizeWord(unsigned char* at, uint32_t value, int order)
{
    __atomic_store_n(reinterpret_cast<uint32_t*>(at), value, order);
}

constexpr uint32_t kSizeWordBytes = 4;

inline uint32_t paddedBodyBytes(uint32_t b)
{
    return (b + 3u) & ~3u;
}

} // namespace

uint32_t MessageRing::create(uint32_t bytes)
{
    destroy();
    if (bytes < kSizeWordBytes)
        return 0;
    buffer = static_cast<unsigned char*>(std::malloc(bytes));
    if (buffer == nullptr)
        return 0;
    storeSizeWord(buffer, 0, __ATOMIC_RELAXED);
    writePos = buffer;
    readPos.store(buffer, std::memory_order_relaxed);
    capacity = bytes;
    remainingToEnd = bytes;
    return bytes;
}

void MessageRing::destroy()
{
    std::free(buffer);
    buffer = nullptr;
    writePos = nullptr;
    readPos.store(nullptr, std::memory_order_relaxed);
    capacity = 0;
    remainingToEnd = 0;
}

unsigned char* MessageRing::reserve(uint32_t b)
{
    if (buffer == nullptr || b > capacity)
        return nullptr;
    b = paddedBodyBytes(b);
    const uint32_t needed = b + 2 * kSizeWordBytes;
    // Acquire: the reader has finished with every byte before readPos.
    unsigned char* reader = readPos.load(std::memory_order_acquire);

    if (remainingToEnd >= needed) {
        if (reader <= writePos || reader >= writePos + needed)
            return writePos + kSizeWordBytes;
        return nullptr;
    }

    // Wrap: only when the reader is behind us and the start of the buffer
    // has room for the record before the reader.
    if (capacity < needed || reader > writePos || reader < buffer + needed)
        return nullptr;
    unsigned char* marker = writePos;
    writePos = buffer;
    remainingToEnd = capacity;
    storeSizeWord(buffer, 0, __ATOMIC_RELAXED);
    // The marker is published after the 0 word it sends the reader to.
    storeSizeWord(marker, kRingWrapMarker, __ATOMIC_RELEASE);
    return buffer + kSizeWordBytes;
}

void MessageRing::commit(uint32_t b)
{
    b = paddedBodyBytes(b);
    remainingToEnd -= b + kSizeWordBytes;
    storeSizeWord(writePos + kSizeWordBytes + b, 0, __ATOMIC_RELAXED);
    // Publish after the body and the terminating 0 word.
    storeSizeWord(writePos, b, __ATOMIC_RELEASE);
    writePos += kSizeWordBytes + b;
}

uint32_t MessageRing::hasData()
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

unsigned char* MessageRing::read(uint32_t* size)
{
    unsigned char* at = readPos.load(std::memory_order_relaxed);
    *size = __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_RELAXED);
    return at + kSizeWordBytes;
}

void MessageRing::consume()
{
    unsigned char* at = readPos.load(std::memory_order_relaxed);
    const uint32_t size = __atomic_load_n(reinterpret_cast<const uint32_t*>(at), __ATOMIC_RELAXED);
    // Release: the record's bytes are no longer read once readPos passes them.
    readPos.store(at + kSizeWordBytes + size, std::memory_order_release);
}
