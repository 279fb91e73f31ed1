// Reading a fuzzer's bytes front to back, and the values a hostile host
// likes to send.  The byte layouts of the targets are written down in each
// target's header comment, so that make_seeds.py can craft seed inputs.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzzinput {

// Values are little-endian; an exhausted input reads as zeros.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size)
        : at(data)
        , end(data + size)
    {
    }

    bool empty() const { return at >= end; }
    size_t remaining() const { return empty() ? 0 : static_cast<size_t>(end - at); }

    void read(void* out, size_t n)
    {
        const size_t k = n < remaining() ? n : remaining();
        std::memset(out, 0, n);
        std::memcpy(out, at, k);
        at += k;
    }
    uint8_t u8()
    {
        uint8_t v;
        read(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint16_t v;
        read(&v, 2);
        return v;
    }
    uint32_t u32()
    {
        uint32_t v;
        read(&v, 4);
        return v;
    }
    float f32()
    {
        float v;
        read(&v, 4);
        return v;
    }
    double f64()
    {
        double v;
        read(&v, 8);
        return v;
    }

private:
    const uint8_t* at;
    const uint8_t* end;
};

// One float chosen by a kind byte: the special values first, then raw bits
// and plausible ones.
//   0 NaN  1 NaN with raw payload  2 +inf  3 -inf  4 FLT_MAX  5 -FLT_MAX
//   6 smallest denormal  7 -0.0  8 small integer (u8 % 16)  9 raw f32
//   10 u8 / 255 (in range)  11 +-1e30
inline float hostileFloat(ByteReader& in)
{
    switch (in.u8() % 12) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1: {
        const uint32_t bits = 0x7F800001u | (in.u32() & 0x803FFFFFu);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 2:
        return std::numeric_limits<float>::infinity();
    case 3:
        return -std::numeric_limits<float>::infinity();
    case 4:
        return FLT_MAX;
    case 5:
        return -FLT_MAX;
    case 6:
        return std::numeric_limits<float>::denorm_min();
    case 7:
        return -0.0f;
    case 8:
        return static_cast<float>(in.u8() % 16);
    case 9:
        return in.f32();
    case 10:
        return in.u8() / 255.0f;
    default:
        return (in.u8() & 1) ? 1e30f : -1e30f;
    }
}

// Within the range a host could plausibly send: finite and at most this
// large.  Levels beyond it times a full-scale signal overflow a float, so
// finite outputs are demanded only while every value is within it.
constexpr float kSaneMagnitude = 1e6f;

inline bool isSane(float v)
{
    return std::isfinite(v) && std::fabs(v) <= kSaneMagnitude;
}

// A property of the system under test failed: say which and stop with a
// crash, so that the fuzzer keeps the input.  Standard output, because the
// fuzz runs close standard error to silence the plug-in's diagnostics.
[[noreturn]] inline void propertyFailed(const char* what, double detail)
{
    std::printf("property failed: %s (%.17g)\n", what, detail);
    std::fflush(stdout);
    __builtin_trap();
}

} // namespace fuzzinput
