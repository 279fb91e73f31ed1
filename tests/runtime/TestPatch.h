// A tiny concrete patch for the runtime tests: two receivers that record
// what they get (with the frame at which it arrived), one table, and the
// block frame every patch uses.  No channels: the tests watch messages.
#pragma once

#include <cstring>

#include "runtime/PatchContext.h"

constexpr uint32_t kReceiverA = hashSymbol("a");
constexpr uint32_t kReceiverB = hashSymbol("b");
constexpr uint32_t kTapeTable = hashSymbol("tape");

struct Delivery {
    uint32_t receiver;
    uint32_t frame; // sample time of the frame it was delivered before
    uint32_t timestamp;
    uint16_t atomCount;
    uint16_t byteSize;
    uint32_t firstType;
    float firstFloat; // atom 0 when it is a Float
    float secondFloat; // atom 1 when it is a Float
    char text[32]; // the first Symbol atom's text, truncated
};

class TestPatch : public PatchContext {
public:
    static constexpr int kMaxDeliveries = 20000;

    explicit TestPatch(int poolKb = 10, int inputKb = 7, int outputKb = 2, double rate = 48000.0)
        : PatchContext(poolKb, inputKb, outputKb, rate)
    {
        addFootprint(tape.create(16));
    }
    ~TestPatch() override { tape.destroy(); }

    const char* patchName() override { return "test"; }
    int inputChannelCount() override { return 0; }
    int outputChannelCount() override { return 0; }
    int parameterInfo(int, ParameterInfo*) override { return 0; }
    Table* findTable(uint32_t hash) override { return hash == kTapeTable ? &tape : nullptr; }

    void deliverToReceiver(uint32_t hash, const Message* message) override
    {
        if (onDrain != nullptr)
            onDrain(this, hash);
        Message* copy = nullptr;
        if (hash == kReceiverA)
            copy = schedule(message, &receiveA, 0);
        else if (hash == kReceiverB)
            copy = schedule(message, &receiveB, 0);
        else
            return;
        if (copy == nullptr)
            ++refusedByQueue;
    }

    int processBlock(const float* const*, float* const*, int n) override
    {
        if (n <= 0)
            return 0;
        if (dropsUnreceived)
            drainInputRing(unreceived);
        else
            drainInputRing();
        const uint32_t start = currentBlockStart();
        for (int i = 0; i < n; ++i) {
            frame = start + static_cast<uint32_t>(i);
            deliverDueMessages(frame);
        }
        finishBlock(n);
        return n;
    }
    int processBlockContiguous(const float*, float*, int n) override
    {
        return processBlock(nullptr, nullptr, n);
    }
    int processBlockInterleaved(const float*, float*, int n) override
    {
        return processBlock(nullptr, nullptr, n);
    }

    int run(int blocks, int n = 32)
    {
        for (int b = 0; b < blocks; ++b)
            processBlock(nullptr, nullptr, n);
        return blocks;
    }

    // Called for every record the drain hands to deliverToReceiver (audio
    // thread).
    void (*onDrain)(TestPatch* self, uint32_t hash) = nullptr;
    // Blocks drain with drainInputRing(unreceived) instead.
    bool dropsUnreceived = false;
    uint32_t unreceived = 0;
    // Extra behaviour for receiver "a", run after recording (audio thread).
    void (*onA)(TestPatch* self, const Message* message) = nullptr;

    // Test access to the internals.
    MessageRing& input() { return inputRing; }
    MessageRing& output() { return outputRing; }
    ScheduleQueue& scheduled() { return queue; }

    // Self-contained copy of the last message receiver "a" got.
    const Message* lastA() const { return reinterpret_cast<const Message*>(lastABytes); }

    Table tape;
    uint32_t frame = 0;
    int deliveryCount = 0;
    int refusedByQueue = 0; // receiver messages the queue could not hold
    Delivery deliveries[kMaxDeliveries];

private:
    alignas(8) unsigned char lastABytes[512] = {};

    void record(uint32_t receiver, const Message* m)
    {
        if (deliveryCount == kMaxDeliveries)
            return;
        Delivery& d = deliveries[deliveryCount++];
        std::memset(&d, 0, sizeof d);
        d.receiver = receiver;
        d.frame = frame;
        d.timestamp = m->timestamp;
        d.atomCount = m->atomCount;
        d.byteSize = m->byteSize;
        d.firstType = m->atomCount > 0 ? m->atoms()[0].type : 0xFFu;
        if (m->isFloat(0))
            d.firstFloat = m->floatAt(0);
        if (m->isFloat(1))
            d.secondFloat = m->floatAt(1);
        for (int i = 0; i < m->atomCount; ++i) {
            if (m->isSymbol(i)) {
                std::strncpy(d.text, m->symbolAt(i), sizeof d.text - 1);
                break;
            }
        }
    }

    static void receiveA(PatchContext* context, int, const Message* m)
    {
        TestPatch* self = static_cast<TestPatch*>(context);
        self->record(kReceiverA, m);
        if (m->byteSize <= sizeof self->lastABytes)
            copyMessageTo(m, self->lastABytes);
        if (self->onA != nullptr)
            self->onA(self, m);
    }
    static void receiveB(PatchContext* context, int, const Message* m)
    {
        static_cast<TestPatch*>(context)->record(kReceiverB, m);
    }
};
