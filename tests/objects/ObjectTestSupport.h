// Test fixture for the object library: a small concrete patch context that
// runs frames with the runtime's block loop, two tables ("t" of 4 samples,
// "u" of 8), and an outlet that records what objects emit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Message.h"
#include "runtime/PatchContext.h"
#include "runtime/Table.h"

class TestContext : public PatchContext {
public:
    explicit TestContext(double rate = 48000.0)
        : PatchContext(4, 1, 0, rate)
    {
        table.create(4);
        other.create(8);
    }
    ~TestContext() override
    {
        table.destroy();
        other.destroy();
    }

    const char* patchName() override { return "objects-test"; }
    int inputChannelCount() override { return 3; }
    int outputChannelCount() override { return 4; }

    // Runs n frames: due messages first, then onFrame (if set) with the
    // frame's sample time.
    int processBlock(const float* const*, float* const*, int n) override
    {
        drainInputRing();
        for (int i = 0; i < n; ++i) {
            frameTime = currentBlockStart() + static_cast<uint32_t>(i);
            deliverDueMessages(frameTime);
            if (onFrame)
                onFrame(frameTime);
        }
        finishBlock(n);
        return n > 0 ? n : 0;
    }
    int processBlockContiguous(const float*, float*, int) override { return 0; }
    int processBlockInterleaved(const float*, float*, int) override { return 0; }
    int parameterInfo(int, ParameterInfo*) override { return 0; }
    Table* findTable(uint32_t hash) override
    {
        if (hash == hashSymbol("t"))
            return &table;
        if (hash == hashSymbol("u"))
            return &other;
        return nullptr;
    }
    void deliverToReceiver(uint32_t, const Message*) override { }

    // Runs frames in blocks of blockSize.
    void run(int frames, int blockSize = 64)
    {
        while (frames > 0) {
            const int n = frames < blockSize ? frames : blockSize;
            processBlock(nullptr, nullptr, n);
            frames -= n;
        }
    }

    size_t queueLength() const
    {
        size_t n = 0;
        for (const ScheduledEntry* e = queue.head; e != nullptr; e = e->next)
            ++n;
        return n;
    }

    Table table;
    Table other;
    uint32_t frameTime = 0; // sample time of the frame being run
    std::function<void(uint32_t)> onFrame;
};

// ---- recorded emissions

struct RecordedAtom {
    uint32_t type;
    float f;
    uint32_t h;
    const char* pointer; // Symbol: the text pointer as emitted
    std::string text;
};

struct Emission {
    int outlet;
    uint32_t timestamp;
    uint16_t byteSize;
    const Message* message; // the pointer handed to the outlet (valid only during the call)
    uint32_t frameTime; // the fixture's frame time at the call
    std::vector<RecordedAtom> atoms;

    float floatAt(size_t i) const { return atoms.at(i).f; }
    bool isSingleFloat(float v) const
    {
        return atoms.size() == 1 && atoms[0].type == Float && std::memcmp(&atoms[0].f, &v, 4) == 0;
    }
};

inline std::vector<Emission>& recorded()
{
    static std::vector<Emission> emissions;
    return emissions;
}

inline void recordEmission(PatchContext* context, int outlet, const Message* m)
{
    Emission e { outlet, m->timestamp, m->byteSize, m, 0, {} };
    if (auto* test = dynamic_cast<TestContext*>(context))
        e.frameTime = test->frameTime;
    for (int i = 0; i < m->atomCount; ++i) {
        const Atom& a = m->atoms()[i];
        RecordedAtom r { a.type, 0.0f, 0, nullptr, {} };
        if (a.type == Float)
            r.f = a.payload.f;
        else if (a.type == Hash)
            r.h = a.payload.h;
        else if (a.type == Symbol) {
            r.pointer = a.payload.s;
            r.text = a.payload.s;
        }
        e.atoms.push_back(r);
    }
    recorded().push_back(e);
}

// Builds messages on the test's stack: floats, and symbols from the list.
struct TestMessage {
    MessageBuffer<32> storage;

    TestMessage(uint32_t timestamp, std::initializer_list<float> floats)
    {
        initMessage(get(), static_cast<uint16_t>(floats.size()), timestamp);
        int i = 0;
        for (float f : floats)
            setFloatAtom(get(), i++, f);
    }
    static TestMessage bang(uint32_t timestamp)
    {
        TestMessage m(timestamp, {});
        initBangMessage(m.get(), timestamp);
        return m;
    }
    static TestMessage symbol(uint32_t timestamp, const char* text)
    {
        TestMessage m(timestamp, {});
        initSymbolMessage(m.get(), timestamp, text);
        return m;
    }
    static TestMessage hash(uint32_t timestamp, const char* text)
    {
        TestMessage m(timestamp, {});
        initHashMessage(m.get(), timestamp, hashSymbol(text));
        return m;
    }
    Message* get() { return storage.get(); }
    operator const Message*() { return storage.get(); }
};

// Keeps the compiler from folding a library call in an expected value: it
// folds correctly rounded, while the library the code calls may round
// differently.
inline float opaque(float x)
{
    volatile float v = x;
    return v;
}

// Bit-exact float comparison; NaN equals NaN.
inline bool sameFloat(float a, float b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override { recorded().clear(); }
    void TearDown() override { recorded().clear(); }

    std::vector<Emission>& out() { return recorded(); }
};
