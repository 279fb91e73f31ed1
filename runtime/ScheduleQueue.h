// MessageArena and ScheduleQueue: time-ordered copies of scheduled messages.
//
// The arena is one region allocated at creation and carved, 512 bytes at a
// time, into blocks of four size classes (32, 64, 128 and 256 bytes).  Free
// blocks are recycled last-in first-out through per-class lists.  The queue
// keeps its entries in non-decreasing time stamp order, first-in first-out
// among equal time stamps.
//
// Threads: audio thread only (and construction).  No locks.  create and
// destroy are [main-thread]; everything else is [audio-thread].
//
// Real time: every list node and every queue entry the arena can ever need
// (one per 32 bytes of region) is allocated at create, so scheduling,
// popping and cancelling never call the heap, not even the first time.
#pragma once

#include <cstdint>

#include "Message.h"
#include "Table.h" // MessageSender

constexpr int kSizeClassCount = 4;
constexpr uint32_t kSmallestBlockBytes = 32; // size class 0
constexpr uint32_t kLargestBlockBytes = 256; // size class 3: larger messages are refused
constexpr uint32_t kArenaChunkBytes = 512; // carved at once for one class

// Size class of a message of byteSize bytes: 8..32 -> 0, 33..64 -> 1,
// 65..128 -> 2, 129..256 -> 3; -1 above 256 (no class).  [any-thread]
int sizeClassOf(uint32_t byteSize);

// A list node of the arena: one free block, or none while on a spare list.
struct ArenaNode {
    unsigned char* block;
    ArenaNode* next;
};

class MessageArena {
public:
    // Allocates the region (kb KiB) and its node reserve; nothing carved.
    // Returns the region size, or 0 when kb <= 0 or the allocation failed.
    // [main-thread]
    uint64_t create(int kb);

    // Takes a block of the message's class (carving a chunk if the class has
    // none free) and deep-copies the message into it.  Null when the message
    // is above 256 bytes or the region is used up: nothing is changed then.
    // [audio-thread]
    Message* storeCopy(const Message* message);

    // Zeroes the block (its class computed from the byteSize in it) and puts
    // it first on its class's free list.  [audio-thread]
    void releaseBlock(Message* block);

    // Frees the region and every node.  Safe on a never-created arena.
    // [main-thread]
    void destroy();

    bool isValid() const { return region != nullptr; }

    struct ClassLists {
        ArenaNode* free; // one node per free block, most recently freed first
        ArenaNode* spare; // nodes without a block, kept for reuse
    };

    unsigned char* region = nullptr;
    uint64_t regionBytes = 0;
    uint64_t carvedBytes = 0;
    ClassLists classes[kSizeClassCount] = {};

private:
    ArenaNode* takeNode(int k);

    ArenaNode* nodeStore = nullptr; // all nodes, one allocation
    ArenaNode* nodeReserve = nullptr; // nodes not yet given to any class
};

struct ScheduledEntry {
    ScheduledEntry* prev; // towards the head; null at the head
    ScheduledEntry* next; // towards the tail; null at the tail
    Message* message; // the copy in the arena
    MessageSender sender; // called with (context, inlet, message) when due
    int inlet;
};

class ScheduleQueue {
public:
    ScheduledEntry* head = nullptr; // earliest entry, or null
    ScheduledEntry* tail = nullptr; // latest entry, or null
    ScheduledEntry* spare = nullptr; // idle entries, linked through next
    // The entry whose sender is running (set by the block loop).  The loop
    // pops it when the sender returns, so it cannot be removed, and nothing
    // is inserted before it (an earlier message goes right behind it).
    ScheduledEntry* delivering = nullptr;
    MessageArena arena;

    // Empty queue with an arena of kb KiB.  Returns the arena size (0 when
    // kb <= 0 or the allocation failed).  [main-thread]
    uint64_t create(int kb);

    // Stores a copy of message and links it behind every entry whose time
    // stamp is not after message->timestamp.  Returns the copy, or null when
    // the arena refused it (above 256 bytes, arena used up) or sender is null:
    // the message is then dropped and the queue is unchanged.  [audio-thread]
    Message* insertByTime(const Message* message, int inlet, MessageSender sender);

    // Removes the head entry and releases its block.  Nothing on an empty
    // queue.  [audio-thread]
    void popHead();

    // Removes the entry holding copy.  With a non-null sender that differs
    // from the entry's, nothing is removed.  False when nothing was removed.
    // [audio-thread]
    bool removeMessage(Message* copy, MessageSender sender);

    // Discards every entry without delivery, frees entries and the arena.
    // [main-thread]
    void destroy();

    bool isValid() const { return arena.isValid(); }
    bool isEmpty() const { return head == nullptr; }

private:
    void unlink(ScheduledEntry* entry);
    void recycle(ScheduledEntry* entry);

    ScheduledEntry* entryStore = nullptr; // all entries, one allocation
};
