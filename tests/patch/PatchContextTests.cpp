// Identity, parameters, receivers, tables, factory and block framing.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "PatchTestSupport.h"
#include "RtGuard.h"

using namespace patchtest;

namespace {

// Tables and receivers are both addressed by hashSymbol() of a name, but they are looked up
// separately: a table's hash finds nothing among the receivers.
const uint32_t kTapeHash = hashSymbol("del-1001-delayA");
const uint32_t kLeftChorusHash = hashSymbol("del-1001-delayC");
const uint32_t kRightChorusHash = hashSymbol("del-1001-delayD");

} // namespace

TEST(PatchIdentity, NameChannelsAndParameterInfo)
{
    PatchPtr p = makePatch();
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->patchName(), "Reelmirage");
    EXPECT_EQ(p->inputChannelCount(), 2);
    EXPECT_EQ(p->outputChannelCount(), 2);

    ParameterInfo info {};
    // The return value is the parameter count, whatever the index or pointer: the bad indices and
    // the null pointer below get 7 as well.
    EXPECT_EQ(p->parameterInfo(4, &info), 7);
    EXPECT_STREQ(info.name, "tapehead_mode");
    EXPECT_EQ(info.hash, 0xc8d93a6du);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.minimum, 0.0f);
    EXPECT_EQ(info.maximum, 14.0f);
    EXPECT_EQ(info.defaultValue, 1.0f);

    for (int bad : { 7, 9, -1 }) {
        // Every field starts out non-zero, so one that the call leaves untouched shows up. Three
        // leftover ones, for example, would make the sum below 3.
        info = { "x", 1, 1, 1, 1, 1 };
        EXPECT_EQ(p->parameterInfo(bad, &info), 7);
        EXPECT_STREQ(info.name, "invalid parameter index");
        EXPECT_EQ(info.hash, 0u);
        EXPECT_EQ(info.minimum + info.maximum + info.defaultValue, 0.0f);
    }
    // A caller that only wants the count may pass no struct.
    EXPECT_EQ(p->parameterInfo(0, nullptr), 7);

    // Every parameter is named after the receiver that takes it.
    for (int i = 0; i < 7; ++i) {
        p->parameterInfo(i, &info);
        EXPECT_EQ(info.hash, hashSymbol(info.name)) << info.name;
    }
}

TEST(PatchReceivers, KnownHashesAreScheduledOthersDropped)
{
    PatchPtr p = makePatch();
    run(p.get(), 64); // start-up done; its timers are pending
    Patch_ReelmirageProbe probe(p.get());
    // Start-up leaves timers in the queue, so the checks compare against this baseline and not
    // against zero.
    const int pending = probe.scheduledCount();

    MessageBuffer<1> m;
    // The stamp lies 1000 frames ahead and no block runs after it, so whatever is accepted stays
    // in the queue and can be counted.
    initFloatMessage(m.get(), p->blockStartTime() + 1000, 1.0f);
    for (uint32_t dropped : { kBlockBangHash, hashSymbol("nonexistent"), kTapeHash, 0u })
        p->deliverToReceiver(dropped, m.get());
    EXPECT_EQ(probe.scheduledCount(), pending);

    for (const ReceiverName& r : kReceivers) {
        // Some table entries carry only a hash. Their spelling cannot be checked, but they must
        // still accept a message.
        if (r.name != nullptr) {
            EXPECT_EQ(r.hash, hashSymbol(r.name)) << r.name;
        }
        p->deliverToReceiver(r.hash, m.get());
    }
    // Each receiver adds exactly one entry; a hash that matched two handlers or none would shift
    // the total.
    EXPECT_EQ(probe.scheduledCount(), pending + kReceiverCount);
}

TEST(PatchReceivers, EachHashReachesItsOwnHandler)
{
    PatchPtr p = makePatch();
    run(p.get(), 64);
    Patch_ReelmirageProbe probe(p.get());

    // A stamp per receiver, far beyond anything the start-up has pending.
    const uint32_t base = p->blockStartTime() + 1000000;
    MessageBuffer<1> m;
    for (int r = 0; r < kReceiverCount; ++r) {
        // The one buffer is restamped for each receiver, so the lookups below succeed only if the
        // queue keeps its own copy of the message. Entries that pointed at this buffer would all
        // show the last stamp.
        initFloatMessage(m.get(), base + static_cast<uint32_t>(r), 1.0f);
        p->deliverToReceiver(kReceivers[r].hash, m.get());
    }
    for (int r = 0; r < kReceiverCount; ++r)
        EXPECT_EQ(probe.senderStamped(base + static_cast<uint32_t>(r)), probe.handlerOf(r))
            << "receiver " << r;
}

TEST(PatchTables, FoundByNameHash)
{
    PatchPtr p = makePatch();
    // The null check has to come first: a single missing table would still satisfy the inequality
    // on the next line.
    ASSERT_NE(p->findTable(kLeftChorusHash), nullptr);
    EXPECT_NE(p->findTable(kLeftChorusHash), p->findTable(kRightChorusHash));
    EXPECT_NE(p->findTable(kTapeHash), nullptr);
    EXPECT_EQ(p->findTable(hashSymbol("dry")), nullptr);
    EXPECT_EQ(p->tableLength(hashSymbol("dry")), 0);
    EXPECT_FALSE(p->resizeTable(hashSymbol("dry"), 10));
}

TEST(PatchTables, SizedFromTheSampleRateByTheFirstBlock)
{
    struct Case {
        double rate;
        int tape, left, right;
    };
    // The lengths are 5 s, 30 ms and 40 ms at the given rate, with fractions rounded up: at 22050
    // Hz, 30 ms is 661.5 samples and gives 662.
    for (const Case& c : { Case { 48000, 240000, 1440, 1920 }, Case { 44100, 220500, 1323, 1764 },
             Case { 22050, 110250, 662, 882 }, Case { 96000, 480000, 2880, 3840 } }) {
        SCOPED_TRACE(c.rate);
        PatchPtr p = makePatch(c.rate);
        ASSERT_TRUE(p);
        for (uint32_t h : { kTapeHash, kLeftChorusHash, kRightChorusHash })
            EXPECT_EQ(p->tableLength(h), 256);
        // A single frame is enough, because start-up runs at the beginning of the first block,
        // whatever its size.
        run(p.get(), 1, 1);
        EXPECT_EQ(p->tableLength(kTapeHash), c.tape);
        EXPECT_EQ(p->tableLength(kLeftChorusHash), c.left);
        EXPECT_EQ(p->tableLength(kRightChorusHash), c.right);
    }
}

TEST(PatchTables, DelayReadScalesAfterStartup)
{
    PatchPtr p = makePatch(48000);
    run(p.get(), 1, 1);
    Patch_ReelmirageProbe probe(p.get());
    // The read heads hold their own float copies of the table length, so these must follow the
    // resize or a head would wrap at the wrong place. The longest delay stays one sample short of
    // the length: 240000 - 1 = 239999.
    for (int head = 1; head <= 6; ++head) {
        const auto s = probe.headScales(head);
        EXPECT_EQ(s.wrapLength, 240000.0f);
        EXPECT_EQ(s.maximumDelay, 239999.0f);
        EXPECT_EQ(s.samplesPerMs, 48.0f);
    }
    EXPECT_EQ(probe.chorusScales(0).wrapLength, 1440.0f);
    EXPECT_EQ(probe.chorusScales(0).maximumDelay, 1439.0f);
    EXPECT_EQ(probe.chorusScales(1).wrapLength, 1920.0f);
    EXPECT_EQ(probe.chorusScales(1).samplesPerMs, 48.0f);
}

TEST(PatchTables, TapeWrapsEveryLengthAndMirrorsItsFirstSample)
{
    // 8 kHz: a 40000-sample tape.  A Nyquist-rate input passes every filter
    // of the record path, so each recorded sample is non-zero.
    PatchPtr p = makePatch(8000);
    // The pointer is taken before the first block resizes the tape, so the test relies on the
    // Table object staying where it is. The buffer is read through it afresh at every check.
    const Table* tape = p->findTable(kTapeHash);
    const size_t n = 40000;
    // The tape takes n frames to fill, one more to wrap and another to update the mirror.
    Stereo in(n + 2);
    for (size_t i = 0; i < in.size(); ++i)
        in.left[i] = in.right[i] = (i % 2 != 0) ? 0.5f : -0.5f;

    // Renders count frames starting at from, so that the three calls together form one continuous
    // signal and the state can be inspected between them.
    auto frames = [&](size_t from, size_t count) {
        Stereo part(count);
        std::copy_n(in.left.begin() + static_cast<long>(from), count, part.left.begin());
        std::copy_n(in.right.begin() + static_cast<long>(from), count, part.right.begin());
        render(p.get(), part, 500);
    };

    frames(0, n);
    ASSERT_EQ(tape->size, n);
    EXPECT_EQ(tape->head, n);
    EXPECT_EQ(tape->buffer[0], 0.0f); // the first frame records the empty bus
    EXPECT_NE(tape->buffer[1], 0.0f);

    frames(n, 1); // the wrap restarts the writer before frame n
    EXPECT_EQ(tape->head, 1u);
    EXPECT_NE(tape->buffer[0], 0.0f);
    EXPECT_EQ(tape->buffer[n], 0.0f); // the mirror follows one sample later

    // Frame n + 1 goes to index 1, and in the same step the new buffer[0] is copied to index n,
    // one past the loop.
    frames(n + 1, 1);
    EXPECT_EQ(tape->head, 2u);
    EXPECT_EQ(tape->buffer[n], tape->buffer[0]);
}

TEST(PatchFactory, RefusesSampleRatesItCannotRun)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 3.4 MHz is just too high: five seconds are 17,000,000 samples, above 2^24 = 16,777,216,
    // where a float can no longer represent every whole number. 3.3 MHz needs 16,500,000 and is
    // accepted in the next test.
    for (double rate : { 0.0, -1.0, -48000.0, std::nan(""), inf, -inf, 1e12, 3.4e6, 1e-300 }) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(Patch_Reelmirage::acceptsSampleRate(rate));
        EXPECT_EQ(createPatch(10, 7, 2, rate), nullptr);
    }
    // createPatch() can return null, so destroyPatch() has to take it. PatchPtr skips its deleter
    // for null, which leaves this direct call to cover the case.
    destroyPatch(nullptr);
}

TEST(PatchFactory, ExtremeButUsableRatesRun)
{
    // 1 Hz gives one-sample chorus tables; 3.3 MHz a tape just below 2^24
    // samples.  Both must run without reading outside their tables.
    for (double rate : { 1.0, 3.3e6 }) {
        SCOPED_TRACE(rate);
        PatchPtr p = makePatch(rate);
        ASSERT_TRUE(p);
        postDefaults(p.get());
        // At 1 Hz the tape has five samples, so 4000 frames wrap it hundreds of times.
        Stereo in(4000, 0.5f, -0.25f);
        in.left[0] = 1.0f;
        const Stereo out = render(p.get(), in, 128);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    }
    PatchPtr slow = makePatch(1.0);
    run(slow.get(), 1, 1);
    // 30 ms at 1 Hz is 0.03 samples, rounded up to 1; a length of zero would leave nothing to read
    // or write.
    EXPECT_EQ(slow->tableLength(kLeftChorusHash), 1);
    EXPECT_EQ(slow->tableLength(kTapeHash), 5);
}

TEST(PatchFactory, ContextAllocationFailureGivesNull)
{
    // An input ring of 1 TiB cannot even be counted; an arena that large
    // cannot be allocated (a sanitizer runtime aborts on such a request
    // instead of failing it).
    EXPECT_EQ(createPatch(10, 1 << 30, 2, 48000), nullptr);
    if (rtguard::available()) {
        EXPECT_EQ(createPatch(1 << 30, 7, 2, 48000), nullptr);
    }
}

TEST(PatchFactory, TapeAllocationFailureGivesNull)
{
    if (!rtguard::available())
        GTEST_SKIP() << "address-space limits do not work under a sanitizer runtime";
    // In a child limited to its current address space plus 32 MiB, the 60 MB
    // tape of a 3 MHz patch cannot be reserved, while a 48 kHz patch fits.
    fflush(nullptr);
    // The limit is set in a child because it applies to the whole process, and a lowered hard
    // limit cannot normally be raised again. Flushing beforehand keeps buffered output from being
    // printed twice.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // Test failures recorded in the child would never reach the parent, so it reports through its
    // exit status, with 3 for a failed setup. _exit() skips the exit handlers and buffers
    // inherited from the test runner.
    if (pid == 0) {
        long pages = 0;
        // The first field of statm is the total virtual size in pages, the quantity RLIMIT_AS
        // restricts, though that limit is given in bytes.
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1)
            _exit(3);
        std::fclose(statm);
        const rlim_t limit
            = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
        const rlimit rl { limit, limit };
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(3);
        // 3 MHz needs 15,000,000 floats, or 60 MB. The tape's memory is claimed at creation,
        // although its length reads 256 until the first block, so the shortage shows up here and
        // not during processing.
        if (createPatch(10, 7, 2, 3e6) != nullptr)
            _exit(1);
        // The 48 kHz tape takes under 1 MB. Its success shows that the limit alone does not make
        // every creation fail, and that the failed attempt gave its memory back or left enough.
        Patch_Reelmirage* small = createPatch(10, 7, 2, 48000);
        if (small == nullptr)
            _exit(2);
        destroyPatch(small);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status below is only meaningful if the child ended normally and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status)) << "child died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the 3 MHz patch was created; 2: the 48 kHz one was not";
}

TEST(PatchBlocks, EmptyBlockAdvancesNothing)
{
    PatchPtr p = makePatch();
    float dummy[2] = {};
    const float* in[2] = { dummy, dummy };
    float* out[2] = { dummy, dummy };
    // The frame count is returned as given, even when negative, and neither start-up nor the clock
    // moves.
    EXPECT_EQ(p->processBlock(in, out, 0), 0);
    EXPECT_EQ(p->processBlock(in, out, -5), -5);
    EXPECT_EQ(p->processBlockInterleaved(dummy, dummy, 0), 0);
    EXPECT_EQ(p->blockStartTime(), 0u);
    EXPECT_EQ(p->tableLength(kTapeHash), 256); // start-up has not run yet
    run(p.get(), 10);
    EXPECT_EQ(p->blockStartTime(), 10u);
}

TEST(PatchBlocks, ContiguousAndInterleavedMatchSeparateChannels)
{
    // Three twins fed the same distinct left and right signals, one per layout.
    PatchPtr a = makePatch(), b = makePatch(), c = makePatch();
    for (Patch_Reelmirage* p : { a.get(), b.get(), c.get() }) {
        postDefaults(p);
        // Posted after the defaults so that none of them can replace it.
        post(p, "fdbck_mode", 1); // chorus on, so left and right differ
    }
    const int n = 1500; // several interleaving chunks
    Stereo in(n);
    for (int i = 0; i < n; ++i) {
        in.left[static_cast<size_t>(i)] = std::sin(0.05f * static_cast<float>(i));
        in.right[static_cast<size_t>(i)] = (i % 7) * 0.1f - 0.3f;
    }
    // The reference runs as one block of 1500 frames, the same framing the other two calls get.
    const Stereo expected = render(a.get(), in, n);

    std::vector<float> contiguous(2 * n), contiguousOut(2 * n), interleaved(2 * n), interleavedOut(2 * n);
    for (int i = 0; i < n; ++i) {
        contiguous[static_cast<size_t>(i)] = in.left[static_cast<size_t>(i)];
        contiguous[static_cast<size_t>(n + i)] = in.right[static_cast<size_t>(i)];
        interleaved[static_cast<size_t>(2 * i)] = in.left[static_cast<size_t>(i)];
        interleaved[static_cast<size_t>(2 * i + 1)] = in.right[static_cast<size_t>(i)];
    }
    EXPECT_EQ(b->processBlockContiguous(contiguous.data(), contiguousOut.data(), n), n);
    EXPECT_EQ(c->processBlockInterleaved(interleaved.data(), interleavedOut.data(), n), n);

    int leftRightDiffer = 0;
    for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        // Comparing bits is stricter than comparing floats: it also tells -0.0 from 0.0.
        ASSERT_EQ(bitsOf(contiguousOut[k]), bitsOf(expected.left[k])) << i;
        ASSERT_EQ(bitsOf(contiguousOut[static_cast<size_t>(n) + k]), bitsOf(expected.right[k])) << i;
        ASSERT_EQ(bitsOf(interleavedOut[2 * k]), bitsOf(expected.left[k])) << i;
        ASSERT_EQ(bitsOf(interleavedOut[2 * k + 1]), bitsOf(expected.right[k])) << i;
        leftRightDiffer += expected.left[k] != expected.right[k];
    }
    // If both outputs were nearly equal, swapped channels would pass the comparisons above
    // unnoticed.
    EXPECT_GT(leftRightDiffer, n / 2);
}

TEST(PatchBlocks, InPlaceProcessingEqualsSeparateBuffers)
{
    PatchPtr a = makePatch(), b = makePatch();
    postDefaults(a.get());
    postDefaults(b.get());
    const int n = 300;
    Stereo in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        in.left[static_cast<size_t>(i)] = in.right[static_cast<size_t>(i)]
            = std::cos(0.3f * static_cast<float>(i));
    const Stereo expected = render(a.get(), in, n);
    // The copy is overwritten by the output, while the twin has already rendered from the
    // untouched input.
    Stereo buffers = in;
    float* io[2] = { buffers.left.data(), buffers.right.data() };
    // Input and output share memory here, so each input sample must be read before the output
    // replaces it.
    b->processBlock(io, io, n);
    EXPECT_EQ(buffers.left, expected.left);
    EXPECT_EQ(buffers.right, expected.right);
}
