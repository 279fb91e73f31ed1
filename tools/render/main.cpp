// reelmirage-render: renders a sound file through the Reelmirage LV2 plug-in,
// loaded from its bundle the way a host loads it (see renderUsage()).
//
// The output is written under a temporary name in the output's folder and
// renamed when complete, so a failed or interrupted render never leaves a
// file that looks finished.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/render/EchoTail.h"
#include "tools/render/LilvHost.h"
#include "tools/render/RenderOptions.h"

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

// The temporary output, removed on failure and on SIGINT/SIGTERM.
char temporaryPath[4096] = "";

void removeTemporary()
{
    if (temporaryPath[0] != '\0') {
        unlink(temporaryPath);
        temporaryPath[0] = '\0';
    }
}

extern "C" void onTerminatingSignal(int signalNumber)
{
    if (temporaryPath[0] != '\0') {
        unlink(temporaryPath); // async-signal-safe
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// A bad input or a failure, reported by main as one line with its exit code.
struct RenderError {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const char* format, ...)
{
    char text[2048];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw RenderError { code, text };
}

// Trims a float-printed value: 14 rather than 14.000000.
std::string formatValue(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Checks a value against a control port's description and returns the port.
const lilvhost::PortInfo& resolveSetting(
    const std::vector<lilvhost::PortInfo>& ports, const render::ParameterSetting& setting)
{
    const char* option = setting.option.c_str();
    for (const lilvhost::PortInfo& port : ports) {
        if (port.kind != lilvhost::PortKind::ControlInput || port.symbol != setting.symbol) {
            continue;
        }
        const double v = setting.value;
        if ((!std::isnan(port.minimum) && v < port.minimum)
            || (!std::isnan(port.maximum) && v > port.maximum)) {
            fail(kExitBadInput, "%s: value %s for %s is outside its range %s to %s", option,
                formatValue(v).c_str(), port.symbol.c_str(), formatValue(port.minimum).c_str(),
                formatValue(port.maximum).c_str());
        }
        if ((port.integer || port.toggled) && v != std::floor(v)) {
            fail(kExitBadInput, "%s: %s takes whole numbers from %s to %s, not %s", option,
                port.symbol.c_str(), formatValue(port.minimum).c_str(), formatValue(port.maximum).c_str(),
                formatValue(v).c_str());
        }
        return port;
    }
    fail(kExitBadInput, "%s: unknown control '%s'; the controls are: %s", option, setting.symbol.c_str(),
        lilvhost::controlInputSymbols(ports).c_str());
}

// The libsndfile format for an output name: float WAV unless the extension
// names another container.
int outputFormat(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    std::string extension;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        extension = path.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
            [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    }
    if (extension == "flac") {
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    }
    if (extension == "aiff" || extension == "aif") {
        return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    }
    if (extension == "caf") {
        return SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    }
    if (extension == "w64") {
        return SF_FORMAT_W64 | SF_FORMAT_FLOAT;
    }
    if (extension == "au" || extension == "snd") {
        return SF_FORMAT_AU | SF_FORMAT_FLOAT;
    }
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

// Creates the temporary file beside path; returns its descriptor.
int createTemporaryBeside(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".partial-XXXXXX";
    if (pattern.size() >= sizeof temporaryPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(temporaryPath, pattern.c_str());
    const int fd = mkstemp(temporaryPath);
    if (fd < 0) {
        temporaryPath[0] = '\0';
        return -1;
    }
    // mkstemp creates 0600; give the finished file the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

// A progress bar on stderr, drawn only on a terminal and only once the render
// has taken longer than a moment.
class ProgressBar {
public:
    ProgressBar()
        : enabled(isatty(STDERR_FILENO) == 1)
        , started(std::chrono::steady_clock::now())
    {
    }

    void update(uint64_t done, uint64_t total)
    {
        if (!enabled) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - started < std::chrono::milliseconds(500)
            || now - lastDrawn < std::chrono::milliseconds(100)) {
            return;
        }
        lastDrawn = now;
        constexpr int kWidth = 40;
        const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        const int filled = static_cast<int>(fraction * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) {
            bar[i] = i < filled ? '#' : '-';
        }
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
        drawn = true;
    }

    void finish()
    {
        if (drawn) {
            std::fprintf(stderr, "\r%60s\r", "");
            std::fflush(stderr);
        }
    }

private:
    bool enabled;
    bool drawn = false;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

// Owns an open libsndfile handle.
class SndFile {
public:
    explicit SndFile(SNDFILE* file)
        : file(file)
    {
    }
    ~SndFile() { close(); }
    SndFile(const SndFile&) = delete;
    SndFile& operator=(const SndFile&) = delete;

    explicit operator bool() const { return file != nullptr; }
    SNDFILE* get() const { return file; }
    int close()
    {
        const int result = file != nullptr ? sf_close(file) : 0;
        file = nullptr;
        return result;
    }

private:
    SNDFILE* file;
};

struct TimedChange {
    uint64_t frame;
    uint32_t portIndex;
    float value;
};

} // namespace

int renderFile(int argc, char** argv)
{
    render::RenderOptions options;
    const std::string usageError = render::parseRenderArguments(argc, argv, options);
    if (!usageError.empty()) {
        fail(kExitBadInput, "%s (see reelmirage-render --help)", usageError.c_str());
    }
    if (options.help) {
        std::fputs(render::renderUsage(), stdout);
        return 0;
    }

    // Input.
    SF_INFO inputInfo {};
    SndFile input(sf_open(options.input.c_str(), SFM_READ, &inputInfo));
    if (!input) {
        struct stat st;
        if (stat(options.input.c_str(), &st) != 0) {
            fail(kExitBadInput, "cannot read input %s: %s", options.input.c_str(), std::strerror(errno));
        }
        fail(kExitBadInput, "cannot read input %s: %s", options.input.c_str(), sf_strerror(nullptr));
    }
    if (inputInfo.channels > 2) {
        fail(kExitBadInput, "input %s has %d channels; only mono and stereo files can be rendered",
            options.input.c_str(), inputInfo.channels);
    }
    if (inputInfo.samplerate <= 0 || inputInfo.frames < 0) {
        fail(kExitBadInput, "input %s has no usable sample rate or length", options.input.c_str());
    }
    const double sampleRate = inputInfo.samplerate;

    // Plug-in.
    lilvhost::World world;
    const LilvPlugin* plugin = world.findPlugin(lilvhost::kReelmirageUri);
    if (plugin == nullptr) {
        fail(kExitBadInput,
            "plug-in %s not found (looked in %s); build the bundle (make) or set LV2_PATH to the folder "
            "that contains Reelmirage.lv2, e.g. LV2_PATH=$PWD/build:/usr/lib/lv2",
            lilvhost::kReelmirageUri, world.searchPath().c_str());
    }
    const std::vector<lilvhost::PortInfo> ports = lilvhost::describePorts(world, plugin);

    // Settings, checked against the ports before anything is written.
    std::vector<std::pair<uint32_t, float>> startSettings;
    render::EchoSettings echo;
    for (const lilvhost::PortInfo& port : ports) {
        if (port.kind == lilvhost::PortKind::ControlInput) {
            echo.set(port.symbol, lilvhost::startValue(port));
        }
    }
    for (const render::ParameterSetting& setting : options.settings) {
        const lilvhost::PortInfo& port = resolveSetting(ports, setting);
        startSettings.emplace_back(port.index, static_cast<float>(setting.value));
        echo.set(setting.symbol, setting.value);
    }
    std::vector<render::EchoSettings> echoStates { echo };
    std::vector<TimedChange> changes;
    std::vector<render::TimedSetting> timed = options.timedSettings;
    std::stable_sort(timed.begin(), timed.end(),
        [](const render::TimedSetting& a, const render::TimedSetting& b) { return a.seconds < b.seconds; });
    for (const render::TimedSetting& t : timed) {
        const lilvhost::PortInfo& port = resolveSetting(ports, t.setting);
        changes.push_back({ static_cast<uint64_t>(std::llround(t.seconds * sampleRate)), port.index,
            static_cast<float>(t.setting.value) });
        echo.set(t.setting.symbol, t.setting.value);
        echoStates.push_back(echo);
    }

    const double tailSeconds
        = options.tailSeconds >= 0.0 ? options.tailSeconds : render::echoTailSeconds(echoStates);
    const uint64_t inputFrames = static_cast<uint64_t>(inputInfo.frames);
    const uint64_t totalFrames = inputFrames + static_cast<uint64_t>(std::llround(tailSeconds * sampleRate));
    if (!changes.empty() && changes.back().frame >= totalFrames) {
        fail(kExitBadInput, "--at %s s is after the end of the render (%.3f s)",
            formatValue(timed.back().seconds).c_str(), totalFrames / sampleRate);
    }

    struct stat outputStat;
    if (stat(options.output.c_str(), &outputStat) == 0 && S_ISDIR(outputStat.st_mode)) {
        fail(kExitBadInput, "cannot write output %s: it is a folder", options.output.c_str());
    }
    std::signal(SIGINT, onTerminatingSignal);
    std::signal(SIGTERM, onTerminatingSignal);
    lilvhost::PluginInstance instance(world, plugin, sampleRate, options.blockLength);
    if (!instance.ok()) {
        fail(kExitFailure, "%s", instance.error().c_str());
    }
    const size_t pluginInputs = instance.audioInputCount();
    const size_t pluginOutputs = instance.audioOutputCount();
    if (pluginOutputs == 0) {
        fail(kExitFailure, "the plug-in has no audio outputs");
    }

    // Output, under a temporary name until it is complete.
    const int outputFd = createTemporaryBeside(options.output);
    if (outputFd < 0) {
        fail(kExitBadInput, "cannot write output %s: %s", options.output.c_str(), std::strerror(errno));
    }
    SF_INFO outputInfo {};
    outputInfo.samplerate = inputInfo.samplerate;
    outputInfo.channels = static_cast<int>(pluginOutputs);
    outputInfo.format = outputFormat(options.output);
    SndFile output(sf_open_fd(outputFd, SFM_WRITE, &outputInfo, SF_TRUE));
    if (!output) {
        close(outputFd);
        fail(kExitBadInput, "cannot write output %s: %s", options.output.c_str(), sf_strerror(nullptr));
    }

    for (const auto& [portIndex, value] : startSettings) {
        instance.control(portIndex) = value;
    }
    if (options.tempo > 0.0) {
        instance.queueTransportPosition(options.tempo, 0);
    }

    const uint32_t block = options.blockLength;
    const int inputChannels = inputInfo.channels;
    std::vector<float> interleavedIn(static_cast<size_t>(block) * inputChannels);
    std::vector<float> interleavedOut(static_cast<size_t>(block) * pluginOutputs);
    ProgressBar progress;
    size_t nextChange = 0;
    uint64_t position = 0;
    while (position < totalFrames) {
        while (nextChange < changes.size() && changes[nextChange].frame <= position) {
            instance.control(changes[nextChange].portIndex) = changes[nextChange].value;
            ++nextChange;
        }
        uint64_t end = std::min<uint64_t>(position + block, totalFrames);
        if (nextChange < changes.size()) {
            end = std::min<uint64_t>(end, changes[nextChange].frame); // a change starts the next block
        }
        const uint32_t frames = static_cast<uint32_t>(end - position);

        sf_count_t got = 0;
        if (position < inputFrames) {
            got = sf_readf_float(input.get(), interleavedIn.data(), frames);
            if (got < 0) {
                got = 0;
            }
        }
        for (size_t k = 0; k < pluginInputs; ++k) {
            float* in = instance.audioInput(k);
            const int channel = static_cast<int>(std::min<size_t>(k, inputChannels - 1)); // mono feeds both
            for (uint32_t i = 0; i < frames; ++i) {
                in[i] = i < got ? interleavedIn[static_cast<size_t>(i) * inputChannels + channel] : 0.0f;
            }
        }

        instance.run(frames);

        for (size_t k = 0; k < pluginOutputs; ++k) {
            const float* out = instance.audioOutput(k);
            for (uint32_t i = 0; i < frames; ++i) {
                interleavedOut[static_cast<size_t>(i) * pluginOutputs + k] = out[i];
            }
        }
        if (sf_writef_float(output.get(), interleavedOut.data(), frames) != frames) {
            fail(kExitFailure, "writing %s failed: %s", options.output.c_str(), sf_strerror(output.get()));
        }
        position = end;
        progress.update(position, totalFrames);
    }
    progress.finish();
    input.close();

    if (output.close() != 0) {
        fail(kExitFailure, "writing %s failed while closing it", options.output.c_str());
    }
    if (std::rename(temporaryPath, options.output.c_str()) != 0) {
        fail(kExitFailure, "cannot move the finished render to %s: %s", options.output.c_str(),
            std::strerror(errno));
    }
    temporaryPath[0] = '\0';

    std::printf("wrote %s: %.3f s (%.3f s input, %.3f s tail), %d Hz, %zu channels\n", options.output.c_str(),
        totalFrames / sampleRate, inputFrames / sampleRate,
        totalFrames / sampleRate - inputFrames / sampleRate, inputInfo.samplerate, pluginOutputs);
    return 0;
}

int main(int argc, char** argv)
{
    try {
        return renderFile(argc, argv);
    } catch (const RenderError& error) {
        removeTemporary();
        std::fprintf(stderr, "reelmirage-render: error: %s\n", error.message.c_str());
        return error.code;
    }
}
