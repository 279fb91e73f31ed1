// Reelmirage next to tape-delay and slap-back plug-ins of other projects, all
// hosted through lilv on the same input: stereo noise at 48 kHz in 256-frame
// blocks.  Every measured run is a process of its own, pinned to one core,
// on a fresh instance; the rounds alternate between the plug-ins so that
// machine load falls on each alike.  Prints CPU nanoseconds per frame (min,
// median, max over the rounds) and the ratio of Reelmirage's median to each
// peer's.
//
// Then, for Reelmirage alone: nanoseconds per frame at 16-, 64-, 256- and
// 4096-frame blocks, and what a 16-frame block costs beyond 16 frames at
// the 4096-frame rate (the work done once a block; reelmirage_lanes_bench
// gives the same figure for the patch without a host); the cost of a block
// of the silent tail after audio against a block of busy audio; instantiate
// plus first block; resident memory per instance; and the spread of
// per-block CPU time over a silent tail after a loud burst (a slow tail
// points at denormals).
//
//   reelmirage_peer_bench [--repeat N] [--seconds S] [--cpu N]
//
// --cpu picks the core every measured process runs on (default: the one
// least busy when the program starts).  It prints figures only; nothing here passes
// or fails on a number.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include "bench/CpuInfo.h"
#include "hostkit/LilvHost.h"

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 256;

using Settings = std::vector<std::pair<std::string, float>>;

struct Subject {
    Subject(const char* label, const char* uri, Settings settings = {})
        : label(label)
        , uri(uri)
        , settings(std::move(settings))
    {
    }
    const char* label;
    const char* uri;
    Settings settings; // control values other than the defaults
    const LilvPlugin* plugin = nullptr;
    std::vector<double> nsPerFrame; // one per round
    size_t inputs = 0, outputs = 0; // audio ports
};

// LSP's stereo slap-back delay as a six-tap echo: taps 0 ... 5 in time mode
// at 70, 140, ... 420 ms (it has no feedback path).
Settings slapBackSixTaps()
{
    Settings s;
    for (int tap = 0; tap < 6; ++tap) {
        s.emplace_back("dm" + std::to_string(tap), 1.0f); // 1 = "Time"
        s.emplace_back("dt" + std::to_string(tap), 70.0f * static_cast<float>(tap + 1));
    }
    return s;
}

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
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

struct Spread {
    double min, median, max;
};

Spread spreadOf(const std::vector<double>& values)
{
    if (values.empty()) {
        return { NAN, NAN, NAN };
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return { *lo, median(values), *hi };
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

// Busy jiffies (user, nice, system, irq, softirq, steal) of every core, by
// core number; empty when /proc/stat cannot be read.
std::vector<long long> busyJiffies()
{
    std::vector<long long> busy;
    FILE* stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) {
        return busy;
    }
    char line[512];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        int cpu = 0;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system,
                &idle, &iowait, &irq, &softirq, &steal)
                == 9
            && cpu >= 0 && cpu < CPU_SETSIZE) {
            if (busy.size() <= static_cast<size_t>(cpu)) {
                busy.resize(static_cast<size_t>(cpu) + 1, -1);
            }
            busy[static_cast<size_t>(cpu)] = user + nice + system + irq + softirq + steal;
        }
    }
    std::fclose(stat);
    return busy;
}

// The core measured processes run on: of the cores this process may use,
// the one least busy over a fifth of a second (the machine may be shared).
int quietestAllowedCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    const std::vector<long long> before = busyJiffies();
    usleep(200000);
    const std::vector<long long> after = busyJiffies();
    int best = -1;
    long long least = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set)) {
            continue;
        }
        const size_t k = static_cast<size_t>(cpu);
        const long long used
            = k < before.size() && k < after.size() && before[k] >= 0 ? after[k] - before[k] : 0;
        if (best < 0 || used < least) {
            best = cpu;
            least = used;
        }
    }
    return best < 0 ? 0 : best;
}

// Runs measure in a child process pinned to cpu and answers the figures it
// returned; empty when the child failed.  Each plug-in thus runs alone in
// a process that loaded no other plug-in's code.
std::vector<double> inPinnedProcess(int cpu, const std::function<std::vector<double>()>& measure)
{
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("reelmirage_peer_bench: pipe");
        std::exit(1);
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("reelmirage_peer_bench: fork");
        std::exit(1);
    }
    if (pid == 0) {
        close(fds[0]);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            std::fprintf(stderr, "reelmirage_peer_bench: cannot pin to core %d\n", cpu);
            _exit(1);
        }
        const std::vector<double> figures = measure();
        const size_t bytes = figures.size() * sizeof(double);
        const bool written = write(fds[1], figures.data(), bytes) == static_cast<ssize_t>(bytes);
        close(fds[1]);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::vector<double> figures;
    double value;
    while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
        figures.push_back(value);
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        figures.clear();
    }
    return figures;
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
// takes channel k modulo 2, so a mono plug-in gets the left channel.  Past
// the end of the source the inputs are silent.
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

void setControl(lilvhost::PluginInstance& instance, const std::string& symbol, float value)
{
    bool found = false;
    for (const lilvhost::PortInfo& port : instance.ports()) {
        if (port.kind == lilvhost::PortKind::ControlInput && port.symbol == symbol) {
            instance.control(port.index) = value;
            found = true;
        }
    }
    if (!found) {
        std::fprintf(stderr, "reelmirage_peer_bench: no control port \"%s\"\n", symbol.c_str());
        std::exit(1);
    }
}

std::unique_ptr<lilvhost::PluginInstance> instantiate(lilvhost::World& world, const LilvPlugin* plugin,
    const char* label, uint32_t block, const Settings& settings)
{
    auto instance = std::make_unique<lilvhost::PluginInstance>(world, plugin, kRate, block);
    if (!instance->ok()) {
        std::fprintf(stderr, "reelmirage_peer_bench: %s: %s\n", label, instance->error().c_str());
        std::exit(1);
    }
    for (const auto& [symbol, value] : settings) {
        setControl(*instance, symbol, value);
    }
    return instance;
}

// CPU ns spent in run() for frames [from, to) of the source, fed in blocks
// of block frames.  The clock is read once around the whole span (a
// per-block reading would cost more than a short block); the time the same
// span of feeding alone takes is subtracted.
double runSpan(lilvhost::PluginInstance& instance, const std::vector<float>& left,
    const std::vector<float>& right, size_t from, size_t to, uint32_t block)
{
    const double started = threadCpuNs();
    for (size_t offset = from; offset < to; offset += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, to - offset));
        feed(instance, left, right, offset, n);
        instance.run(n);
    }
    const double withRuns = threadCpuNs() - started;
    const double feedStarted = threadCpuNs();
    for (size_t offset = from; offset < to; offset += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, to - offset));
        feed(instance, left, right, offset, n);
    }
    const double feeding = threadCpuNs() - feedStarted;
    return std::max(0.0, withRuns - feeding);
}

// CPU ns per frame of one fresh instance over the whole source, and its
// numbers of audio inputs and outputs.
std::vector<double> nsPerFrame(lilvhost::World& world, const Subject& subject, const std::vector<float>& left,
    const std::vector<float>& right, uint32_t block)
{
    auto instance = instantiate(world, subject.plugin, subject.label, block, subject.settings);
    const double ns
        = runSpan(*instance, left, right, 0, left.size(), block) / static_cast<double>(left.size());
    return { ns, static_cast<double>(instance->audioInputCount()),
        static_cast<double>(instance->audioOutputCount()) };
}

// CPU ns per block of busy audio (noise at half scale), then of the silent
// tail that follows it, on one instance: {busy, tail}.
std::vector<double> busyThenTail(
    lilvhost::World& world, const LilvPlugin* plugin, const Settings& settings, double seconds)
{
    auto instance = instantiate(world, plugin, "Reelmirage", kBlock, settings);
    std::vector<float> left, right;
    const size_t frames = static_cast<size_t>(seconds * kRate) / kBlock * kBlock;
    makeNoise(left, right, frames, 0.5f);
    const double blocks = static_cast<double>(frames / kBlock);
    const double busy = runSpan(*instance, left, right, 0, frames, kBlock) / blocks;
    const double tail = runSpan(*instance, left, right, frames, 2 * frames, kBlock) / blocks;
    return { busy, tail };
}

// Per-block CPU time over 10 s of silence after a one-second full-scale
// burst (none when burstSeconds is 0), optionally with the processor set to
// flush denormal results and operands to zero, as many hosts do on their
// audio threads: {median, max} ns per block.
std::vector<double> burstAndTail(lilvhost::World& world, const LilvPlugin* plugin, const Settings& settings,
    double burstSeconds, bool flushDenormals)
{
    const unsigned int savedCsr = _mm_getcsr();
    if (flushDenormals) {
        _mm_setcsr(savedCsr | 0x8040); // FTZ (bit 15) and DAZ (bit 6)
    }
    auto instance = instantiate(world, plugin, "Reelmirage", kBlock, settings);
    std::vector<float> left, right;
    makeNoise(left, right, static_cast<size_t>(burstSeconds * kRate), 1.0f);
    for (size_t offset = 0; offset < left.size(); offset += kBlock) {
        feed(*instance, left, right, offset, kBlock);
        instance->run(kBlock);
    }
    const std::vector<float> silence;
    const size_t tailBlocks = static_cast<size_t>(10.0 * kRate) / kBlock;
    std::vector<double> blockNs;
    blockNs.reserve(tailBlocks);
    for (size_t b = 0; b < tailBlocks; ++b) {
        feed(*instance, silence, silence, 0, kBlock);
        const double before = threadCpuNs();
        instance->run(kBlock);
        blockNs.push_back(threadCpuNs() - before);
    }
    _mm_setcsr(savedCsr);
    return { median(blockNs), *std::max_element(blockNs.begin(), blockNs.end()) };
}

// Resident memory per instance over 16 instances: after the first block,
// and once the 5 s tape has been written all round (its pages are only
// touched as the head passes): {after first block, after tape} bytes.
std::vector<double> measureMemory(lilvhost::World& world, const LilvPlugin* plugin, int count)
{
    const double before = residentBytes();
    std::vector<std::unique_ptr<lilvhost::PluginInstance>> instances;
    for (int i = 0; i < count; ++i) {
        instances.push_back(std::make_unique<lilvhost::PluginInstance>(world, plugin, kRate, kBlock));
        instances.back()->run(kBlock);
    }
    const double afterFirstBlock = (residentBytes() - before) / count;
    const std::vector<float> silence;
    for (auto& instance : instances) {
        for (size_t b = 0; b < static_cast<size_t>(6.0 * kRate) / kBlock; ++b) {
            feed(*instance, silence, silence, 0, kBlock);
            instance->run(kBlock);
        }
    }
    return { afterFirstBlock, (residentBytes() - before) / count };
}

void printSpread(const char* label, const std::vector<double>& values, const char* unit)
{
    const Spread s = spreadOf(values);
    std::printf("  %-32s min %8.1f  median %8.1f  max %8.1f %s\n", label, s.min, s.median, s.max, unit);
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 7;
    double seconds = 60.0;
    int cpu = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
            cpu = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: reelmirage_peer_bench [--repeat N] [--seconds S] [--cpu N]\n");
            return 2;
        }
    }

    // Without --cpu each round (and each later figure) takes the quietest
    // core at its start: all plug-ins of a round run on the same core.
    const int fixedCpu = cpu;
    auto pickCpu = [&] { return fixedCpu >= 0 ? fixedCpu : quietestAllowedCpu(); };
    cpu = pickCpu();

    lilvhost::World world;
    std::vector<Subject> subjects = {
        { "Reelmirage", lilvhost::kReelmirageUri, {} },
        { "swh Tape Delay", "http://plugin.org.uk/swh-plugins/tapeDelay", {} },
        { "Calf Vintage Delay", "http://calf.sourceforge.net/plugins/VintageDelay", {} },
        { "mda DubDelay", "http://drobilla.net/plugins/mda/DubDelay", {} },
        { "LSP slap-back, 6 taps", "http://lsp-plug.in/plugins/lv2/slap_delay_stereo", slapBackSixTaps() },
    };
    for (Subject& s : subjects) {
        s.plugin = world.findPlugin(s.uri);
    }
    if (subjects[0].plugin == nullptr) {
        std::fprintf(stderr, "reelmirage_peer_bench: %s not found (looked in %s)\n", lilvhost::kReelmirageUri,
            world.searchPath().c_str());
        return 1;
    }
    const LilvPlugin* reelmirage = subjects[0].plugin;

    std::vector<float> left, right;
    makeNoise(left, right, static_cast<size_t>(seconds * kRate), 0.5f);
    std::printf(
        "Input: %.0f s of stereo noise at %.0f Hz, %u-frame blocks, controls at their defaults (LSP: "
        "taps 0-5 at 70, 140, ... 420 ms); %d alternating rounds, each run a process of its own pinned "
        "to one core\n",
        seconds, kRate, kBlock, repeat);

    std::string cores;
    for (int r = 0; r < repeat; ++r) {
        cpu = pickCpu();
        cores += (r == 0 ? "" : ", ") + std::to_string(cpu);
        for (Subject& s : subjects) {
            if (s.plugin == nullptr) {
                continue;
            }
            const std::vector<double> got
                = inPinnedProcess(cpu, [&] { return nsPerFrame(world, s, left, right, kBlock); });
            if (got.size() != 3) {
                std::fprintf(stderr, "reelmirage_peer_bench: the run of %s failed\n", s.label);
                return 1;
            }
            s.nsPerFrame.push_back(got[0]);
            s.inputs = static_cast<size_t>(got[1]);
            s.outputs = static_cast<size_t>(got[2]);
        }
    }

    bench::printCpu();
    std::printf("Cores of the rounds: %s\n\n", cores.c_str());
    const double ours = median(subjects[0].nsPerFrame);
    std::printf("%-24s %-10s %9s %9s %9s %14s\n", "plug-in (ns/frame)", "audio i/o", "min", "median", "max",
        "Reelmirage/x");
    for (const Subject& s : subjects) {
        if (s.plugin == nullptr) {
            std::printf("%-24s not installed (%s)\n", s.label, s.uri);
            continue;
        }
        char io[16];
        std::snprintf(io, sizeof io, "%zu/%zu", s.inputs, s.outputs);
        const Spread spread = spreadOf(s.nsPerFrame);
        std::printf("%-24s %-10s %9.1f %9.1f %9.1f %14.2f\n", s.label, io, spread.min, spread.median,
            spread.max, ours / spread.median);
    }

    // ---- Reelmirage alone
    std::printf(
        "\nReelmirage alone (each run a process of its own pinned to one core, %d alternating rounds):\n",
        repeat);

    const uint32_t blockSizes[] = { 16, 64, 256, 4096 };
    std::vector<double> byBlock[4];
    // What a 16-frame block costs beyond 16 frames at the 4096-frame rate,
    // from the rounds where both ran: the work done once a block.
    std::vector<double> perBlock;
    for (int r = 0; r < repeat; ++r) {
        cpu = pickCpu();
        double round[4] = { -1.0, -1.0, -1.0, -1.0 };
        for (int b = 0; b < 4; ++b) {
            const std::vector<double> got = inPinnedProcess(
                cpu, [&] { return nsPerFrame(world, subjects[0], left, right, blockSizes[b]); });
            if (got.size() == 3) {
                byBlock[b].push_back(got[0]);
                round[b] = got[0];
            }
        }
        if (round[0] >= 0.0 && round[3] >= 0.0) {
            perBlock.push_back(blockSizes[0] * (round[0] - round[3]));
        }
    }
    std::printf(" ns per frame by block size:\n");
    for (int b = 0; b < 4; ++b) {
        char label[32];
        std::snprintf(label, sizeof label, "%u-frame blocks", blockSizes[b]);
        printSpread(label, byBlock[b], "ns/frame");
    }
    std::printf("  16-frame / 4096-frame blocks (medians): %.2f\n", median(byBlock[0]) / median(byBlock[3]));
    printSpread("once a block, at 16 frames", perBlock, "ns/block");

    std::vector<double> busy, tail, tailRatio;
    for (int r = 0; r < repeat; ++r) {
        cpu = pickCpu();
        const std::vector<double> got
            = inPinnedProcess(cpu, [&] { return busyThenTail(world, reelmirage, {}, 10.0); });
        if (got.size() == 2) {
            busy.push_back(got[0]);
            tail.push_back(got[1]);
            tailRatio.push_back(got[1] / got[0]);
        }
    }
    std::printf(" ns per %u-frame block, 10 s of busy audio, then the 10 s silent tail after it:\n", kBlock);
    printSpread("busy audio", busy, "ns/block");
    printSpread("silent tail", tail, "ns/block");
    std::printf("  silent tail / busy audio: median %.2f (per run, min %.2f, max %.2f)\n", median(tailRatio),
        spreadOf(tailRatio).min, spreadOf(tailRatio).max);

    // Instantiate plus the first block, on fresh instances.
    const std::vector<double> startMs = inPinnedProcess(cpu, [&] {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            const auto started = std::chrono::steady_clock::now();
            lilvhost::PluginInstance instance(world, reelmirage, kRate, kBlock);
            instance.run(kBlock);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                             .count());
        }
        return ms;
    });
    if (!startMs.empty()) {
        std::printf(" instantiate + first block: median %.3f ms, max %.3f ms (10 instances; "
                    "lilv_plugin_instantiate alone is part of it)\n",
            median(startMs), *std::max_element(startMs.begin(), startMs.end()));
    }

    const int memoryInstances = 16;
    const std::vector<double> memory
        = inPinnedProcess(cpu, [&] { return measureMemory(world, reelmirage, memoryInstances); });
    if (memory.size() == 2) {
        std::printf(
            " resident memory per instance (%d instances): %.0f KiB after the first block, %.0f KiB after "
            "6 s of audio\n",
            memoryInstances, memory[0] / 1024.0, memory[1] / 1024.0);
    }

    std::printf(" per-block CPU over 10 s of silence after 1 s of full-scale noise:\n");
    struct TailCase {
        const char* label;
        Settings settings;
        double burstSeconds;
        bool flushDenormals;
    };
    const TailCase tails[] = {
        { "defaults", {}, 1.0, false },
        { "tapehead_mode 9, feedback 1", { { "tapehead_mode", 9.0f }, { "feedback", 1.0f } }, 1.0, false },
        { "fdbck_mode 2, feedback 1", { { "fdbck_mode", 2.0f }, { "feedback", 1.0f } }, 1.0, false },
        { "defaults, silence only (no burst)", {}, 0.0, false },
        { "defaults, host flushes denormals", {}, 1.0, true },
    };
    for (const TailCase& t : tails) {
        const std::vector<double> got = inPinnedProcess(cpu,
            [&] { return burstAndTail(world, reelmirage, t.settings, t.burstSeconds, t.flushDenormals); });
        if (got.size() == 2) {
            std::printf(
                "  %-36s median %8.0f ns/block (%6.1f ns/frame), max %8.0f ns/block, max/median %.2f\n",
                t.label, got[0], got[0] / kBlock, got[1], got[1] / got[0]);
        }
    }
    return 0;
}
