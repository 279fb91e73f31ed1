// A thousand instance lifecycles through the descriptor: instantiate,
// connect, activate, run, rebuild at a new sample rate through the options
// interface (and refuse unusable ones), deactivate, clean up.  Nothing may
// leak (LeakSanitizer checks the sanitizer build at the end of the test) and
// the heap and resident memory must stay flat after warm-up (checked in the
// plain build, where the allocator's own statistics are available).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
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

// A host that switches the plug-in off and on again (or restarts its engine)
// expects a clean start: after deactivate and activate the echo must sound
// exactly like a new instance given the same control values, with nothing
// left of the audio that went through before.  The host may set the values
// before it deactivates or while the plug-in is off.
TEST(Lifecycle, ActivateAfterDeactivateStartsTheEchoAfresh)
{
    Lv2Host host(REELMIRAGE_MODULE);
    ASSERT_NE(host.descriptor(), nullptr) << host.loadError();
    const LV2_Descriptor* d = host.descriptor();
    using Settings = std::vector<std::pair<ParameterIndex, float>>;
    const Settings compressed
        = { { kParamFeedback, 0.9f }, { kParamFeedbackMode, 2.0f }, { kParamTapeheadMode, 7.0f },
              { kParamVarispeedEnable, 1.0f }, { kParamVarispeed, 0.2f }, { kParamDry, 0.0f } };
    const struct {
        const char* what;
        Settings controls; // over the defaults
        bool setWhileOff;
    } cases[] = {
        { "full feedback", { { kParamFeedback, 1.0f } }, false },
        { "full feedback, set while off", { { kParamFeedback, 1.0f } }, true },
        { "compressed feedback, preset 7, varispeed on", compressed, false },
        { "compressed feedback, preset 7, varispeed on, set while off", compressed, true },
        { "defaults", {}, false },
        { "defaults, set while off", {}, true },
    };
    constexpr double kRate = 48000.0;
    constexpr uint32_t kBlock = 256;
    std::vector<float> music(static_cast<size_t>(kRate));
    for (size_t i = 0; i < music.size(); ++i)
        music[i] = 0.6f * std::sin(0.02 * i) * std::sin(0.0007 * i);
    std::vector<float> after(static_cast<size_t>(kRate * 2.0), 0.0f);
    for (size_t i = 0; i < 2400; ++i)
        after[i] = (i % 7) / 7.0f - 0.4f;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        echohost::Echo restarted(host, kRate, kBlock);
        echohost::Echo fresh(host, kRate, kBlock);
        ASSERT_TRUE(restarted.ok() && fresh.ok());
        const auto setControls = [&c](echohost::Echo& echo) {
            const auto defaults = hostkit::defaultControls();
            std::copy(defaults.begin(), defaults.end(), echo.instance.controls.begin());
            for (const auto& setting : c.controls)
                echo.control(setting.first) = setting.second;
        };
        setControls(fresh);

        // The restarted one first plays music at other settings.
        restarted.control(kParamFeedback) = 0.95f;
        restarted.control(kParamTapeheadMode) = 3.0f;
        d->activate(restarted.instance.handle);
        restarted.render(music, kBlock, nullptr);
        if (!c.setWhileOff) {
            setControls(restarted);
            restarted.render(music, kBlock, nullptr);
        }
        d->deactivate(restarted.instance.handle);
        if (c.setWhileOff)
            setControls(restarted);
        d->activate(restarted.instance.handle);
        d->activate(fresh.instance.handle);

        std::vector<float> fromRestarted, fromFresh;
        restarted.render(after, kBlock, &fromRestarted);
        fresh.render(after, kBlock, &fromFresh);
        ASSERT_EQ(fromRestarted.size(), fromFresh.size());
        size_t differing = 0;
        for (size_t i = 0; i < fromFresh.size(); ++i)
            differing += std::memcmp(&fromRestarted[i], &fromFresh[i], sizeof(float)) != 0;
        EXPECT_EQ(differing, 0u) << "samples that differ from a new instance's";
    }
}
