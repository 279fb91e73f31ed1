// The block procedure and posting never call the heap, take a lock or make a
// system call, the first block after creation included.
#include "PatchTestSupport.h"
#include "RtGuard.h"

using namespace patchtest;

namespace {

// Blocks of every layout with parameter changes between them, starting with
// the very first block of the patch.
void exercise(Patch_Reelmirage* p, int blocks)
{
    static float in[2 * 512], out[2 * 512];
    for (int i = 0; i < 2 * 512; ++i)
        in[i] = (i % 17) * 0.05f - 0.4f;
    const float* ins[2] = { in, in + 512 };
    float* outs[2] = { out, out + 512 };
    const char* names[] = { "tapehead_mode", "fdbck_mode", "varispeed", "varispeed_enable", "wnf", "mq" };
    for (int b = 0; b < blocks; ++b) {
        switch (b % 3) {
        case 0:
            p->processBlock(ins, outs, 256);
            break;
        case 1:
            p->processBlockContiguous(in, out, 300);
            break;
        default:
            p->processBlockInterleaved(in, out, 512);
            break;
        }
        post(p, names[b % 6], static_cast<float>(b % 3));
        post(p, "varispeed", (b % 10) * 0.1f);
    }
}

} // namespace

TEST(PatchRealTime, NoHeapOrLockCallFromTheFirstBlockOn)
{
    if (!rtguard::available())
        GTEST_SKIP() << "allocator interposition is not available under sanitizers";
    for (double rate : { 44100.0, 48000.0, 96000.0 }) {
        PatchPtr p = makePatch(rate);
        ASSERT_TRUE(p);
        postDefaults(p.get());
        rtguard::HeapCallCounter counter;
        exercise(p.get(), 600); // about 2.4 s: many table wraps and speed glides
        EXPECT_EQ(counter.heapCalls(), 0) << rate;
        EXPECT_EQ(counter.lockCalls(), 0) << rate;
    }
}

TEST(PatchRealTime, FirstBlocksMakeNoSystemCall)
{
    if (!rtguard::available())
        GTEST_SKIP() << "seccomp runs are not available under sanitizers";
    PatchPtr p = makePatch();
    postDefaults(p.get());
    const rtguard::ChildResult result = rtguard::runWithoutSystemCalls([&] { exercise(p.get(), 60); });
    EXPECT_EQ(result, rtguard::ChildResult::Clean) << rtguard::toString(result);
}
