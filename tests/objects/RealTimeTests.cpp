// The message operations and kernels the audio thread runs make no heap call,
// take no lock and make no system call.
#include "ObjectTestSupport.h"
#include "RtGuard.h"
#include "objects/BinaryOperator.h"
#include "objects/ConditionRouter.h"
#include "objects/EnvelopeFollower.h"
#include "objects/Expression.h"
#include "objects/Filters.h"
#include "objects/LineRamp.h"
#include "objects/ListObjects.h"
#include "objects/MessageDelay.h"
#include "objects/Oscillators.h"
#include "objects/SignalOps.h"
#include "objects/SystemQuery.h"
#include "objects/TableObjects.h"
#include "objects/TypeCast.h"
#include "objects/UnaryOperator.h"
#include "objects/Variable.h"

namespace {

// Counts the emissions from both senders below. The heap test resets it after its warm-up run, so
// only the measured frames add to it.
int gEmitted = 0;
// Stands in for recordEmission, which grows a vector for each emission and would itself show up as
// heap calls.
void countEmission(PatchContext*, int, const Message*)
{
    ++gEmitted;
}

// The sender's parameters do not name the delay that calls it, so delaySender finds it here. The
// Workload constructor sets the pointer, so it refers to the Workload built last.
MessageDelay* gDelay = nullptr;
void delaySender(PatchContext*, int, const Message* copy)
{
    // The delay gets its message back by pointer, so the sender must not use the message after
    // this call.
    gDelay->releaseSlot(copy);
    ++gEmitted;
}

float product(const float* a)
{
    return a[0] * a[1];
}

// Every kind once, with its message operations, for `frames` frames.
struct Workload {
    // Declared first, so the context is built before the objects bound to it or its table and is
    // destroyed after them.
    TestContext context;
    BinaryOperator binary;
    Expression expression;
    ConditionRouter router;
    ListPack pack;
    ListSlice slice;
    Variable variable;
    MessageDelay delay;
    LineRamp ramp;
    BiquadFilter biquad;
    OnePole pole;
    UnitDelay unit;
    PhaseAccumulator oscillator;
    EnvelopeFollower follower;
    TableWriter writer;
    TableReader reader;
    // Summing the table reads into a member gives their results a use.
    float sink = 0.0f;

    // The frame callback captures this and gDelay points at a member, so a Workload must stay
    // where it was built: a copy would still drive the original.
    Workload()
    {
        binary.init(2.0f);
        expression.init(product);
        router.init(false);
        pack.init({ 0.0, 20.0 });
        slice.init(1, 1);
        variable.init(0.0f);
        delay.init(&context, 1.0f);
        ramp.init();
        biquad.init(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        pole.init();
        unit.init();
        oscillator.init(0.3f, 48000.0);
        follower.init(64, 32);
        writer.init(&context.table);
        reader.init(&context.table);
        gDelay = &delay;
        context.onFrame = [this](uint32_t t) { frame(t); };
    }
    ~Workload()
    {
        pack.destroy();
        follower.destroy();
    }

    // Message operations run on every 16th frame, while the signal kernels at the end run on every
    // frame. The messages are built on the stack from floats and string literals.
    void frame(uint32_t t)
    {
        PatchContext* c = &context;
        TestMessage list(t, { 1.5f, 2.5f, 3.5f });
        if (t % 16 == 0) {
            binary.onMessage(c, 0, list, countEmission, kOpPower);
            BinaryOperatorConst::onMessage(c, 0, list, countEmission, kOpModulo, 3.0f);
            UnaryOperator::onMessage(c, 0, list, countEmission, kOpRound);
            TypeCast::onMessage(c, 0, list, countEmission, kCastToSymbol);
            expression.onMessage(c, 0, list, countEmission);
            router.onMessage(c, 0, list, countEmission);
            pack.onMessage(c, 1, TestMessage::symbol(t, "abc"), countEmission);
            pack.onMessage(c, 0, list, countEmission);
            slice.onMessage(c, 0, list, countEmission);
            variable.onMessage(c, 0, TestMessage::symbol(t, "name"), countEmission);
            variable.onMessage(c, 0, TestMessage::bang(t), countEmission);
            SystemQuery::onMessage(c, 0, TestMessage::symbol(t, "samplerate"), countEmission);
            delay.onMessage(c, 0, list, delaySender);
            ramp.onMessage(c, 0, TestMessage(t, { 1.0f, 0.5f }));
            writer.onMessage(c, 1, TestMessage::bang(t));
        }
        // Remainder 40 is not a multiple of 16, so these commands fall between the message frames
        // above. They alternate: frame 40 flushes, frame 104 clears, frame 168 flushes again.
        if (t % 64 == 40)
            delay.onMessage(c, 0, TestMessage::symbol(t, t % 128 == 40 ? "flush" : "clear"), delaySender);
        const float x = cosineApprox(oscillator.process()) * ramp.process();
        const float y = pole.process(biquad.process(x), -0.5f) - unit.process(x);
        follower.process(c, y, countEmission);
        writer.process(sigMax(sigMin(y, 0.9f), -0.9f));
        // 3.7 floors to 3, the last of the four samples in "t".
        sink += reader.read(truncateToInt32(sigFloor(3.7f)));
    }
};

TEST(RealTime, MessageOperationsAndKernelsNeverCallTheHeap)
{
    Workload w;
    w.context.run(256); // also the sanitizer builds' run of every kind together
    if (!rtguard::available())
        GTEST_SKIP() << "allocator counting is not available under sanitizers";
    gEmitted = 0;
    // Created after construction and warm-up, so the allocations that set up the workload are not
    // counted.
    rtguard::HeapCallCounter counter;
    w.context.run(4096);
    EXPECT_EQ(counter.heapCalls(), 0);
    EXPECT_EQ(counter.lockCalls(), 0);
    // 4096 frames hold 256 message frames, so more than 3072 emissions are needed, over 12 for
    // each. Without this check, a workload that did nothing would also pass with zero heap calls.
    EXPECT_GT(gEmitted, 4096 / 16 * 12); // the workload really emitted
}

TEST(RealTime, MessageOperationsAndKernelsMakeNoSystemCall)
{
    if (!rtguard::available())
        GTEST_SKIP() << "seccomp runs are not available under sanitizers";
    Workload w;
    w.context.run(256);
    // Setup and warm-up stay outside the restricted run. The expectation is checked on the
    // returned result, because reporting a failure writes output and so needs system calls.
    const rtguard::ChildResult result = rtguard::runWithoutSystemCalls([&] { w.context.run(4096); });
    EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);
}

} // namespace
