// reelmirage_soak: an hour of audio through the echo, offline and as fast
// as it runs, the way a busy host drives it.
//
// The module is loaded with the host kit's dlopen host and driven through
// its descriptor.  Every few hundred milliseconds one to three of the seven
// parameters jump to random values: all sixteen tape presets (tapehead_mode
// 0 ... 15; 15 is beyond the declared range, but a host may send it), the
// three feedback modes, varispeed and its switch, and the levels.  Every few seconds the
// transport starts or stops (time:Position events on port 4), sometimes
// with a tempo change while it plays.  The input alternates between noise,
// tones and silence, always within -1 ... 1.
//
// Checked on every block, and reported at the end:
//   - every output sample is finite and within the bound the gains allow
//     (see outputBound);
//   - heap in use and resident memory stay flat after the first minute;
//   - the processor time of each block (its thread's CPU clock) has no
//     outliers: max, median and high percentiles are printed, and a block
//     over its real-time budget fails the run.
// The exit status is 0 when every check passed, 1 otherwise, 2 on a usage
// or set-up error.
//
//   reelmirage_soak [--seconds 3600] [--rate 48000] [--block 256] [--seed 1]
//                   [--module path/to/Reelmirage.so]
//   reelmirage_soak --help | --version

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>
#include <time.h>

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>

#include "hostkit/Lv2Host.h"

#include "tools/ReelmirageVersion.h"

namespace {

constexpr int kControlCount = hostkit::kControlPortCount;
constexpr auto kDefaults = hostkit::defaultControls();

struct Settings {
    double seconds = 3600.0;
    double rate = 48000.0;
    uint32_t block = 256;
    uint64_t seed = 1;
    std::string module = REELMIRAGE_MODULE;
};

bool parseArguments(int argc, char** argv, Settings& s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--seconds")
            s.seconds = std::atof(value);
        else if (arg == "--rate")
            s.rate = std::atof(value);
        else if (arg == "--block")
            s.block = static_cast<uint32_t>(std::atoi(value));
        else if (arg == "--seed")
            s.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--module")
            s.module = value;
        else
            return false;
    }
    return s.seconds > 0.0 && s.rate >= 8000.0 && s.rate <= 384000.0 && s.block >= 1 && s.block <= 8192;
}

double threadCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double wallSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Memory {
    long heapInUse; // bytes handed out by the allocator
    long resident; // bytes
};

Memory memoryNow()
{
    const struct mallinfo2 info = mallinfo2();
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return { static_cast<long>(info.uordblks + info.hblkhd), resident * 4096L };
}

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return 0.0;
    const size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[i];
}

// ---- the bound on the outputs
//
// out = 1.12 x dry x a + (echo + 0.5 x chorus read), where
//   a is the input high-passed at 30 Hz and scaled by its gain (1 + c) / 2:
//     the section's impulse response sums to 1 + c in magnitude (c the
//     pole, 1 - 2 pi 30 / rate), so |a| <= (1 + c) x the clamped input's
//     peak, which is 1 here;
//   echo = echo level x e with |e| <= 0.9 (the echo clamp), and the echo
//     level glides over 20 ms between its old and new value;
//   the chorus tables hold the chorus send (0 or 1) times echo from the last
//     40 ms, and a linear read never exceeds what it reads between.
// So |out| <= 1.12 x dry x (1 + c) + 0.9 x (1 + 0.5) x the largest echo
// level of the last 100 ms.
float outputBound(double rate, float dry, float recentEchoMax)
{
    const double c = 1.0 - 6.28319 * 30.0 / rate;
    const double bound = 1.12 * dry * (1.0 + c) + 0.9 * 1.5 * recentEchoMax;
    return static_cast<float>(bound * (1.0 + 1e-5) + 1e-6); // rounding slack
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: reelmirage_soak [--seconds S] [--rate 8000..384000] [--block 1..8192] "
                        "[--seed N] [--module PATH]\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("reelmirage_soak %s\n", REELMIRAGE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    Settings settings;
    if (!parseArguments(argc, argv, settings)) {
        std::fputs(usage, stderr);
        return 2;
    }

    Lv2Host host(settings.module.c_str());
    const LV2_Descriptor* d = host.descriptor();
    if (d == nullptr) {
        std::fprintf(stderr, "reelmirage_soak: cannot load %s: %s\n", settings.module.c_str(),
            host.loadError().c_str());
        return 2;
    }
    LV2_Handle echo = host.instantiate(settings.rate, static_cast<int32_t>(settings.block));
    if (echo == nullptr) {
        std::fprintf(stderr, "reelmirage_soak: instantiation failed\n");
        return 2;
    }
    hostkit::UridMap& urids = host.urids();

    const uint32_t n = settings.block;
    std::vector<float> inL(n), inR(n), outL(n), outR(n);
    float controls[kControlCount];
    std::copy(kDefaults.begin(), kDefaults.end(), controls);
    alignas(8) static uint8_t events[8192];
    d->connect_port(echo, hostkit::kAudioInLeft, inL.data());
    d->connect_port(echo, hostkit::kAudioInRight, inR.data());
    d->connect_port(echo, hostkit::kAudioOutLeft, outL.data());
    d->connect_port(echo, hostkit::kAudioOutRight, outR.data());
    d->connect_port(echo, hostkit::kEventsIn, events);
    for (int c = 0; c < kControlCount; ++c)
        d->connect_port(echo, hostkit::controlPort(c), &controls[c]);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, urids.mapFeatureData());
    const LV2_URID position = urids.map(LV2_TIME__Position), speedKey = urids.map(LV2_TIME__speed),
                   bpmKey = urids.map(LV2_TIME__beatsPerMinute), bpbKey = urids.map(LV2_TIME__beatsPerBar),
                   unitKey = urids.map(LV2_TIME__beatUnit), barKey = urids.map(LV2_TIME__bar),
                   beatKey = urids.map(LV2_TIME__barBeat), frameKey = urids.map(LV2_TIME__frame);

    std::mt19937_64 rng(settings.seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int count) { return static_cast<int>(rng() % static_cast<uint64_t>(count)); };

    const double rate = settings.rate;
    const uint64_t totalBlocks = static_cast<uint64_t>(settings.seconds * rate / n);
    const uint64_t warmBlocks = std::min<uint64_t>(totalBlocks, static_cast<uint64_t>(60.0 * rate / n));
    // Filled now, so that their pages are resident before the memory is
    // first measured.
    std::vector<double> cpu(totalBlocks, 0.0), wall(totalBlocks, 0.0);
    std::vector<uint8_t> happened(totalBlocks, 0); // kChangedParameters | kTransportEvent
    constexpr uint8_t kChangedParameters = 1, kTransportEvent = 2;

    // Echo levels of the last 100 ms, one per block, for the bound.
    const size_t echoHistoryBlocks = static_cast<size_t>(std::ceil(0.1 * rate / n)) + 1;
    std::vector<float> echoHistory(echoHistoryBlocks, kDefaults[kParamEcho]);

    uint64_t nextAutomation = 0, nextTransport = static_cast<uint64_t>(rate), nextSignal = 0;
    bool playing = false;
    int64_t transportFrame = 0;
    int signalKind = 0;
    double phase = 0.0, tone = 440.0;
    uint64_t parameterChanges = 0, presetUses[16] = {}, transportChanges = 0;
    uint64_t nonFinite = 0, overBound = 0;
    double worstRatio = 0.0, peakOutput = 0.0;
    Memory warm {};

    d->activate(echo);
    const double started = wallSeconds();
    for (uint64_t b = 0; b < totalBlocks; ++b) {
        const uint64_t frame = b * n;

        // Automation: one to three parameters every 100 ... 500 ms.
        if (frame >= nextAutomation) {
            const int changes = 1 + pick(3);
            for (int k = 0; k < changes; ++k) {
                const int c = pick(kControlCount);
                switch (c) {
                case kParamFeedbackMode:
                    controls[c] = static_cast<float>(pick(3));
                    break;
                case kParamTapeheadMode: {
                    const int preset = pick(16);
                    controls[c] = static_cast<float>(preset);
                    ++presetUses[preset];
                    break;
                }
                case kParamVarispeedEnable:
                    controls[c] = static_cast<float>(pick(2));
                    break;
                default:
                    controls[c] = static_cast<float>(uniform(0.0, 1.0));
                    break;
                }
                ++parameterChanges;
            }
            nextAutomation = frame + static_cast<uint64_t>(uniform(0.1, 0.5) * rate);
            happened[b] |= kChangedParameters;
        }

        // Transport: starts and stops every 2 ... 20 s, tempo changes between.
        lv2_atom_forge_set_buffer(&forge, events, sizeof events);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        if (frame >= nextTransport) {
            const bool tempoOnly = playing && pick(3) == 0;
            if (!tempoOnly)
                playing = !playing;
            lv2_atom_forge_frame_time(&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge, &object, 0, position);
            lv2_atom_forge_key(&forge, speedKey);
            lv2_atom_forge_double(&forge, playing ? 1.0 : 0.0);
            lv2_atom_forge_key(&forge, bpmKey);
            lv2_atom_forge_float(&forge, static_cast<float>(uniform(60.0, 180.0)));
            lv2_atom_forge_key(&forge, bpbKey);
            lv2_atom_forge_float(&forge, 4.0f);
            lv2_atom_forge_key(&forge, unitKey);
            lv2_atom_forge_int(&forge, 4);
            lv2_atom_forge_key(&forge, barKey);
            lv2_atom_forge_long(&forge, transportFrame / static_cast<int64_t>(rate * 2.0));
            lv2_atom_forge_key(&forge, beatKey);
            lv2_atom_forge_float(&forge, 0.0f);
            lv2_atom_forge_key(&forge, frameKey);
            lv2_atom_forge_long(&forge, transportFrame);
            lv2_atom_forge_pop(&forge, &object);
            ++transportChanges;
            happened[b] |= kTransportEvent;
            nextTransport = frame + static_cast<uint64_t>(uniform(2.0, 20.0) * rate);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        if (playing)
            transportFrame += n;

        // Input: noise, a tone, or silence, changing every 0.2 ... 3 s.
        if (frame >= nextSignal) {
            signalKind = pick(4);
            tone = uniform(50.0, 5000.0);
            nextSignal = frame + static_cast<uint64_t>(uniform(0.2, 3.0) * rate);
        }
        for (uint32_t i = 0; i < n; ++i) {
            float x = 0.0f;
            if (signalKind == 0)
                x = static_cast<float>(uniform(-1.0, 1.0));
            else if (signalKind == 1)
                x = static_cast<float>(std::sin(phase));
            else if (signalKind == 2)
                x = static_cast<float>(0.3 * std::sin(phase) + uniform(-0.2, 0.2));
            phase += 6.283185307179586 * tone / rate;
            inL[i] = x;
            inR[i] = signalKind == 2 ? -x : x;
        }
        if (phase > 1e6)
            phase = std::fmod(phase, 6.283185307179586);

        const double cpu0 = threadCpuSeconds(), wall0 = wallSeconds();
        d->run(echo, n);
        cpu[b] = threadCpuSeconds() - cpu0;
        wall[b] = wallSeconds() - wall0;

        echoHistory[b % echoHistoryBlocks] = controls[kParamEcho];
        const float recentEcho = *std::max_element(echoHistory.begin(), echoHistory.end());
        const float bound = outputBound(rate, controls[kParamDry], recentEcho);
        for (uint32_t i = 0; i < n; ++i) {
            for (const float y : { outL[i], outR[i] }) {
                if (!std::isfinite(y)) {
                    ++nonFinite;
                    continue;
                }
                const double magnitude = std::fabs(y);
                peakOutput = std::max(peakOutput, magnitude);
                worstRatio = std::max(worstRatio, magnitude / bound);
                if (magnitude > bound)
                    ++overBound;
            }
        }

        if (b + 1 == warmBlocks)
            warm = memoryNow();
    }
    const double elapsed = wallSeconds() - started;
    const Memory end = memoryNow();
    d->deactivate(echo);
    d->cleanup(echo);

    // ---- report
    std::vector<double> sortedCpu = cpu, sortedWall = wall;
    std::sort(sortedCpu.begin(), sortedCpu.end());
    std::sort(sortedWall.begin(), sortedWall.end());
    const double budget = n / rate;
    const double medianCpu = percentile(sortedCpu, 0.5), maxCpu = sortedCpu.empty() ? 0.0 : sortedCpu.back();
    uint64_t cpuOutliers = 0;
    for (double t : cpu)
        cpuOutliers += t > 10.0 * medianCpu;

    std::printf("reelmirage_soak: %.0f s of audio at %.0f Hz in blocks of %u (seed %" PRIu64 ") took %.1f s "
                "(%.0fx real time)\n",
        totalBlocks * n / rate, rate, n, settings.seed, elapsed, totalBlocks * n / rate / elapsed);
    std::printf("  automation: %" PRIu64 " parameter changes, %" PRIu64 " transport starts, stops and tempo "
                "changes\n",
        parameterChanges, transportChanges);
    std::printf("  presets used:");
    for (int p = 0; p < 16; ++p)
        std::printf(" %d:%" PRIu64, p, presetUses[p]);
    std::printf("\n");
    std::printf("  outputs: %" PRIu64 " non-finite, %" PRIu64 " over the bound; peak |out| %.4f, "
                "at most %.6f of the bound\n",
        nonFinite, overBound, peakOutput, worstRatio);
    std::printf("  memory after the first minute: heap in use %+ld bytes, resident %+ld KiB\n",
        end.heapInUse - warm.heapInUse, (end.resident - warm.resident) / 1024);
    std::printf("  block CPU time (budget %.1f us): median %.2f us, p99 %.2f us, p99.9 %.2f us, max %.2f us; "
                "%" PRIu64 " blocks over 10x the median\n",
        budget * 1e6, medianCpu * 1e6, percentile(sortedCpu, 0.99) * 1e6, percentile(sortedCpu, 0.999) * 1e6,
        maxCpu * 1e6, cpuOutliers);
    std::printf("  block wall time: median %.2f us, p99.9 %.2f us, max %.2f us\n",
        percentile(sortedWall, 0.5) * 1e6, percentile(sortedWall, 0.999) * 1e6,
        sortedWall.empty() ? 0.0 : sortedWall.back() * 1e6);
    // The slowest blocks, and whether the host changed anything in them.
    std::vector<uint64_t> slowest(cpu.size());
    for (uint64_t i = 0; i < slowest.size(); ++i)
        slowest[i] = i;
    const size_t shown = std::min<size_t>(5, slowest.size());
    std::partial_sort(slowest.begin(), slowest.begin() + shown, slowest.end(),
        [&](uint64_t a, uint64_t b) { return cpu[a] > cpu[b]; });
    std::printf("  slowest blocks:");
    for (size_t k = 0; k < shown; ++k) {
        const uint64_t i = slowest[k];
        std::printf(" %.1f us at %.2f s%s%s;", cpu[i] * 1e6, i * n / rate,
            happened[i] & kChangedParameters ? " (parameters)" : "",
            happened[i] & kTransportEvent ? " (transport)" : "");
    }
    std::printf("\n");

    bool ok = true;
    if (nonFinite != 0 || overBound != 0) {
        std::printf("FAILED: outputs non-finite or beyond the bound\n");
        ok = false;
    }
    if (end.heapInUse - warm.heapInUse > 64 * 1024 || end.resident - warm.resident > 4 * 1024 * 1024) {
        std::printf("FAILED: memory grew after warm-up\n");
        ok = false;
    }
    if (maxCpu > budget) {
        std::printf("FAILED: a block took more processor time than its real-time budget\n");
        ok = false;
    }
    if (ok)
        std::printf("passed\n");
    return ok ? 0 : 1;
}
