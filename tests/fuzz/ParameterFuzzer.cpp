// Fuzz target: the parameter ports and the block size.  Every input is a
// run of blocks of 0 to 4096 frames, each changing any of the seven control
// ports to any float (NaN, infinities, denormals, huge values, the preset
// numbers 0 ... 15, raw bits), with a finite input signal.  Afterwards the
// controls go back to their defaults for a tail longer than the longest
// glide.
//
// Checked at every frame: while every control holds a sane value (finite
// and at most 1e6 in magnitude: FuzzInput.h) and has done so for the last
// 2 s (the longest glide, 1.8 s, plus a margin), both outputs are finite.
// Non-sane values may make the outputs non-finite while they last (an
// infinite dry level times the signal); once the host sends sane values
// again, the outputs must be finite within that time.
//
// Input layout (ByteReader, little-endian; missing bytes read as 0):
//   u8 rate (% 3: 8000, 16000, 48000 Hz)
//   up to 24 blocks until the data ends:
//     u16 frames (% 4097), u8 change mask (bit i: port 5 + i changes),
//     per changed port a hostile float (FuzzInput.h: u8 kind, then its bytes),
//     u8 input (% 4: silence, sine, full-scale square, u8-scaled sine)

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzEcho.h"

namespace {

using fuzzinput::ByteReader;

constexpr double kSettleSeconds = 2.0;

struct Checker {
    double rate;
    uint64_t frame = 0; // frames processed so far
    uint64_t saneSince = 0; // first frame of the current run of sane controls
    bool sane = true;

    void controlsChanged(const float* controls)
    {
        bool nowSane = true;
        for (uint32_t i = 0; i < fuzzecho::kControlCount; ++i)
            nowSane = nowSane && fuzzinput::isSane(controls[i]);
        if (nowSane && !sane)
            saneSince = frame;
        sane = nowSane;
    }

    void check(const fuzzecho::Instance& echo, uint32_t n)
    {
        const uint64_t settled = saneSince + static_cast<uint64_t>(kSettleSeconds * rate);
        for (uint32_t i = 0; i < n; ++i) {
            if (sane && frame + i >= settled && !(std::isfinite(echo.outL[i]) && std::isfinite(echo.outR[i])))
                fuzzinput::propertyFailed("non-finite output 2 s after the controls became sane",
                    static_cast<double>(frame + i - saneSince) / rate);
        }
        frame += n;
    }
};

void fillInput(fuzzecho::Instance& echo, uint32_t n, uint8_t kind, uint8_t amount, uint64_t phase)
{
    switch (kind % 4) {
    case 0:
        echo.sineInput(n, 0.0f, phase);
        break;
    case 1:
        echo.sineInput(n, 0.5f, phase);
        break;
    case 2:
        for (uint32_t i = 0; i < n; ++i)
            echo.inL[i] = echo.inR[i] = ((phase + i) / 37) % 2 ? 1.0f : -1.0f;
        break;
    default:
        echo.sineInput(n, amount * 0.25f, phase);
        break; // up to 64: clamped inside
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const double kRates[3] = { 8000.0, 16000.0, 48000.0 };
    ByteReader in(data, size);
    const double rate = kRates[in.u8() % 3];

    fuzzecho::OptionList options;
    options.addInt(LV2_BUF_SIZE__maxBlockLength, static_cast<int32_t>(fuzzecho::kMaxBlock));
    fuzzecho::Instance echo(rate, options.options);
    if (!echo.ok())
        fuzzinput::propertyFailed("no instance at a plain sample rate", rate);

    Checker checker { rate };
    for (int block = 0; block < 24 && !in.empty(); ++block) {
        const uint32_t frames = in.u16() % (fuzzecho::kMaxBlock + 1);
        const uint8_t mask = in.u8();
        for (uint32_t i = 0; i < fuzzecho::kControlCount; ++i)
            if (mask & (1u << i))
                echo.controls[i] = fuzzinput::hostileFloat(in);
        checker.controlsChanged(echo.controls);
        const uint8_t kind = in.u8();
        fillInput(echo, frames, kind, kind, checker.frame);
        echo.run(frames);
        checker.check(echo, frames);
    }

    // Back to the defaults, for longer than it may take to recover.
    const auto defaults = hostkit::defaultControls();
    std::copy(defaults.begin(), defaults.end(), echo.controls);
    checker.controlsChanged(echo.controls);
    const uint64_t tail = static_cast<uint64_t>((kSettleSeconds + 0.1) * rate);
    for (uint64_t done = 0; done < tail; done += 1024) {
        echo.sineInput(1024, 0.5f, checker.frame);
        echo.run(1024);
        checker.check(echo, 1024);
    }
    return 0;
}
