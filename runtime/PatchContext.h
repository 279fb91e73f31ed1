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
    virtual ~PatchContextInterface() { } // 0, 1

    virtual const char* patchName() = 0; // 2
    virtual int inputChannelCount() = 0; // 3
    virtual int outputChannelCount() = 0; // 4
    virtual int footprintBytes() = 0; // 5
    virtual double sampleRate() = 0; // 6
    virtual uint32_t blockStartTime() = 0; // 7
    virtual float samplesToMs(uint32_t samples) = 0; // 8
    virtual uint32_t msToSamples(float ms) = 0; // 9
    virtual void attachUserData(void* data) = 0; // 10
    virtual void* userData() = 0; // 11
    virtual void attachSendHook(SendHook hook) = 0; // 12
    virtual SendHook sendHook() = 0; // 13
    virtual void attachPrintHook(PrintHook hook) = 0; // 14
    virtual PrintHook printHook() = 0; // 15
    virtual int processBlock(const float* const* inputs, float* const* outputs, int n) = 0; // 16
    virtual int processBlockContiguous(const float* input, float* output, int n) = 0; // 17
    virtual int processBlockInterleaved(const float* input, float* output, int n) = 0; // 18
    virtual bool postMessage(uint32_t receiverHash, double delayMs, const Message* message) = 0; // 19
    virtual bool postFormatted(uint32_t receiverHash, double delayMs, const char* format, ...) = 0; // 20
    virtual bool postFloat(uint32_t receiverHash, float f) = 0; // 21
    virtual bool postBang(uint32_t receiverHash) = 0; // 22
    virtual bool postSymbol(uint32_t receiverHash, const char* text) = 0; // 23
    virtual bool cancelScheduled(Message* copy, MessageSender sender) = 0; // 24
    virtual int parameterInfo(int index, ParameterInfo* info) = 0; // 25
    virtual float* tableBuffer(uint32_t tableHash) = 0; // 26
    virtual int tableLength(uint32_t tableHash) = 0; // 27
    virtual bool resizeTable(uint32_t tableHash, uint32_t length) = 0; // 28
    virtual void acquireInputLock() = 0; // 29
    virtual bool tryAcquireInputLock() = 0; // 30
    virtual void releaseInputLock() = 0; // 31
    virtual bool resizeInputRing(int kb) = 0; // 32
    virtual bool resizeOutputRing(int kb) = 0; // 33
    virtual bool takeOutputMessage(uint32_t* hash, Message* buffer, uint32_t capacity) = 0; // 34
    virtual Table* findTable(uint32_t tableHash) = 0; // 35
    virtual void deliverToReceiver(uint32_t receiverHash, const Message* message) = 0; // 36
};

class PatchContext : public PatchContextInterface {
public:
    PatchContext(int poolKb, int inputKb, int outputKb, double sampleRate);
    ~PatchContext() override;

    PatchContext(const PatchContext&) = delete;
    PatchContext& operator=(const PatchContext&) = delete;

    // False when an allocation made by the constructor failed (arena or a
    // ring); such a context must not be run.
    bool isValid() const;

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
    bool postMessage(uint32_t receiverHash, double delayMs, const Message* message) override;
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
    // Audio thread only.  Returns the copy (identifies it for
    // cancelScheduled), or null when the arena refused it.
    Message* schedule(const Message* message, MessageSender sender, int inlet);

    // The default send hook: writes {hash, message} into the output ring,
    // dropping the message when the ring is full.
    static void ringSendHook(
        PatchContextInterface* context, void* unused, uint32_t receiverHash, const Message* message);

    // Adds bytes an object allocated at construction to the footprint.
    void addFootprint(uint64_t bytes) { footprint += bytes; }

    // Test seam: moves the sample clock to `time` before the first block,
    // so that a test can run a patch through the wrap of its 32-bit time
    // stamps without processing 2^32 samples first.  Everything already
    // scheduled (a patch's start-up message) moves along with the clock.
    // Only for tests; call it before the first block and before anything is
    // posted (records already in the input ring keep their stamps).
    void startClockAt(uint32_t time);

protected:
    // Block frame for patches.  processBlock of a patch is:
    //   drainInputRing();  <per-block work>;
    //   for each frame i: deliverDueMessages(blockStart + i); <compute frame i>
    //   finishBlock(n);
    void drainInputRing();

    // Delivers every scheduled message due at or before sample time `now`.
    // Inline: one comparison per frame when nothing is due.  The sender runs
    // while its entry is the head; what it schedules for now or later goes
    // behind it.  queue.delivering keeps a sender from cancelling its own
    // entry, which the loop is about to pop.
    void deliverDueMessages(uint32_t now)
    {
        while (ScheduledEntry* head = queue.head) {
            if (timeIsBefore(now, head->message->timestamp))
                return;
            queue.delivering = head;
            head->sender(this, head->inlet, head->message);
            queue.delivering = nullptr;
            queue.popHead();
        }
    }

    void finishBlock(int n)
    {
        if (n > 0)
            blockStart.store(blockStart.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
                std::memory_order_relaxed);
    }

    uint32_t currentBlockStart() const { return blockStart.load(std::memory_order_relaxed); }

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
