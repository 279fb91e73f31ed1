#include "ScheduleQueue.h"

#include <cstdlib>
#include <cstring>

#include "SampleTime.h"

int sizeClassOf(uint32_t byteSize)
{
    if (byteSize > kLargestBlockBytes)
        return -1;
    int k = 0;
    while ((kSmallestBlockBytes << k) < byteSize)
        ++k;
    return k;
}

static uint32_t blockBytesOf(int k)
{
    return kSmallestBlockBytes << k;
}

// ---------------------------------------------------------------- arena

uint64_t MessageArena::create(int kb)
{
    destroy();
    if (kb <= 0)
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(kb) * 1024u;
    // Every block the region can ever hold needs at most one node: a block
    // carved for class c can pass through at most c + 1 classes' free lists
    // (releasing only ever moves it to its copy's class, never up), and
    // (c + 1) / (32 << c) <= 1 / 32 for every class.
    const uint64_t nodeCount = bytes / kSmallestBlockBytes;
    region = static_cast<unsigned char*>(std::calloc(bytes, 1));
    nodeStore = static_cast<ArenaNode*>(std::calloc(nodeCount, sizeof(ArenaNode)));
    if (region == nullptr || nodeStore == nullptr) {
        destroy();
        return 0;
    }
    for (uint64_t i = 0; i < nodeCount; ++i)
        nodeStore[i].next = i + 1 < nodeCount ? &nodeStore[i + 1] : nullptr;
    nodeReserve = nodeStore;
    regionBytes = bytes;
    return bytes;
}

ArenaNode* MessageArena::takeNode(int k)
{
    ArenaNode*& spare = classes[k].spare;
    ArenaNode* node = spare != nullptr ? spare : nodeReserve;
    if (node == nullptr)
        return nullptr;
    if (node == spare)
        spare = node->next;
    else
        nodeReserve = node->next;
    node->block = nullptr;
    node->next = nullptr;
    return node;
}

Message* MessageArena::storeCopy(const Message* message)
{
    // The class comes from byteSize; a source that undercounts its symbol
    // texts must still not overflow its block.
    const uint32_t exact = exactByteSize(message);
    const int k = sizeClassOf(exact > message->byteSize ? exact : message->byteSize);
    if (k < 0 || region == nullptr)
        return nullptr;

    ClassLists& lists = classes[k];
    if (lists.free == nullptr) {
        if (regionBytes - carvedBytes < kArenaChunkBytes)
            return nullptr;
        // Push the chunk's blocks in address order, so its last block is
        // handed out first.
        for (uint64_t at = carvedBytes; at < carvedBytes + kArenaChunkBytes; at += blockBytesOf(k)) {
            ArenaNode* node = takeNode(k);
            if (node == nullptr)
                break; // cannot happen with the reserve sized at create
            node->block = region + at;
            node->next = lists.free;
            lists.free = node;
        }
        carvedBytes += kArenaChunkBytes;
        if (lists.free == nullptr)
            return nullptr;
    }

    ArenaNode* node = lists.free;
    lists.free = node->next;
    unsigned char* block = node->block;
    node->block = nullptr;
    node->next = lists.spare;
    lists.spare = node;
    return copyMessageTo(message, block);
}

void MessageArena::releaseBlock(Message* block)
{
    if (block == nullptr)
        return;
    int k = sizeClassOf(block->byteSize);
    if (k < 0)
        k = kSizeClassCount - 1; // a copy never exceeds 256 bytes
    ArenaNode* node = takeNode(k);
    std::memset(block, 0, blockBytesOf(k));
    if (node == nullptr)
        return; // the block is lost to the arena; nothing else is harmed
    node->block = reinterpret_cast<unsigned char*>(block);
    node->next = classes[k].free;
    classes[k].free = node;
}

void MessageArena::destroy()
{
    std::free(region);
    std::free(nodeStore);
    region = nullptr;
    nodeStore = nullptr;
    nodeReserve = nullptr;
    regionBytes = 0;
    carvedBytes = 0;
    for (ClassLists& lists : classes)
        lists = ClassLists {};
}

// ---------------------------------------------------------------- queue

uint64_t ScheduleQueue::create(int kb)
{
    destroy();
    const uint64_t bytes = arena.create(kb);
    if (bytes == 0)
        return 0;
    // Never more entries than blocks.
    const uint64_t entryCount = bytes / kSmallestBlockBytes;
    entryStore = static_cast<ScheduledEntry*>(std::calloc(entryCount, sizeof(ScheduledEntry)));
    if (entryStore == nullptr) {
        arena.destroy();
        return 0;
    }
    for (uint64_t i = 0; i < entryCount; ++i)
        entryStore[i].next = i + 1 < entryCount ? &entryStore[i + 1] : nullptr;
    spare = entryStore;
    return bytes;
}

Message* ScheduleQueue::insertByTime(const Message* message, int inlet, MessageSender sender)
{
    if (spare == nullptr || sender == nullptr)
        return nullptr;
    Message* copy = arena.storeCopy(message);
    if (copy == nullptr)
        return nullptr;

    ScheduledEntry* entry = spare;
    spare = entry->next;
    entry->message = copy;
    entry->sender = sender;
    entry->inlet = inlet;

    const uint32_t t = copy->timestamp;
    if (head == nullptr) {
        entry->prev = entry->next = nullptr;
        head = tail = entry;
    } else if (timeIsBefore(t, head->message->timestamp) && head != delivering) {
        entry->prev = nullptr;
        entry->next = head;
        head->prev = entry;
        head = entry;
    } else if (timeIsBefore(t, head->message->timestamp)) {
        // Earlier than the entry being delivered, which the block loop pops
        // when its sender returns: go right behind it, ahead of the rest,
        // so that it is delivered next.
        entry->prev = head;
        entry->next = head->next;
        if (head->next != nullptr)
            head->next->prev = entry;
        else
            tail = entry;
        head->next = entry;
    } else if (timeIsBefore(t, tail->message->timestamp)) {
        // The head is not after t and the tail is, so the walk stops inside.
        ScheduledEntry* after = head->next;
        while (!timeIsBefore(t, after->message->timestamp))
            after = after->next;
        entry->prev = after->prev;
        entry->next = after;
        after->prev->next = entry;
        after->prev = entry;
    } else {
        entry->prev = tail;
        entry->next = nullptr;
        tail->next = entry;
        tail = entry;
    }
    return copy;
}

void ScheduleQueue::unlink(ScheduledEntry* entry)
{
    if (entry->prev != nullptr)
        entry->prev->next = entry->next;
    else
        head = entry->next;
    if (entry->next != nullptr)
        entry->next->prev = entry->prev;
    else
        tail = entry->prev;
}

void ScheduleQueue::recycle(ScheduledEntry* entry)
{
    arena.releaseBlock(entry->message);
    entry->prev = nullptr;
    entry->message = nullptr;
    entry->sender = nullptr;
    entry->inlet = 0;
    entry->next = spare;
    spare = entry;
}

void ScheduleQueue::popHead()
{
    ScheduledEntry* entry = head;
    if (entry == nullptr)
        return;
    unlink(entry);
    recycle(entry);
}

bool ScheduleQueue::removeMessage(Message* copy, MessageSender sender)
{
    if (copy == nullptr)
        return false;
    for (ScheduledEntry* entry = head; entry != nullptr; entry = entry->next) {
        if (entry->message != copy)
            continue;
        if ((sender != nullptr && entry->sender != sender) || entry == delivering)
            return false;
        unlink(entry);
        recycle(entry);
        return true;
    }
    return false;
}

void ScheduleQueue::destroy()
{
    head = tail = spare = delivering = nullptr;
    std::free(entryStore);
    entryStore = nullptr;
    arena.destroy(); // the blocks go with the region
}
