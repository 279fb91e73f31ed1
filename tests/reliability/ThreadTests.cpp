// Instances driven from several threads, as a host with more than one DSP
// thread drives them.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "EchoHost.h"
#include "RtGuard.h"

namespace {

using echohost::Echo;
using echohost::StderrCapture;
using echohost::TransportWriter;

// The first run on a thread that did not exist when the module was loaded
// marks that thread without a heap call or a lock (the mark lives in static
// thread-local storage, not in storage the loader hands out on first use);
// what the run reports waits for the next call outside the audio thread.
TEST(Threads, FirstRunOnANewThreadAllocatesNothingAndItsReportWaits)
{
    Lv2Host host(REELMIRAGE_MODULE);
    Echo echo(host, 48000.0, 256);
    ASSERT_TRUE(echo.ok());
    {
        TransportWriter writer(host, echo.instance.eventBuffer, sizeof echo.instance.eventBuffer);
        writer.position([](TransportWriter& w) {
            w.key(LV2_TIME__speed);
            lv2_atom_forge_string(&w.forge, "1", 1); // a speed is a number
        });
    }

    long heapCalls = -1;
    long lockCalls = -1;
    std::string duringRun;
    std::thread audio([&] {
        StderrCapture capture;
        {
            rtguard::HeapCallCounter counter;
            host.descriptor()->run(echo.instance.handle, 16);
            heapCalls = counter.heapCalls();
            lockCalls = counter.lockCalls();
        }
        duringRun = capture.text();
    });
    audio.join();
    if (rtguard::available()) {
        EXPECT_EQ(heapCalls, 0);
        EXPECT_EQ(lockCalls, 0);
    }
    EXPECT_EQ(duringRun, "");

    StderrCapture capture;
    host.descriptor()->deactivate(echo.instance.handle);
    EXPECT_EQ(capture.text(), "[wpk] Unknown lv2 speed value type\n");
}

} // namespace
