// PatchContextInterface / PatchContext: the base of every compiled patch.
//
// PatchContext owns the sample rate and the running sample clock, the
// schedule queue with its arena, the input ring (any thread -> audio thread)
// and the output ring (audio thread -> any reader), the user data and the
// send and print hooks.  The patch class supplies name, channel counts,
// block processing, parameter descriptions, table lookup and receiver
// dispatch.
//
// Threads: the audio thread runs processBlock and alone touches the queue,
// tables and object state.  Any thread may post (postMessage and friends);
// posters serialise on the one-byte input spin lock.  Any thread may call
// takeOutputMessage; readers serialise on the output lock.
//
// Each operation below carries the thread it may run on: [audio-thread]
// (the thread that runs processBlock: no heap, no lock beyond the spin
// locks, no system call), [main-thread] (construction, set-up and anything
// that allocates, never while a block runs) or [any-thread].
#pragma once

#include <atomic>
#include <cstdint>

#include "Message.h"
#include "MessageRing.h"
#include "SampleTime.h"
#include "ScheduleQueue.h"
#include "Table.h"

class PatchContextInterface;

using SendHook
    = void (*)(PatchContextInterface* context, void* unused, uint32_t receiverHash, const Message* message);
using PrintHook = void (*)(PatchContextInterface* context, const char* name, const char* text);

// Parameter description a patch fills for one host parameter.
struct ParameterInfo {
    const char* name;
    uint32_t hash;
    uint32_t kind; // always 0: a parameter the host sets
    float minimum;
    float maximum;
    float defaultValue;
};

// The virtual operations, in slot order.
class PatchContextInterface {
public:
    virtual ~PatchContextInterface() { } // 0, 1 [main-thread]

    virtual const char* patchName() = 0; // 2 [any-thread]
    virtual int inputChannelCount() = 0; // 3 [any-thread]
    virtual int outputChannelCount() = 0; // 4 [any-thread]
    virtual int footprintBytes() = 0; // 5 [any-thread]
    virtual double sampleRate() = 0; // 6 [any-thread]
    virtual uint32_t blockStartTime() = 0; // 7 [any-thread]
    virtual float samplesToMs(uint32_t samples) = 0; // 8 [any-thread]
    virtual uint32_t msToSamples(float ms) = 0; // 9 [any-thread]
    virtual void attachUserData(void* data) = 0; // 10 [main-thread]
    virtual void* userData() = 0; // 11 [any-thread]
    virtual void attachSendHook(SendHook hook) = 0; // 12 [main-thread]
    virtual SendHook sendHook() = 0; // 13 [any-thread]
    virtual void attachPrintHook(PrintHook hook) = 0; // 14 [main-thread]
    virtual PrintHook printHook() = 0; // 15 [any-thread]
    // 16 [audio-thread]
    virtual int processBlock(const float* const* inputs, float* const* outputs, int n) = 0;
    virtual int processBlockContiguous(const float* input, float* output, int n) = 0; // 17 [audio-thread]
    virtual int processBlockInterleaved(const float* input, float* output, int n) = 0; // 18 [audio-thread]
    // 19 [any-thread]
    virtual bool postMessage(uint32_t receiverHash, double delayMs, const Message* message) = 0;
    // 20 [any-thread]
    virtual bool postFormatted(uint32_t receiverHash, double delayMs, const char* format, ...) = 0;
    virtual bool postFloat(uint32_t receiverHash, float f) = 0; // 21 [any-thread]
    virtual bool postBang(uint32_t receiverHash) = 0; // 22 [any-thread]
    virtual bool postSymbol(uint32_t receiverHash, const char* text) = 0; // 23 [any-thread]
    virtual bool cancelScheduled(Message* copy, MessageSender sender) = 0; // 24 [audio-thread]
    virtual int parameterInfo(int index, ParameterInfo* info) = 0; // 25 [any-thread]
    virtual float* tableBuffer(uint32_t tableHash) = 0; // 26 [audio-thread]
    virtual int tableLength(uint32_t tableHash) = 0; // 27 [audio-thread]
    virtual bool resizeTable(uint32_t tableHash, uint32_t length) = 0; // 28 [audio-thread]
    virtual void acquireInputLock() = 0; // 29 [any-thread]
    virtual bool tryAcquireInputLock() = 0; // 30 [any-thread]
    virtual void releaseInputLock() = 0; // 31 [any-thread]
    virtual bool resizeInputRing(int kb) = 0; // 32 [main-thread]
    virtual bool resizeOutputRing(int kb) = 0; // 33 [main-thread]
    virtual bool takeOutputMessage(uint32_t* hash, Message* buffer, uint32_t capacity) = 0; // 34 [any-thread]
    virtual Table* findTable(uint32_t tableHash) = 0; // 35 [audio-thread]
    virtual void deliverToReceiver(uint32_t receiverHash, const Message* message) = 0; // 36 [audio-thread]
};

class PatchContext : public PatchContextInterface {
public:
    PatchContext(int poolKb, int inputKb, int outputKb, double sampleRate); // [main-thread]
    ~PatchContext() override; // [main-thread]

    PatchContext(const PatchContext&) = delete;
    PatchContext& operator=(const PatchContext&) = delete;

    // False when an allocation made by the constructor failed (arena or a
    // ring); such a context must not be run.  [any-thread]
    bool isValid() const;

    // The interface's operations, on the threads tagged there.
    int footprintBytes() override;
    double sampleRate() override;
    uint32_t blockStartTime() override;
    float samplesToMs(uint32_t samples) override;
    uint32_t msToSamples(float ms) override;
    void attachUserData(void* data) override;
    void* userData() override;
    void attachSendHook(SendHook hook) override;
    SendHook sendHook() override;
    void attachPrintHook(PrintHook hook) override;
    PrintHook printHook() override;
    // final: postFloat and postBang write their records without it (postRecord).
    bool postMessage(uint32_t receiverHash, double delayMs, const Message* message) final;
    bool postFormatted(uint32_t receiverHash, double delayMs, const char* format, ...) override;
    bool postFloat(uint32_t receiverHash, float f) override;
    bool postBang(uint32_t receiverHash) override;
    bool postSymbol(uint32_t receiverHash, const char* text) override;
    bool cancelScheduled(Message* copy, MessageSender sender) override;
    float* tableBuffer(uint32_t tableHash) override;
    int tableLength(uint32_t tableHash) override;
    bool resizeTable(uint32_t tableHash, uint32_t length) override;
    void acquireInputLock() override;
    bool tryAcquireInputLock() override;
    void releaseInputLock() override;
    bool resizeInputRing(int kb) override;
    bool resizeOutputRing(int kb) override;
    bool takeOutputMessage(uint32_t* hash, Message* buffer, uint32_t capacity) override;

    // Queue a copy of message for sender/inlet at message->timestamp.
    // Returns the copy (identifies it for cancelScheduled), or null when the
    // arena refused it.  [audio-thread]
    Message* schedule(const Message* message, MessageSender sender, int inlet);

    // The default send hook: writes {hash, message} into the output ring,
    // dropping the message when the ring is full.  [audio-thread]
    static void ringSendHook(
        PatchContextInterface* context, void* unused, uint32_t receiverHash, const Message* message);

    // Adds bytes an object allocated at construction to the footprint.
    // [main-thread]
    void addFootprint(uint64_t bytes) { footprint += bytes; }

    // Test seam: moves the sample clock to `time` before the first block,
    // so that a test can run a patch through the wrap of its 32-bit time
    // stamps without processing 2^32 samples first.  Everything already
    // scheduled (a patch's start-up message) moves along with the clock.
    // Only for tests; call it before the first block and before anything is
    // posted (records already in the input ring keep their stamps).
    // [main-thread]
    void startClockAt(uint32_t time);

protected:
    // Block frame for patches.  processBlock of a patch is:
    //   drainInputRing();  <per-block work>;
    //   for each frame i: deliverDueMessages(blockStart + i); <compute frame i>
    //   finishBlock(n);
    // All five (messageDue too): [audio-thread].
    void drainInputRing();
    // The same for a patch that posts itself a message none of its
    // receivers takes (a block bang): records addressed to `unreceived` are
    // consumed without being unpacked, where deliverToReceiver would drop
    // them.  The other records are handed on as by drainInputRing().
    void drainInputRing(uint32_t unreceived);

    // Delivers every scheduled message due at or before sample time `now`;
    // answers whether there was one.  Inline: one comparison per frame when
    // nothing is due.  The sender runs while its entry is the head; what it
    // schedules for now or later goes behind it.  queue.delivering keeps a
    // sender from cancelling its own entry, which the loop is about to pop.
    bool deliverDueMessages(uint32_t now)
    {
        bool delivered = false;
        while (messageDue(now)) {
            ScheduledEntry* head = queue.head;
            queue.delivering = head;
            head->sender(this, head->inlet, head->message);
            queue.delivering = nullptr;
            queue.popHead();
            delivered = true;
        }
        return delivered;
    }

    // Whether a scheduled message is due at or before sample time `now`.
    bool messageDue(uint32_t now) const
    {
        const ScheduledEntry* head = queue.head;
        return head != nullptr && !timeIsBefore(now, head->message->timestamp);
    }

    void finishBlock(int n)
    {
        if (n > 0)
            blockStart.store(blockStart.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
                std::memory_order_relaxed);
    }

    uint32_t currentBlockStart() const { return blockStart.load(std::memory_order_relaxed); }

    // Reserves a record body of bodyBytes in the input ring under the input
    // lock, has pack(body) write it and commits it; false when the ring has
    // no room.  Defined beside the posts that use it (PatchContext.cpp).
    // [any-thread]
    template <typename Pack> bool postRecord(uint32_t bodyBytes, Pack pack);

    // The loop of both drainInputRing forms; with skips set, the records
    // addressed to `unreceived` are consumed unread.  [audio-thread]
    void drainRecords(bool skips, uint32_t unreceived);

    double rate;
    std::atomic<uint32_t> blockStart;
    uint64_t footprint;
    ScheduleQueue queue;
    SendHook sendHookFn;
    PrintHook printHookFn;
    void* user;
    MessageRing inputRing;
    MessageRing outputRing;
    std::atomic<uint8_t> inputLock;
    std::atomic<uint8_t> outputLock;
    bool valid;
};
