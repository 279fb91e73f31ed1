#include "MessageRing.h"

#include <cstdlib>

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
