// Reelmirage next to three tape-delay plug-ins of other projects, all hosted
// through lilv in one run on the same input: 60 s of stereo noise at 48 kHz
// in 256-frame blocks, every control at its default.  Prints CPU nanoseconds
// per frame (median over repetitions, taken in turns so that machine load
// falls on every plug-in alike) and the ratio of Reelmirage to each peer.
// Then, for Reelmirage alone: instantiate plus first block, resident memory
// per instance over 16 instances, and the spread of per-block CPU time over
// a silent tail after a loud burst (a slow tail points at denormals).
//
//   reelmirage_peer_bench [--repeat N] [--seconds S]
//
// It prints figures only; nothing here passes or fails on a number.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include "hostkit/LilvHost.h"

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

struct Subject {
    Subject(const char* label, const char* uri)
        : label(label)
        , uri(uri)
    {
    }
    const char* label;
    const char* uri;
    const LilvPlugin* plugin = nullptr;
    std::vector<double> nsPerFrame; // one per repetition
    size_t inputs = 0, outputs = 0;
};

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Resident set size of this process in bytes.
double residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return NAN;
    }
    long pages = 0, resident = 0;
    const int got = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : NAN;
}

// Deterministic white noise, two channels, amplitude a.
void makeNoise(std::vector<float>& left, std::vector<float>& right, size_t frames, float amplitude)
{
    uint32_t state = 0x12345678u;
    auto next = [&state, amplitude] {
        state = state * 1664525u + 1013904223u;
        return amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    };
    left.resize(frames);
    right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        left[i] = next();
        right[i] = next();
    }
}

// Copies one block of the stereo source into every audio input: input k
// takes channel k modulo 2, so a mono plug-in gets the left channel.
void feed(lilvhost::PluginInstance& instance, const std::vector<float>& left, const std::vector<float>& right,
    size_t offset, uint32_t frames)
{
    for (size_t k = 0; k < instance.audioInputCount(); ++k) {
        const std::vector<float>& source = k % 2 == 0 ? left : right;
        if (offset + frames <= source.size()) {
            std::memcpy(instance.audioInput(k), source.data() + offset, frames * sizeof(float));
        } else {
            std::fill_n(instance.audioInput(k), frames, 0.0f);
        }
    }
}

// CPU ns per frame of one fresh instance over the whole source.
double timeRun(
    lilvhost::World& world, Subject& subject, const std::vector<float>& left, const std::vector<float>& right)
{
    lilvhost::PluginInstance instance(world, subject.plugin, kRate, kBlock);
    if (!instance.ok()) {
        std::fprintf(stderr, "reelmirage_peer_bench: %s: %s\n", subject.label, instance.error().c_str());
        std::exit(1);
    }
    subject.inputs = instance.audioInputCount();
    subject.outputs = instance.audioOutputCount();
    double cpu = 0.0;
    const size_t frames = left.size();
    for (size_t offset = 0; offset < frames; offset += kBlock) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kBlock, frames - offset));
        feed(instance, left, right, offset, n);
        const double before = threadCpuNs();
        instance.run(n);
        cpu += threadCpuNs() - before;
    }
    return cpu / static_cast<double>(frames);
}

void setControl(lilvhost::PluginInstance& instance, const char* symbol, float value)
{
    for (const lilvhost::PortInfo& port : instance.ports()) {
        if (port.kind == lilvhost::PortKind::ControlInput && port.symbol == symbol) {
            instance.control(port.index) = value;
        }
    }
}

// Per-block CPU time over 10 s of silence after a one-second full-scale
// burst (none when burstSeconds is 0), optionally with the processor set to
// flush denormal results and operands to zero, as many hosts do on their
// audio threads.
void burstAndTail(lilvhost::World& world, const LilvPlugin* plugin, const char* label,
    const std::vector<std::pair<const char*, float>>& settings, double burstSeconds, bool flushDenormals)
{
    const unsigned int savedCsr = _mm_getcsr();
    if (flushDenormals) {
        _mm_setcsr(savedCsr | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
    }
    lilvhost::PluginInstance instance(world, plugin, kRate, kBlock);
    for (const auto& [symbol, value] : settings) {
        setControl(instance, symbol, value);
    }
    std::vector<float> left, right;
    makeNoise(left, right, static_cast<size_t>(burstSeconds * kRate), 1.0f);
    for (size_t offset = 0; offset < left.size(); offset += kBlock) {
        feed(instance, left, right, offset, kBlock);
        instance.run(kBlock);
    }
    const std::vector<float> silence;
    const size_t tailBlocks = static_cast<size_t>(10.0 * kRate) / kBlock;
    std::vector<double> blockNs;
    blockNs.reserve(tailBlocks);
    for (size_t b = 0; b < tailBlocks; ++b) {
        feed(instance, silence, silence, 0, kBlock);
        const double before = threadCpuNs();
        instance.run(kBlock);
        blockNs.push_back(threadCpuNs() - before);
    }
    _mm_setcsr(savedCsr);
    const double mid = median(blockNs);
    const double worst = *std::max_element(blockNs.begin(), blockNs.end());
    std::printf("  %-36s median %8.0f ns/block (%6.1f ns/frame), max %8.0f ns/block, max/median %.2f\n",
        label, mid, mid / kBlock, worst, worst / mid);
}

// Resident memory per instance over 16 instances: after the first block,
// and once the 5 s tape has been written all round (its pages are only
// touched as the head passes).  Measured before anything else has been
// allocated and freed, so that no instance lands in memory that is resident
// already.
struct MemoryFigures {
    int instances = 16;
    double afterFirstBlock = 0.0; // bytes per instance
    double afterTape = 0.0;
};

MemoryFigures measureMemory(lilvhost::World& world, const LilvPlugin* plugin)
{
    MemoryFigures figures;
    const double before = residentBytes();
    std::vector<std::unique_ptr<lilvhost::PluginInstance>> instances;
    for (int i = 0; i < figures.instances; ++i) {
        instances.push_back(std::make_unique<lilvhost::PluginInstance>(world, plugin, kRate, kBlock));
        instances.back()->run(kBlock);
    }
    figures.afterFirstBlock = (residentBytes() - before) / figures.instances;
    const std::vector<float> silence;
    for (auto& instance : instances) {
        for (size_t b = 0; b < static_cast<size_t>(6.0 * kRate) / kBlock; ++b) {
            feed(*instance, silence, silence, 0, kBlock);
            instance->run(kBlock);
        }
    }
    figures.afterTape = (residentBytes() - before) / figures.instances;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5;
    double seconds = 60.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: reelmirage_peer_bench [--repeat N] [--seconds S]\n");
            return 2;
        }
    }

    lilvhost::World world;
    std::vector<Subject> subjects = {
        { "Reelmirage", lilvhost::kReelmirageUri },
        { "swh Tape Delay", "http://plugin.org.uk/swh-plugins/tapeDelay" },
        { "Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay" },
        { "mda DubDelay", "http://drobilla.net/plugins/mda/DubDelay" },
    };
    for (Subject& s : subjects) {
        s.plugin = world.findPlugin(s.uri);
    }
    if (subjects[0].plugin == nullptr) {
        std::fprintf(stderr, "reelmirage_peer_bench: %s not found (looked in %s)\n", lilvhost::kReelmirageUri,
            world.searchPath().c_str());
        return 1;
    }

    const MemoryFigures memory = measureMemory(world, subjects[0].plugin);

    std::vector<float> left, right;
    makeNoise(left, right, static_cast<size_t>(seconds * kRate), 0.5f);
    std::printf("Input: %.0f s of stereo noise at %.0f Hz, %u-frame blocks, controls at their defaults, %d "
                "repetitions (median)\n\n",
        seconds, kRate, kBlock, repeat);

    for (int r = 0; r < repeat; ++r) {
        for (Subject& s : subjects) {
            if (s.plugin != nullptr) {
                s.nsPerFrame.push_back(timeRun(world, s, left, right));
            }
        }
    }

    const double reelmirage = median(subjects[0].nsPerFrame);
    std::printf(
        "%-22s %-10s %12s %12s %12s\n", "plug-in", "audio i/o", "ns/frame", "min..max", "Reelmirage/x");
    for (const Subject& s : subjects) {
        if (s.plugin == nullptr) {
            std::printf("%-22s not installed (%s)\n", s.label, s.uri);
            continue;
        }
        const double ns = median(s.nsPerFrame);
        const auto [lo, hi] = std::minmax_element(s.nsPerFrame.begin(), s.nsPerFrame.end());
        char io[16], range[32];
        std::snprintf(io, sizeof io, "%zu/%zu", s.inputs, s.outputs);
        std::snprintf(range, sizeof range, "%.1f..%.1f", *lo, *hi);
        std::printf("%-22s %-10s %12.1f %12s %12.2f\n", s.label, io, ns, range, reelmirage / ns);
    }

    // Instantiate plus the first block, on fresh instances.
    std::printf("\nReelmirage alone:\n");
    std::vector<double> startMs;
    for (int i = 0; i < 10; ++i) {
        const auto started = std::chrono::steady_clock::now();
        lilvhost::PluginInstance instance(world, subjects[0].plugin, kRate, kBlock);
        instance.run(kBlock);
        startMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    std::printf(
        "  instantiate + first block: median %.3f ms, max %.3f ms (10 instances; lilv_plugin_instantiate "
        "alone is part of it)\n",
        median(startMs), *std::max_element(startMs.begin(), startMs.end()));

    std::printf(
        "  resident memory per instance (%d instances): %.0f KiB after the first block, %.0f KiB after "
        "6 s of audio\n",
        memory.instances, memory.afterFirstBlock / 1024.0, memory.afterTape / 1024.0);

    std::printf("  per-block CPU over 10 s of silence after 1 s of full-scale noise:\n");
    const LilvPlugin* plugin = subjects[0].plugin;
    burstAndTail(world, plugin, "defaults", {}, 1.0, false);
    burstAndTail(world, plugin, "tapehead_mode 9, feedback 1",
        { { "tapehead_mode", 9.0f }, { "feedback", 1.0f } }, 1.0, false);
    burstAndTail(world, plugin, "fdbck_mode 2, feedback 1", { { "fdbck_mode", 2.0f }, { "feedback", 1.0f } },
        1.0, false);
    std::printf("  for comparison:\n");
    burstAndTail(world, plugin, "defaults, silence only (no burst)", {}, 0.0, false);
    burstAndTail(world, plugin, "defaults, host flushes denormals", {}, 1.0, true);
    return 0;
}
