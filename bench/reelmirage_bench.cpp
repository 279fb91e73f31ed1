// Runs the shipping module through its descriptor on 60 s of stereo noise
// at 48 kHz in 256-frame blocks and prints the CPU time per frame (median
// of several repetitions, each on a fresh instance).
//
//   reelmirage_bench [module.so] [repetitions] [block frames, default 256]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "hostkit/Lv2Host.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 60.0;

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// Deterministic white noise in [-0.5, 0.5).
struct Noise {
    uint32_t state = 0x12345678u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f - 0.5f;
    }
};

} // namespace

int main(int argc, char** argv)
{
    const char* module = argc > 1 && argv[1][0] != '\0' ? argv[1] : REELMIRAGE_MODULE;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const uint32_t kBlock = argc > 3 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[3]))) : 256u;

    Lv2Host host(module);
    if (host.descriptor() == nullptr) {
        std::fprintf(stderr, "reelmirage_bench: cannot load %s: %s\n", module, host.loadError().c_str());
        return 1;
    }

    const size_t blocks = static_cast<size_t>(kRate * kSeconds) / kBlock;
    const size_t frames = blocks * kBlock;
    std::vector<float> left(frames), right(frames);
    Noise noise;
    for (size_t i = 0; i < frames; ++i) {
        left[i] = noise.next();
        right[i] = noise.next();
    }
    std::vector<double> nsPerFrame;
    for (int rep = 0; rep < repetitions; ++rep) {
        Lv2Instance instance(host, kRate, kBlock); // controls at their defaults
        if (!instance.ok()) {
            std::fprintf(stderr, "reelmirage_bench: instantiate failed\n");
            return 1;
        }
        // The clock is read around the whole run, since reading it costs
        // more than a short block; copying the input alone is timed apart
        // and taken off.
        const auto feed = [&](size_t b) {
            std::copy_n(left.data() + b * kBlock, kBlock, instance.inL.data());
            std::copy_n(right.data() + b * kBlock, kBlock, instance.inR.data());
        };
        const double start = threadCpuNs();
        for (size_t b = 0; b < blocks; ++b) {
            feed(b);
            instance.run(kBlock);
        }
        const double withRuns = threadCpuNs() - start;
        const double feedStart = threadCpuNs();
        for (size_t b = 0; b < blocks; ++b)
            feed(b);
        const double feeding = threadCpuNs() - feedStart;
        nsPerFrame.push_back(std::max(0.0, withRuns - feeding) / double(frames));
    }
    std::sort(nsPerFrame.begin(), nsPerFrame.end());
    std::printf("Reelmirage: %.1f ns per frame (median of %d runs of %.0f s at %.0f Hz, %u-frame blocks;"
                " min %.1f, max %.1f)\n",
        nsPerFrame[nsPerFrame.size() / 2], repetitions, kSeconds, kRate, kBlock, nsPerFrame.front(),
        nsPerFrame.back());
    return 0;
}
