#include "Table.h"

#include <cstdlib>
#include <cstring>

namespace {

// Floats for n samples plus the guard; 0 when n + 1 does not fit a u32.
uint32_t floatsFor(uint32_t n)
{
    return n == UINT32_MAX ? 0 : n + 1;
}

} // namespace

uint32_t Table::create(uint32_t n)
{
    destroy();
    const uint32_t floats = floatsFor(n);
    if (floats == 0)
        return 0;
    buffer = static_cast<float*>(std::calloc(floats, sizeof(float)));
    if (buffer == nullptr)
        return 0;
    length = size = n;
    allocated = capacity = floats;
    head = 0;
    return floats * static_cast<uint32_t>(sizeof(float));
}

void Table::destroy()
{
    std::free(buffer);
    buffer = nullptr;
    length = size = allocated = head = capacity = 0;
}

uint32_t Table::reserve(uint32_t n, bool* ok)
{
    const uint32_t floats = floatsFor(n);
    if (floats == 0 || buffer == nullptr) {
        if (ok != nullptr)
            *ok = false;
        return 0;
    }
    if (ok != nullptr)
        *ok = true;
    if (floats <= capacity)
        return 0;
    float* grown = static_cast<float*>(std::realloc(buffer, static_cast<size_t>(floats) * sizeof(float)));
    if (grown == nullptr) {
        if (ok != nullptr)
            *ok = false;
        return 0;
    }
    const uint32_t added = floats - capacity;
    buffer = grown;
    capacity = floats;
    return added * static_cast<uint32_t>(sizeof(float));
}

void Table::setLength(uint32_t n)
{
    if (n == size || buffer == nullptr)
        return;
    const uint32_t floats = floatsFor(n);
    if (floats == 0)
        return;
    if (floats > capacity) {
        float* grown = static_cast<float*>(std::realloc(buffer, static_cast<size_t>(floats) * sizeof(float)));
        if (grown == nullptr)
            return; // keep the old buffer and size
        buffer = grown;
        capacity = floats;
    }
    // Growing exposes samples old size .. n (the old guard included); they
    // start at zero whether or not the buffer moved.  Shrinking keeps
    // samples 0 .. n, so the old sample n is the guard until the next mirror.
    if (n > size)
        std::memset(buffer + size, 0, static_cast<size_t>(n - size + 1) * sizeof(float));
    allocated = floats;
    length = size = n;
}

void Table::onMessage(PatchContext* context, const Message* message, MessageSender outlet)
{
    if (atomIsSymbol(message, 0, "resize")) {
        if (!message->isFloat(1))
            return;
        const float x = message->floatAt(1);
        if (!(x >= 0.0f))
            return; // negative or NaN
        // x rounded up to a whole number, saturating instead of overflowing.
        uint32_t n = UINT32_MAX;
        if (x < 4294967295.0f) {
            n = static_cast<uint32_t>(x);
            if (x > static_cast<float>(n))
                ++n;
        }
        if (n != size)
            setLength(n);
        if (outlet != nullptr) {
            MessageBuffer<1> reply;
            initFloatMessage(reply.get(), message->timestamp, static_cast<float>(size));
            outlet(context, 0, reply.get());
        }
    } else if (atomIsSymbol(message, 0, "mirror")) {
        if (buffer != nullptr)
            buffer[size] = buffer[0];
    }
}
