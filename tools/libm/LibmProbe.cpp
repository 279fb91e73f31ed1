// Fingerprints of the C maths library over the inputs the echo patch can
// give it, one line per function and binade of inputs, so that two builds
// (x86-64 and arm64, or two variants of one libm) can be compared with diff.
//
//   reelmirage_libm_probe [--stride N] [--threads N] [--no-flush] [--one-nan]
//
// The functions, as the patch calls them:
//   cosf(x)       the mid band-pass design's 2 cos(w), w = 2 pi f / sr, and
//                 the level follower's raised-cosine window
//   powf(x, 2)    the band-pass pole radius squared, 0 <= x <= 1
//   powf(10, x)   the compressor's gain from dB / 20
//   logf(x)       the level follower's level in dB
// cosf, powf(10, x) and logf are probed at every float (every Nth with
// --stride), powf(x, 2) at every float from 0 to 1.  The patch runs them
// inside a block, with denormals flushed (FTZ and DAZ on x86, FZ on Arm);
// --no-flush probes them in the default mode instead.  x86 and Arm make
// NaNs of different signs (the patch clamps NaN away before any of these
// functions sees it); --one-nan hashes every NaN result as one pattern.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

struct Function {
    const char* name;
    float (*evaluate)(float);
    uint32_t first, last; // input bit patterns, inclusive
};

float cosine(float x)
{
    return cosf(x);
}
float square(float x)
{
    return powf(x, 2.0f);
}
float tenToThe(float x)
{
    return powf(10.0f, x);
}
float logarithm(float x)
{
    return logf(x);
}

const Function kFunctions[] = {
    { "cosf(x)", cosine, 0x00000000u, 0xffffffffu },
    { "powf(x,2)", square, 0x00000000u, 0x3f800000u },
    { "powf(10,x)", tenToThe, 0x00000000u, 0xffffffffu },
    { "logf(x)", logarithm, 0x00000000u, 0xffffffffu },
};

// One binade: the 2^23 bit patterns with the same sign and exponent.
constexpr int kBinades = 512;

void flushDenormals()
{
#if defined(__aarch64__)
    uint64_t fpcr;
    asm volatile("mrs %0, fpcr" : "=r"(fpcr));
    asm volatile("msr fpcr, %0" : : "r"(fpcr | (uint64_t(1) << 24)));
#elif defined(__SSE2__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// FNV-1a over the bit patterns of the results of one binade.
uint64_t probeBinade(const Function& f, int binade, uint32_t stride, bool oneNan)
{
    const uint64_t begin = uint64_t(binade) << 23, end = begin + (uint64_t(1) << 23);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint64_t bits = begin; bits < end; bits += stride) {
        if (bits < f.first || bits > f.last)
            continue;
        float x;
        const uint32_t in = static_cast<uint32_t>(bits);
        std::memcpy(&x, &in, sizeof x);
        const float y = f.evaluate(x);
        uint32_t out;
        std::memcpy(&out, &y, sizeof out);
        if (oneNan && std::isnan(y))
            out = 0x7fc00000u;
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (out >> (8 * byte)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

bool parseCount(const char* text, uint32_t& value)
{
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v == 0 || v > 0xffffffffu)
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    uint32_t stride = 1, threads = 4;
    bool flush = true, oneNan = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stride") == 0 && i + 1 < argc && parseCount(argv[i + 1], stride)) {
            ++i;
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc
            && parseCount(argv[i + 1], threads)) {
            ++i;
        } else if (std::strcmp(argv[i], "--no-flush") == 0) {
            flush = false;
        } else if (std::strcmp(argv[i], "--one-nan") == 0) {
            oneNan = true;
        } else {
            std::fprintf(
                stderr, "usage: reelmirage_libm_probe [--stride N] [--threads N] [--no-flush] [--one-nan]\n");
            return 2;
        }
    }

    const size_t functionCount = sizeof kFunctions / sizeof kFunctions[0];
    std::vector<uint64_t> hashes(functionCount * kBinades);
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            if (flush)
                flushDenormals();
            for (size_t job = t; job < hashes.size(); job += threads)
                hashes[job] = probeBinade(
                    kFunctions[job / kBinades], static_cast<int>(job % kBinades), stride, oneNan);
        });
    }
    for (std::thread& w : workers)
        w.join();

    std::printf(
        "# stride %u, denormals %s%s\n", stride, flush ? "flushed" : "kept", oneNan ? ", one NaN" : "");
    for (size_t job = 0; job < hashes.size(); ++job) {
        const Function& f = kFunctions[job / kBinades];
        const uint32_t first = static_cast<uint32_t>(job % kBinades) << 23;
        if (first + 0x7fffffu < f.first || first > f.last)
            continue;
        std::printf("%-10s %08x %016llx\n", f.name, first, static_cast<unsigned long long>(hashes[job]));
    }
    return 0;
}
