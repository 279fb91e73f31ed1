// A thousand instance lifecycles through the descriptor: instantiate,
// connect, activate, run, rebuild at a new sample rate through the options
// interface (and refuse unusable ones), deactivate, clean up.  Nothing may
// leak (LeakSanitizer checks the sanitizer build at the end of the test) and
// the heap and resident memory must stay flat after warm-up (checked in the
// plain build, where the allocator's own statistics are available).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <vector>

#include "EchoHost.h"

#if defined(__SANITIZE_ADDRESS__)
#define RELIABILITY_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RELIABILITY_LSAN 1
#endif
#endif
#ifdef RELIABILITY_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

struct Footprint {
    size_t heapInUse; // bytes the allocator has handed out and not got back
    size_t resident; // resident set, bytes
};

Footprint footprint()
{
    const struct mallinfo2 info = mallinfo2();
    long pages = 0, residentPages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &residentPages) != 2)
            residentPages = 0;
        std::fclose(statm);
    }
    return { info.uordblks + info.hblkhd, static_cast<size_t>(residentPages) * 4096u };
}

// One lifecycle; the rates cycle so that every rebuild really changes the rate.
void lifecycle(Lv2Host& host, int cycle)
{
    static const double kRates[] = { 44100.0, 48000.0, 96000.0, 22050.0 };
    const double rate = kRates[cycle % 4];
    const LV2_Descriptor* d = host.descriptor();

    echohost::Echo echo(host, rate, 256);
    ASSERT_TRUE(echo.ok()) << "cycle " << cycle;
    for (size_t i = 0; i < 256; ++i)
        echo.instance.inL[i] = echo.instance.inR[i] = std::sin(0.05 * (i + cycle));
    d->activate(echo.instance.handle);
    for (int b = 0; b < 4; ++b)
        echo.run(256);

    ASSERT_EQ(host.setSampleRate(echo.instance.handle, static_cast<float>(kRates[(cycle + 1) % 4])), 0u);
    if (cycle % 10 == 0) {
        host.setSampleRate(echo.instance.handle, 1e12f); // refused: the patch stays
        host.setSampleRate(echo.instance.handle, NAN);
    }
    for (int b = 0; b < 2; ++b)
        echo.run(256);
    for (float v : echo.instance.outL)
        ASSERT_TRUE(std::isfinite(v)) << "cycle " << cycle;
    d->deactivate(echo.instance.handle);
    // ~Echo cleans up.
}

TEST(Lifecycle, AThousandCyclesLeakNothingAndStayFlat)
{
    Lv2Host host(REELMIRAGE_MODULE);
    ASSERT_NE(host.descriptor(), nullptr) << host.loadError();

    constexpr int kWarmUp = 100;
    constexpr int kCycles = 1000;
    Footprint warm {};
    {
        // Refused rates write a diagnostics line each; keep them out of the log.
        echohost::StderrCapture quiet;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle == kWarmUp)
                warm = footprint();
            lifecycle(host, cycle);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
#ifdef RELIABILITY_LSAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (reported above)";
#endif
#ifndef REELMIRAGE_SANITIZED
    const Footprint end = footprint();
    const long heapGrowth = static_cast<long>(end.heapInUse) - static_cast<long>(warm.heapInUse);
    const long residentGrowth = static_cast<long>(end.resident) - static_cast<long>(warm.resident);
    std::printf("after %d cycles: heap in use %+ld bytes, resident %+ld KiB since cycle %d\n", kCycles,
        heapGrowth, residentGrowth / 1024, kWarmUp);
    EXPECT_LT(heapGrowth, 16 * 1024) << "the heap grew over " << kCycles - kWarmUp << " cycles";
    EXPECT_LT(residentGrowth, 4 * 1024 * 1024)
        << "resident memory grew over " << kCycles - kWarmUp << " cycles";
#endif
}

} // namespace
