#include "objects/MessageDelay.h"

#include <cstring>

#include "runtime/ScheduleQueue.h"

void MessageDelay::init(PatchContext* context, float ms)
{
    delay = context->msToSamples(ms);
    for (Message*& slot : pending)
        slot = nullptr;
}

void MessageDelay::post(PatchContext* context, const Message* message, MessageSender sender)
{
    int free = 0;
    while (free < kMessageDelaySlots && pending[free] != nullptr)
        ++free;
    if (free == kMessageDelaySlots)
        return;

    // The queue stores nothing above its largest block; a message that large
    // cannot be delayed.  Otherwise the header and atoms are copied to the
    // stack to restamp them (symbol texts are still the caller's; the queue
    // packs them into its own copy).
    if (message->byteSize > kLargestBlockBytes || messageBytesFor(message->atomCount) > kLargestBlockBytes)
        return;
    alignas(8) unsigned char bytes[kLargestBlockBytes];
    std::memcpy(bytes, message, messageBytesFor(message->atomCount));
    Message* restamped = reinterpret_cast<Message*>(bytes);
    restamped->timestamp = message->timestamp + delay;

    pending[free] = context->schedule(restamped, sender, 0);
}

void MessageDelay::flush(PatchContext* context, uint32_t timestamp, MessageSender sender)
{
    // The slots are emptied before delivery: what the chain downstream sends
    // back into this delay while the old copies go out is kept and stays
    // pending.  Each copy stays in the queue (and valid) until its sender has
    // returned.
    Message* flushed[kMessageDelaySlots];
    for (int i = 0; i < kMessageDelaySlots; ++i) {
        flushed[i] = pending[i];
        pending[i] = nullptr;
    }
    for (Message* copy : flushed) {
        if (copy == nullptr)
            continue;
        copy->timestamp = timestamp;
        sender(context, 0, copy);
        context->cancelScheduled(copy, sender);
    }
}

void MessageDelay::clear(PatchContext* context, MessageSender sender)
{
    for (Message*& slot : pending) {
        if (slot != nullptr)
            context->cancelScheduled(slot, sender);
        slot = nullptr;
    }
}

void MessageDelay::releaseSlot(const Message* copy)
{
    for (Message*& slot : pending) {
        if (slot == copy) {
            slot = nullptr;
            return;
        }
    }
}

int MessageDelay::pendingCount() const
{
    int n = 0;
    for (const Message* slot : pending)
        n += slot != nullptr;
    return n;
}

void MessageDelay::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    switch (inlet) {
    case 0:
        if (atomIsSymbol(message, 0, "flush"))
            flush(context, message->timestamp, outlet);
        else if (atomIsSymbol(message, 0, "clear"))
            clear(context, outlet);
        else
            post(context, message, outlet);
        return;
    case 1:
        if (message->isFloat(0))
            setDelayMs(context, message->floatAt(0));
        return;
    case 2:
        if (message->isFloat(0))
            setDelaySamples(message->floatAt(0));
        return;
    default:
        return;
    }
}
