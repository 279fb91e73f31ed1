// Instances on several threads of one process, as a host with several DSP
// threads runs them: each thread owns four instances and runs them in turn,
// in 16-frame blocks, on 30 s of stereo noise at 48 kHz.  Prints the CPU ns
// per frame and instance with 1 thread and with more, and their ratio: a
// ratio above 1 is what the instances cost each other (shared cache lines,
// memory bandwidth).  Threads are pinned round-robin to the cores this
// process may use; with fewer cores than threads only as many run at once as
// there are cores, so the figure says how many there were.
//
//   reelmirage_threads_bench [module.so] [rounds] [threads, default 12] [block frames, default 16]

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>

#include "bench/CpuInfo.h"
#include "hostkit/Lv2Host.h"

namespace {

constexpr double kRate = 48000.0;
constexpr double kSeconds = 30.0;
constexpr int kInstancesPerThread = 4;

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

std::vector<int> usableCores()
{
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cores.push_back(c);
    return cores;
}

void pinTo(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Noise {
    uint32_t state = 0x12345678u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
};

// One round: `threads` threads, each running its own instances over the
// noise.  Returns the median over the threads of CPU ns per frame and
// instance, or -1 when an instance could not be made.
double nsPerFrameAndInstance(Lv2Host& host, int threads, uint32_t block, const std::vector<int>& cores,
    const std::vector<float>& left, const std::vector<float>& right)
{
    // Instantiations must not overlap: all of them here, on this thread.
    std::vector<std::unique_ptr<Lv2Instance>> instances;
    for (int i = 0; i < threads * kInstancesPerThread; ++i) {
        instances.push_back(std::make_unique<Lv2Instance>(host, kRate, block));
        if (!instances.back()->ok())
            return -1.0;
    }
    const size_t blocks = left.size() / block;
    std::vector<double> perThread(static_cast<size_t>(threads));
    std::atomic<int> ready { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            pinTo(cores[static_cast<size_t>(t) % cores.size()]);
            Lv2Instance* const mine[kInstancesPerThread] = { instances[t * kInstancesPerThread].get(),
                instances[t * kInstancesPerThread + 1].get(), instances[t * kInstancesPerThread + 2].get(),
                instances[t * kInstancesPerThread + 3].get() };
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            // A second of warm-up first: the steady state is timed, not the
            // first touches of each instance's memory.
            const size_t warmUp = std::min(blocks, static_cast<size_t>(kRate) / block);
            for (size_t b = 0; b < warmUp; ++b) {
                for (Lv2Instance* instance : mine) {
                    std::copy_n(left.data() + b * block, block, instance->inL.data());
                    std::copy_n(right.data() + b * block, block, instance->inR.data());
                    instance->run(block);
                }
            }
            const double start = threadCpuNs();
            for (size_t b = 0; b < blocks; ++b) {
                for (Lv2Instance* instance : mine) {
                    std::copy_n(left.data() + b * block, block, instance->inL.data());
                    std::copy_n(right.data() + b * block, block, instance->inR.data());
                    instance->run(block);
                }
            }
            perThread[static_cast<size_t>(t)]
                = (threadCpuNs() - start) / static_cast<double>(blocks * block * kInstancesPerThread);
        });
    }
    for (std::thread& w : workers)
        w.join();
    return median(perThread);
}

} // namespace

int main(int argc, char** argv)
{
    const char* module = argc > 1 && argv[1][0] != '\0' ? argv[1] : REELMIRAGE_MODULE;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const int threads = argc > 3 ? std::max(2, std::atoi(argv[3])) : 12;
    const uint32_t block = argc > 4 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[4]))) : 16u;

    Lv2Host host(module);
    if (host.descriptor() == nullptr) {
        std::fprintf(
            stderr, "reelmirage_threads_bench: cannot load %s: %s\n", module, host.loadError().c_str());
        return 1;
    }
    const std::vector<int> cores = usableCores();
    if (cores.empty()) {
        std::fprintf(stderr, "reelmirage_threads_bench: cannot read the cores this process may use\n");
        return 1;
    }

    const size_t frames = static_cast<size_t>(kRate * kSeconds);
    std::vector<float> left(frames), right(frames);
    Noise noise;
    for (size_t i = 0; i < frames; ++i) {
        left[i] = noise.next();
        right[i] = noise.next();
    }

    // The thread counts side by side, in turns, so that a neighbour's load
    // on a shared machine falls on all of them alike.
    const int counts[] = { 1, std::min(threads, static_cast<int>(cores.size())), threads };
    std::vector<double> figures[3];
    for (int r = 0; r < rounds; ++r) {
        for (int c = 0; c < 3; ++c) {
            const double ns = nsPerFrameAndInstance(host, counts[c], block, cores, left, right);
            if (ns < 0.0) {
                std::fprintf(stderr, "reelmirage_threads_bench: instantiate failed\n");
                return 1;
            }
            figures[c].push_back(ns);
        }
    }

    bench::printCpu();
    std::printf(
        "cores this process may use: %zu; %d instances per thread, %u-frame blocks, %.0f s at %.0f Hz,"
        " %d rounds\n",
        cores.size(), kInstancesPerThread, block, kSeconds, kRate, rounds);
    std::printf("%-9s %12s %8s %8s %8s\n", "threads", "ns/frame", "min", "max", "ratio");
    const double single = median(figures[0]);
    for (int c = 0; c < 3; ++c) {
        if (c == 1 && (counts[1] == 1 || counts[1] == counts[2]))
            continue;
        const auto [low, high] = std::minmax_element(figures[c].begin(), figures[c].end());
        std::printf("%-9d %12.1f %8.1f %8.1f %8.2f\n", counts[c], median(figures[c]), *low, *high,
            median(figures[c]) / single);
    }
    if (static_cast<int>(cores.size()) < threads)
        std::printf(
            "(only %zu of the %d threads ran at once: the %d-thread ratio shows what %zu cores can)\n",
            cores.size(), threads, threads, cores.size());
    return 0;
}
