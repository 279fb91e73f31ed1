// The patch's frame loops side by side, without a host: the portable loop
// and the vector loop at each lane width this processor has, on 20 s of
// stereo noise at 48 kHz with every parameter at its default, at 16-, 64-,
// 256- and 4096-frame blocks.  Prints the processor, then CPU ns per frame
// (median of the rounds, taken in turns), and what a 16-frame block costs
// beyond 16 frames at the 4096-frame rate: the work done once a block
// (ns/block).  Pin it to a core (taskset -c N) on a shared machine.  For a
// profile of the passes: perf record on this program.
//
//   reelmirage_lanes_bench [rounds] [width block]
//
// With a width (0 portable, 8, 16) and a block size it runs that alone,
// once per round (for profiles and instruction counts).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "bench/CpuInfo.h"
#include "patch/PatchParameters.h"
#include "patch/Patch_Reelmirage.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kFrames = 20 * 48000;

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU ns per frame of a fresh patch over the noise; width 0 is the
// portable loop.  -1 when that loop is not available.
double nsPerFrame(int width, int block, const std::vector<float>& left, const std::vector<float>& right)
{
    Patch_Reelmirage* patch = createPatch(10, 7, 2, kRate);
    if (patch == nullptr)
        return -1.0;
    const bool available = width == 0 ? !patch->useVectorFrames(false) : patch->useVectorLanes(width);
    if (!available) {
        destroyPatch(patch);
        return -1.0;
    }
    for (const PatchParameter& p : kPatchParameters)
        patch->postFloat(p.receiver, p.defaultValue);
    std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
    const double started = threadCpuNs();
    for (size_t done = 0; done < kFrames; done += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min(static_cast<size_t>(block), kFrames - done));
        const float* in[2] = { left.data() + done, right.data() + done };
        float* out[2] = { outL.data(), outR.data() };
        patch->processBlock(in, out, n);
    }
    const double ns = (threadCpuNs() - started) / static_cast<double>(kFrames);
    destroyPatch(patch);
    return ns;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<float> left(kFrames), right(kFrames);
    uint32_t state = 0x12345678u;
    for (size_t i = 0; i < kFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        left[i] = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        state = state * 1664525u + 1013904223u;
        right[i] = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    if (argc > 3) {
        const int width = std::atoi(argv[2]);
        const int block = std::max(1, std::atoi(argv[3]));
        std::vector<double> ns;
        for (int r = 0; r < rounds; ++r)
            ns.push_back(nsPerFrame(width, block, left, right));
        bench::printCpu();
        std::printf("width %d, %d-frame blocks: %.1f ns per frame (median of %d)\n", width, block, median(ns),
            rounds);
        return 0;
    }
    const int widths[] = { 0, 8, 16 };
    const int blocks[] = { 16, 64, 256, 4096 };
    std::vector<double> figures[3][4];
    for (int r = 0; r < rounds; ++r) {
        for (int w = 0; w < 3; ++w) {
            for (int b = 0; b < 4; ++b)
                figures[w][b].push_back(nsPerFrame(widths[w], blocks[b], left, right));
        }
    }
    bench::printCpu();
    std::printf("ns per frame, median of %d rounds, 20 s of noise at 48 kHz, defaults\n", rounds);
    std::printf(
        "%-22s %8s %8s %8s %8s %10s %12s\n", "loop", "16", "64", "256", "4096", "16/4096", "ns/block");
    for (int w = 0; w < 3; ++w) {
        const double m16 = median(figures[w][0]);
        if (m16 < 0.0) {
            std::printf("%-22s not on this processor\n", w == 1 ? "vector, 8 lanes" : "vector, 16 lanes");
            continue;
        }
        const char* label = w == 0 ? "portable" : w == 1 ? "vector, 8 lanes (AVX2)" : "vector, 16 (AVX-512)";
        const double m4096 = median(figures[w][3]);
        std::printf("%-22s %8.1f %8.1f %8.1f %8.1f %10.2f %12.1f\n", label, m16, median(figures[w][1]),
            median(figures[w][2]), m4096, m16 / m4096, blocks[0] * (m16 - m4096));
    }
    return 0;
}
