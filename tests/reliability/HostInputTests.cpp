// What a host may send that the echo must survive: any sample rate, at
// instantiation or through the options interface, and any transport tempo.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "EchoHost.h"

namespace {

using echohost::Echo;
using echohost::StderrCapture;
using echohost::TransportWriter;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class HostInput : public ::testing::Test {
protected:
    Lv2Host host { REELMIRAGE_MODULE };
};

// ---- sample rates

// Where the energy of x peaks within ms +- 10 ms, in ms.
double peakMs(const std::vector<float>& x, double rate, double ms)
{
    const size_t from = static_cast<size_t>((ms - 10.0) * rate / 1000.0);
    const size_t to = std::min(x.size(), static_cast<size_t>((ms + 10.0) * rate / 1000.0));
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best * 1000.0 / rate;
}

// Tape preset 1 at speed 1: heads 1, 4 and 5 at 122, 428 and 603 ms.  The
// wow (0.2 ms deep) and the filters shift each peak by a fraction of a
// millisecond, the same fraction at every rate.
TEST_F(HostInput, EchoesComeAtTheSameTimesInMsFrom8To384kHz)
{
    const struct {
        double rate;
        uint32_t block;
    } cases[] = {
        { 8000, 1 },
        { 8000, 4096 },
        { 11025, 333 },
        { 16000, 4096 },
        { 22050, 1001 },
        { 32000, 1 },
        { 44100, 4096 },
        { 48000, 1 },
        { 48000, 777 },
        { 88200, 4096 },
        { 96000, 333 },
        { 176400, 1001 },
        { 192000, 4096 },
        { 352800, 1 },
        { 384000, 4096 },
        { 384000, 1 },
        { 384000, 1023 },
    };
    const double tapsMs[] = { 122.0, 428.0, 603.0 };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
        Echo echo(host, c.rate, c.block);
        ASSERT_TRUE(echo.ok());
        echo.control(kParamDry) = 0.0f;
        echo.control(kParamFeedback) = 0.0f;

        // The heads glide to their delays for up to 1.8 s; then one impulse.
        std::vector<float> input(static_cast<size_t>(c.rate * 3.3), 0.0f);
        const size_t impulse = static_cast<size_t>(c.rate * 2.5) / c.block * c.block;
        input[impulse] = 1.0f;
        std::vector<float> left;
        echo.render(input, c.block, &left);
        const std::vector<float> echoes(left.begin() + impulse, left.end());

        for (const double ms : tapsMs)
            EXPECT_NEAR(peakMs(echoes, c.rate, ms), ms, 0.3 + 1500.0 / c.rate)
                << "the tap at " << ms << " ms";
    }
}

TEST_F(HostInput, UnusableRatesAreRefusedAtInstantiation)
{
    // 3.4 MHz and up: the 5-second tape would outgrow exact float indexing.
    // Below 1 Hz: a denormal rate reads as 0 inside run, where the start-up
    // sizes the tables (4e-39 Hz once hung the first block).
    for (const double rate :
        { 0.0, -0.0, -48000.0, kNaN, kInf, -kInf, 3.4e6, 1e12, DBL_MAX, 1e-320, 4.0e-39, 0.5 }) {
        StderrCapture diagnostics;
        const LV2_Handle handle = host.instantiate(rate, 256);
        EXPECT_EQ(handle, nullptr) << "an instance at " << rate << " Hz";
        if (handle != nullptr)
            host.descriptor()->cleanup(handle);
        EXPECT_NE(diagnostics.text().find("[wpk] "), std::string::npos) << "no message for " << rate << " Hz";
    }
}

// A refused rate leaves the instance exactly as it was: the echo tail goes
// on, sample for sample, as in a twin that was never asked.
TEST_F(HostInput, UnusableRatesThroughTheOptionsAreIgnored)
{
    const float rates[]
        = { 0.0f, -1.0f, -44100.0f, NAN, INFINITY, -INFINITY, 3.4e6f, 1e12f, FLT_MAX, 4.0e-39f, 0.5f };
    for (const float rate : rates) {
        SCOPED_TRACE(testing::Message() << "options set to " << rate << " Hz");
        Echo asked(host, 48000.0, 256);
        Echo twin(host, 48000.0, 256);
        ASSERT_TRUE(asked.ok() && twin.ok());
        std::vector<float> burst(48000, 0.0f);
        for (size_t i = 0; i < 4800; ++i)
            burst[i] = (i % 11) / 11.0f - 0.5f;
        asked.render(burst, 256, nullptr);
        twin.render(burst, 256, nullptr);

        StderrCapture diagnostics;
        EXPECT_EQ(host.setSampleRate(asked.instance.handle, rate), uint32_t(LV2_OPTIONS_ERR_BAD_VALUE))
            << "a refused rate is not a success";
        EXPECT_NE(diagnostics.text().find("[wpk] "), std::string::npos) << "refused without a message";

        const std::vector<float> silence(24000, 0.0f);
        std::vector<float> fromAsked, fromTwin;
        asked.render(silence, 256, &fromAsked);
        twin.render(silence, 256, &fromTwin);
        ASSERT_EQ(fromAsked, fromTwin);
        double tail = 0.0;
        for (float v : fromAsked)
            tail += double(v) * v;
        EXPECT_GT(tail, 1e-5) << "the echo tail is gone";
    }
}

// ---- parameter ports

// A port that held NaN or infinity for one block must take the next finite
// value: the outputs are finite again once the glides it set have run out
// (the longest is 1.8 s).  An infinite dry or echo level makes the outputs
// non-finite while it lasts; NaN never reaches the plug-in (no difference
// from a NaN is at least FLT_EPSILON).  Every port is tried alone and all of
// them at once.
TEST_F(HostInput, ParameterPortsTakeFiniteValuesAgainAfterNaNOrInfinity)
{
    constexpr double kRate = 16000.0;
    constexpr uint32_t kBlock = 256;
    std::vector<float> noise(static_cast<size_t>(kRate * 0.25));
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.3 * i) * 0.8f;

    for (const float bad : { NAN, INFINITY, -INFINITY }) {
        for (int port = 0; port <= int(echohost::kControlCount); ++port) {
            const bool all = port == int(echohost::kControlCount);
            SCOPED_TRACE(testing::Message()
                << bad << " on " << (all ? std::string("every port") : "port " + std::to_string(port)));
            Echo echo(host, kRate, kBlock);
            ASSERT_TRUE(echo.ok());
            echo.render(noise, kBlock, nullptr);
            for (int c = 0; c < int(echohost::kControlCount); ++c)
                if (all || c == port)
                    echo.instance.controls[c] = bad;
            echo.render(std::vector<float>(noise.begin(), noise.begin() + kBlock), kBlock, nullptr);
            const auto defaults = hostkit::defaultControls();
            std::copy(defaults.begin(), defaults.end(), echo.instance.controls.begin());

            std::vector<float> left;
            for (int k = 0; k < 10; ++k) // 2.5 s
                echo.render(noise, kBlock, &left);
            const size_t settled = static_cast<size_t>(kRate * 2.0);
            size_t nonFinite = 0;
            for (size_t i = settled; i < left.size(); ++i)
                nonFinite += !std::isfinite(left[i]);
            EXPECT_EQ(nonFinite, 0u) << "non-finite outputs 2 s after the port got finite values again";
        }
    }
}

// ---- transport

// The adapter turns the host tempo into MIDI clock ticks, 24 a beat.  A
// tempo of 1e38 or infinity (or a speed of 1e300 times a normal tempo)
// gives a tick interval of 0, or one too small to move the count: each
// block must still end.  The blocks run in a child process, so that a hang
// fails the test.
TEST_F(HostInput, ExtremeTemposDoNotHoldTheBlockUp)
{
    const struct {
        float beatsPerMinute;
        double speed;
    } cases[] = { { 3e38f, 1.0 }, { INFINITY, 1.0 }, { 1e30f, 1.0 }, { 120.0f, 1e300 }, { 120.0f, -1e300 },
        { 1e-30f, 1.0 }, { 1e-44f, 1.0 }, { 120.0f, 1e-300 } };
    for (const auto& c : cases) {
        Echo echo(host, 48000.0, 256);
        ASSERT_TRUE(echo.ok());
        childrun::SharedArray<int> blocks(1);
        const childrun::Outcome outcome = childrun::runInChild(20.0, [&] {
            for (int b = 0; b < 8; ++b) {
                echo.run(256, [&](TransportWriter& w) {
                    if (b % 4 == 0)
                        w.playing(c.beatsPerMinute, c.speed);
                });
                blocks[0] = b + 1;
            }
        });
        EXPECT_EQ(outcome, childrun::Outcome::Finished)
            << childrun::toString(outcome) << " at " << c.beatsPerMinute << " beats per minute, speed "
            << c.speed << ", after " << blocks[0] << " blocks";
    }
}

} // namespace
