// reelmirage-render: renders a sound file through the Reelmirage LV2 plug-in,
// loaded from its bundle the way a host loads it (see renderUsage()).
//
// Everything the command line and the files can get wrong is checked before
// the output is opened; OutputFile decides how the output is written
// without harming anything else.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/ReelmirageVersion.h"
#include "tools/render/EchoTail.h"
#include "hostkit/LilvHost.h"
#include "tools/render/InputHeader.h"
#include "tools/render/OutputFile.h"
#include "tools/render/OutputFormat.h"
#include "tools/render/OutputStream.h"
#include "tools/render/Preroll.h"
#include "tools/render/RenderOptions.h"

namespace {

// The two failing codes that the usage text documents: bad input means that nothing was rendered,
// failure that something broke along the way. Success returns a plain 0.
constexpr int kExitBadInput = 2;
constexpr int kExitFailure = 1;

// Cleans up and then lets the signal end the process after all. The signal is blocked while its
// handler runs, so the one raised here is delivered on return, with the default action restored.
// The parent process then sees a death by that signal rather than an ordinary exit.
extern "C" void onTerminatingSignal(int signalNumber)
{
    render::OutputFile::discard(); // async-signal-safe
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Every signal whose default action ends the process and that can be
// caught: each removes the temporary file and then ends the process as it
// would have.  One ignored when the renderer starts (a shell's background
// job ignores SIGINT and SIGQUIT) stays ignored.  SIGPIPE is ignored: a
// reader that goes away makes the write fail, which is reported.
void handleTerminatingSignals()
{
    // SIGKILL and SIGSTOP are absent because they cannot be caught. Some of these names exist only
    // on Linux.
    const int terminating[]
        = { SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
              SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS };
    struct sigaction handler { };
    handler.sa_handler = onTerminatingSignal;
    sigfillset(&handler.sa_mask); // one handler at a time
    const auto install = [&handler](int signalNumber) {
        // Passing a null new action only reads the present one, so an ignored signal is found
        // before anything is changed.
        struct sigaction previous { };
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &handler, nullptr);
        }
    };
    for (const int signalNumber : terminating) {
        install(signalNumber);
    }
    // The real-time range is walked in a loop because SIGRTMIN and SIGRTMAX need not be
    // compile-time constants.
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        install(signalNumber);
    }
    // A write to a closed pipe now returns EPIPE, which OutputStream keeps as its first failure or
    // the encoder shows as a short count.
    std::signal(SIGPIPE, SIG_IGN);
}

// A bad input or a failure, reported by main as one line with its exit code.
struct RenderError {
    // Becomes the exit status of the process: kExitBadInput or kExitFailure.
    int code;
    std::string message;
};

// Leaves by an exception, not by exit(), so the destructors in renderFile run before main prints
// the message. The text is formatted before the throw, so arguments may point into temporaries of
// the caller. Anything past 2047 characters is cut.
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
    // %g keeps six significant digits, which also hides float rounding: 0.1f widened to double
    // prints as 0.1.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Checks a value against a control port's description and returns the port.
const lilvhost::PortInfo& resolveSetting(
    const std::vector<lilvhost::PortInfo>& ports, const render::ParameterSetting& setting)
{
    // The reference returned points into ports, so the vector must outlive it and must not be
    // resized meanwhile. A symbol that belongs to an audio or output port counts as unknown.
    const char* option = setting.option.c_str();
    for (const lilvhost::PortInfo& port : ports) {
        if (port.kind != lilvhost::PortKind::ControlInput || port.symbol != setting.symbol) {
            continue;
        }
        const double v = setting.value;
        // A bound of NaN means the port declares none, so that side is not tested.
        if ((!std::isnan(port.minimum) && v < port.minimum)
            || (!std::isnan(port.maximum) && v > port.maximum)) {
            fail(kExitBadInput, "%s: value %s for %s is outside its range %s to %s", option,
                formatValue(v).c_str(), port.symbol.c_str(), formatValue(port.minimum).c_str(),
                formatValue(port.maximum).c_str());
        }
        // Integer and toggled ports take whole numbers only: 2.5 is refused here instead of being
        // left to the plug-in to round.
        if ((port.integer || port.toggled) && v != std::floor(v)) {
            fail(kExitBadInput, "%s: %s takes whole numbers from %s to %s, not %s", option,
                port.symbol.c_str(), formatValue(port.minimum).c_str(), formatValue(port.maximum).c_str(),
                formatValue(v).c_str());
        }
        return port;
    }
    // fail() does not return, so the function needs no return statement here.
    fail(kExitBadInput, "%s: unknown control '%s'; the controls are: %s", option, setting.symbol.c_str(),
        lilvhost::controlInputSymbols(ports).c_str());
}

// One line on stderr that is not an error.
void warn(const char* format, ...)
{
    char text[2048];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "reelmirage-render: warning: %s\n", text);
}

// Runs create with stderr going to a temporary file and returns what was
// written there: the plug-in's own diagnostics while it instantiates, which
// become part of the renderer's one error line when it refuses.
template <typename Create> std::string captureStderr(Create create)
{
    // Text still buffered belongs to the real stderr and has to leave before descriptor 2 is
    // redirected.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // Keeps a second descriptor on the real stderr, the only way back once dup2 has replaced
    // descriptor 2.
    const int saved = capture != nullptr ? dup(STDERR_FILENO) : -1;
    // Capturing is optional: when a step fails, create still runs, with its messages going
    // straight to stderr, and the empty result means that nothing was captured.
    if (saved < 0 || dup2(fileno(capture), STDERR_FILENO) < 0) {
        if (capture != nullptr) {
            std::fclose(capture);
        }
        if (saved >= 0) {
            close(saved);
        }
        create();
        return "";
    }
    create();
    // Buffered diagnostics must reach the capture file before descriptor 2 points to the real
    // stderr again.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // Descriptor 2 and capture shared one file offset, which now stands after the last message, so
    // reading has to start over from the beginning.
    std::rewind(capture);
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) {
        text.append(chunk, n);
    }
    std::fclose(capture);
    return text;
}

// The first line of a plug-in's diagnostics, without their "[wpk] " prefix.
std::string firstLineOf(const std::string& text)
{
    // Without a newline find returns npos and the whole text is the line. An empty text gives an
    // empty line.
    std::string line = text.substr(0, text.find('\n'));
    const std::string prefix = "[wpk] ";
    if (line.compare(0, prefix.size(), prefix) == 0) {
        line.erase(0, prefix.size());
    }
    return line;
}

// A progress bar on stderr, drawn only on a terminal and only once the render
// has taken longer than a moment.
class ProgressBar {
public:
    // The clock starts at construction, so the bar is created just before the render loop, after
    // loading and pre-roll.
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
        // Nothing is drawn in the first half second, and after that at most ten times a second, so
        // short blocks do not flood the terminal. lastDrawn begins at the clock's epoch, which
        // lets the first drawing through.
        if (now - started < std::chrono::milliseconds(500)
            || now - lastDrawn < std::chrono::milliseconds(100)) {
            return;
        }
        lastDrawn = now;
        constexpr int kWidth = 40;
        // A total of 0 counts as done, which avoids dividing by zero.
        const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        // Both numbers are cut, not rounded: 3 of 8 frames is 0.375, which gives 15 of 40 marks
        // and 37%.
        const int filled = static_cast<int>(fraction * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) {
            bar[i] = i < filled ? '#' : '-';
        }
        bar[kWidth] = '\0';
        // The carriage return without a newline makes each drawing overwrite the last one.
        std::fprintf(stderr, "\rrendering [%s] %3d%%", bar, static_cast<int>(fraction * 100.0));
        std::fflush(stderr);
        drawn = true;
    }

    void finish()
    {
        if (drawn) {
            // The drawn line is at most 57 characters wide (11 before the bar, 40 in it, 6 after),
            // so 60 blanks wipe it whole. Widening the bar means widening this.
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
    // Can be called early to learn sf_close's result, which a destructor could not report. The
    // handle is cleared, so the destructor or a second call does nothing and gives 0.
    int close()
    {
        const int result = file != nullptr ? sf_close(file) : 0;
        file = nullptr;
        return result;
    }

private:
    SNDFILE* file;
};

// Why libsndfile wrote fewer frames than it was given: its own error when
// it has one, else the system's, else the plain fact.
std::string writeFailure(SNDFILE* file)
{
    // Depends on the caller having set errno to 0 before the write. Otherwise an old error from
    // some unrelated call would be reported as the cause.
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        return sf_strerror(file);
    }
    if (errno != 0) {
        return std::strerror(errno);
    }
    return "the encoder took fewer frames than it was given";
}

// An --at setting after its symbol was resolved to a port and its time to a frame. Frames count
// from the start of the input, so the pre-roll is not included.
struct TimedChange {
    uint64_t frame;
    uint32_t portIndex;
    float value;
};

} // namespace

// Runs in a fixed order: arguments, input, output plan, plug-in, settings, size check, and only
// then opening the output. Mistakes of the user are thus found while an existing file is still
// untouched. Problems leave through fail(), and main turns them into the message and the exit
// status.
int renderFile(int argc, char** argv)
{
    render::RenderOptions options;
    const std::string usageError = render::parseRenderArguments(argc, argv, options);
    if (!usageError.empty()) {
        fail(kExitBadInput, "%s (see reelmirage-render --help)", usageError.c_str());
    }
    if (options.help) {
        std::fputs(render::renderUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("reelmirage-render %s\n", REELMIRAGE_VERSION);
        return 0;
    }

    // Input.
    SF_INFO inputInfo {};
    SndFile input(sf_open(options.input.c_str(), SFM_READ, &inputInfo));
    if (!input) {
        // libsndfile does not always give the system's reason, so stat is asked first: a missing
        // file is reported with errno's text, an existing but unreadable format with libsndfile's.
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
    // Held as a double so that the divisions of frame counts further down give fractions of a
    // second.
    const double sampleRate = inputInfo.samplerate;

    // Output: its format and how it can be written, before anything else.
    render::OutputFormat format;
    std::string error;
    if (!render::outputFormatFor(options.output, options.formatName, format, error)) {
        fail(kExitBadInput, "%s", error.c_str());
    }
    render::OutputFile output;
    // Only decides how to write. The temporary file is made by open() further down, after the
    // remaining checks.
    error = output.prepare(options.output, options.input, format);
    if (!error.empty()) {
        fail(kExitBadInput, "%s", error.c_str());
    }

    // Plug-in.
    lilvhost::World world("Reelmirage.lv2");
    const LilvPlugin* plugin = world.findPlugin(lilvhost::kReelmirageUri);
    if (plugin == nullptr) {
        fail(kExitBadInput,
            "plug-in %s not found (looked in %s); build the bundle (make) or set LV2_PATH to the folder "
            "that contains Reelmirage.lv2, e.g. LV2_PATH=$PWD/build/lv2:/usr/lib/lv2",
            lilvhost::kReelmirageUri, world.searchPath().c_str());
    }
    // resolveSetting hands out references into this vector, so it stays unchanged from here on.
    const std::vector<lilvhost::PortInfo> ports = lilvhost::describePorts(world, plugin);

    // Settings, checked against the ports before anything is written.
    std::vector<std::pair<uint32_t, float>> startSettings;
    render::EchoSettings echo;
    // echo begins with the ports' own start values, so controls the user does not mention still
    // count in the tail length.
    for (const lilvhost::PortInfo& port : ports) {
        if (port.kind == lilvhost::PortKind::ControlInput) {
            echo.set(port.symbol, lilvhost::startValue(port));
        }
    }
    for (const render::ParameterSetting& setting : options.settings) {
        const lilvhost::PortInfo& port = resolveSetting(ports, setting);
        // A control set twice is listed twice. The values are applied in this order later, so the
        // last one on the command line wins, in the plug-in as in echo.
        startSettings.emplace_back(port.index, static_cast<float>(setting.value));
        echo.set(setting.symbol, setting.value);
    }
    // One snapshot for the start and one after each --at change, so the default tail can consider
    // every state the echo passes through.
    std::vector<render::EchoSettings> echoStates { echo };
    std::vector<TimedChange> changes;
    std::vector<render::TimedSetting> timed = options.timedSettings;
    // The sort is stable, so changes at the same time keep their command-line order and the later
    // one takes effect last. The render loop relies on the list being sorted.
    std::stable_sort(timed.begin(), timed.end(),
        [](const render::TimedSetting& a, const render::TimedSetting& b) { return a.seconds < b.seconds; });
    for (const render::TimedSetting& t : timed) {
        const lilvhost::PortInfo& port = resolveSetting(ports, t.setting);
        // Rounds to the nearest frame: 1.00001 s at 44100 Hz is frame 44100.441, which becomes
        // 44100.
        changes.push_back({ static_cast<uint64_t>(std::llround(t.seconds * sampleRate)), port.index,
            static_cast<float>(t.setting.value) });
        echo.set(t.setting.symbol, t.setting.value);
        echoStates.push_back(echo);
    }

    // --tail 0 is a real choice and is kept. Only the negative default asks for the computed tail.
    const double tailSeconds
        = options.tailSeconds >= 0.0 ? options.tailSeconds : render::echoTailSeconds(echoStates);
    const uint64_t tailFrames = static_cast<uint64_t>(std::llround(tailSeconds * sampleRate));
    // The length the header claims may exceed what libsndfile found in the file. It is kept only
    // to warn about the difference.
    const uint64_t declaredFrames = render::declaredFrames(input.get(), inputInfo);
    // Not constant: a read that comes up short in the loop lowers both this and totalFrames.
    uint64_t inputFrames = static_cast<uint64_t>(inputInfo.frames);
    uint64_t totalFrames = inputFrames + tailFrames;
    // The last entry is the latest, so testing it covers the rest. The last frame rendered is
    // totalFrames - 1: with 48000 frames in total, a change at frame 48000 would never be heard
    // and is refused.
    if (!changes.empty() && changes.back().frame >= totalFrames) {
        fail(kExitBadInput, "--at %s s is after the end of the render (%.3f s)",
            formatValue(timed.back().seconds).c_str(), totalFrames / sampleRate);
    }

    // A raw pointer carries the object out of the lambda, because captureStderr returns the
    // captured text. The unique_ptr takes it over right after.
    lilvhost::PluginInstance* created = nullptr;
    const std::string diagnostics = captureStderr(
        [&] { created = new lilvhost::PluginInstance(world, plugin, sampleRate, options.blockLength); });
    std::unique_ptr<lilvhost::PluginInstance> instancePointer(created);
    lilvhost::PluginInstance& instance = *instancePointer;
    if (!instance.ok()) {
        // A refusal comes from the file's sample rate, so it counts as bad input and carries the
        // plug-in's own first line as the reason. Other errors count as a failure.
        if (instance.refused()) {
            const std::string reason = firstLineOf(diagnostics);
            fail(kExitBadInput, "the plug-in cannot run at %d Hz, the sample rate of %s%s%s",
                inputInfo.samplerate, options.input.c_str(), reason.empty() ? "" : ": ", reason.c_str());
        }
        fail(kExitFailure, "%s", instance.error().c_str());
    }
    // The plug-in started, so whatever it printed while being captured is passed on instead of
    // being lost.
    std::fputs(diagnostics.c_str(), stderr);
    const size_t pluginInputs = instance.audioInputCount();
    const size_t pluginOutputs = instance.audioOutputCount();
    if (pluginOutputs == 0) {
        fail(kExitFailure, "the plug-in has no audio outputs");
    }
    // Can only be checked here, once the number of output channels and the length are known. For
    // stereo AIFF the limit of 4294963200 bytes is 536870400 frames at 8 bytes each, about 3.1
    // hours at 48 kHz.
    error = render::checkOutputSize(format, totalFrames, static_cast<int>(pluginOutputs));
    if (!error.empty()) {
        fail(kExitBadInput, "cannot write output %s: %s", options.output.c_str(), error.c_str());
    }

    // Output, under a temporary name until it is complete (or in place).
    handleTerminatingSignals();
    // The signal handlers are installed before this call, so there is no moment at which a
    // temporary file exists and a signal would leave it behind.
    const int outputFd = output.open(error);
    if (outputFd < 0) {
        fail(kExitBadInput, "%s", error.c_str());
    }
    SF_INFO outputInfo {};
    outputInfo.samplerate = inputInfo.samplerate;
    // The channel count follows the plug-in's outputs, not the input, so a mono file also gets the
    // plug-in's full output.
    outputInfo.channels = static_cast<int>(pluginOutputs);
    outputInfo.format = format.format;
    // Must be declared before sound: the encoder holds a pointer to it, and sf_close still writes
    // through it when sound is destroyed.
    render::OutputStream stream;
    SndFile sound(stream.open(outputFd, output.seekable(), outputInfo, error));
    if (!sound) {
        // Descriptor 1 belongs to the process and is left open.
        if (outputFd != STDOUT_FILENO) {
            close(outputFd);
        }
        // A kept failure means that writing the header failed, which is a failure with status 1.
        // Without one, libsndfile refused the settings, which is bad input with status 2.
        if (stream.failure() != 0) {
            fail(kExitFailure, "writing %s failed: %s", options.output.c_str(),
                std::strerror(stream.failure()));
        }
        fail(kExitBadInput, "cannot write output %s: %s", options.output.c_str(), error.c_str());
    }
    // Why a write failed: the descriptor's own error when one was kept.
    const auto writeFailed = [&stream](SNDFILE* file) {
        return stream.failure() != 0 ? std::string(std::strerror(stream.failure())) : writeFailure(file);
    };
    // Set before any audio is written. On closing, libsndfile then turns the header into a plain
    // WAV one if the file stayed small enough.
    if (format.rf64Downgrade) {
        sf_command(sound.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // Without this, a float sample above full scale could wrap around in the conversion to
    // integers and come out as a loud click.
    if (format.clipsToFullScale) {
        sf_command(sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }

    // Applied before the pre-roll, so that the start-up glides head for the chosen values and are
    // over when the input begins.
    for (const auto& [portIndex, value] : startSettings) {
        instance.control(portIndex) = value;
    }
    const uint32_t block = options.blockLength;

    // The pre-roll: silence, with the settings, until the start-up glide is
    // over; nothing of it is written.
    if (options.preroll) {
        // Rounded up, so the pre-roll is never shorter than the glides. For example, 1234.5 ms at
        // 44100 Hz would be 54441.45 frames and becomes 54442.
        uint64_t prerollFrames = static_cast<uint64_t>(std::ceil(render::kPrerollMs * sampleRate / 1000.0));
        for (size_t k = 0; k < pluginInputs; ++k) {
            std::fill_n(instance.audioInput(k), block, 0.0f);
        }
        while (prerollFrames > 0) {
            // The last run takes what is left: 54442 frames in blocks of 256 are 212 full runs and
            // one of 170.
            const uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(prerollFrames, block));
            instance.run(frames);
            prerollFrames -= frames;
        }
    }
    // Queued after the pre-roll, so the transport arrives with the first block of the input.
    if (options.tempo > 0.0) {
        instance.queueTransportPosition(options.tempo, 0);
    }

    const int inputChannels = inputInfo.channels;
    // Room for one full block. The loop never asks for more than block frames at once, which keeps
    // both buffers within bounds.
    std::vector<float> interleavedIn(static_cast<size_t>(block) * inputChannels);
    std::vector<float> interleavedOut(static_cast<size_t>(block) * pluginOutputs);
    ProgressBar progress;
    size_t nextChange = 0;
    uint64_t position = 0;
    uint64_t clipped = 0; // samples above full scale in a format that clips them
    float peak = 0.0f;
    bool warnedShortInput = false;
    // Captures by reference, so it prints inputFrames as shortened by then. The flag it sets keeps
    // the two places that call it from warning twice.
    const auto warnShortInput = [&](const char* reason) {
        warnedShortInput = true;
        warn("input %s ended at %.3f s, before the %.3f s its header declares%s%s", options.input.c_str(),
            inputFrames / sampleRate, declaredFrames / sampleRate, *reason != '\0' ? ": " : "", reason);
    };
    // totalFrames is read afresh on each pass, since a short input lowers it on the way.
    while (position < totalFrames) {
        // Applies all changes that are due, in sorted order. Afterwards the next one lies beyond
        // position, so cutting the block at it below cannot give an empty block.
        while (nextChange < changes.size() && changes[nextChange].frame <= position) {
            instance.control(changes[nextChange].portIndex) = changes[nextChange].value;
            ++nextChange;
        }
        uint64_t end = std::min<uint64_t>(position + block, totalFrames);
        if (nextChange < changes.size()) {
            // Controls are constant within a run, so the block is cut to make the change exact to
            // the frame. With blocks of 256 and a change at frame 300, the runs cover 0 to 255,
            // 256 to 299 and then from 300 on.
            end = std::min<uint64_t>(end, changes[nextChange].frame); // a change starts the next block
        }

        sf_count_t got = 0;
        if (position < inputFrames) {
            // Reads no further than the input's end, though the block may go on into the tail: an
            // input of 1000 frames, at position 768 with end 1024, wants 232 frames.
            const sf_count_t wanted
                = static_cast<sf_count_t>(std::min<uint64_t>(end, inputFrames) - position);
            got = std::max<sf_count_t>(sf_readf_float(input.get(), interleavedIn.data(), wanted), 0);
            if (got < wanted) {
                // The input ends here, whatever its header said: the tail
                // follows the last frame read.
                inputFrames = position + static_cast<uint64_t>(got);
                // The tail keeps its full length and moves forward to the new end. If 1000 frames
                // were promised and the read at 768 gives 100, the input is 868 frames long.
                // Without a tail, end drops to 868 too.
                totalFrames = inputFrames + tailFrames;
                end = std::min(end, totalFrames);
                const char* reason = sf_error(input.get()) != SF_ERR_NO_ERROR ? sf_strerror(input.get()) : "";
                warnShortInput(reason);
            }
            // The other case of a short input: libsndfile had already lowered its frame count when
            // opening the file, so each read succeeds and only the comparison with the header
            // shows the loss.
            if (!warnedShortInput && position + static_cast<uint64_t>(got) == inputFrames
                && inputFrames < declaredFrames) {
                warnShortInput(""); // a data chunk that claims more than the file holds
            }
        }
        const uint32_t frames = static_cast<uint32_t>(end - position);
        for (size_t k = 0; k < pluginInputs; ++k) {
            float* in = instance.audioInput(k);
            // Plug-in inputs beyond the file's channels repeat its last channel: for mono, inputs
            // 0 and 1 both take channel 0, while stereo maps one to one.
            const int channel = static_cast<int>(std::min<size_t>(k, inputChannels - 1)); // mono feeds both
            for (uint32_t i = 0; i < frames; ++i) {
                // Frames past those read are silence, which fills the rest of the block where the
                // input ends and whole blocks of the tail, where got stays 0.
                in[i] = i < got ? interleavedIn[static_cast<size_t>(i) * inputChannels + channel] : 0.0f;
            }
        }

        instance.run(frames);

        for (size_t k = 0; k < pluginOutputs; ++k) {
            const float* out = instance.audioOutput(k);
            for (uint32_t i = 0; i < frames; ++i) {
                // Samples of one frame lie side by side: with two outputs, frame 3 of output 1
                // goes to index 7.
                interleavedOut[static_cast<size_t>(i) * pluginOutputs + k] = out[i];
            }
        }
        if (format.clipsToFullScale) {
            // Counted here from the float samples because the encoder clips without saying so. A
            // level of exactly 1.0 is not counted.
            for (size_t i = 0; i < static_cast<size_t>(frames) * pluginOutputs; ++i) {
                const float level = std::fabs(interleavedOut[i]);
                clipped += level > 1.0f ? 1 : 0;
                peak = std::max(peak, level);
            }
        }
        // Cleared so that writeFailure() can take a value other than 0 as the cause of this write.
        errno = 0;
        // Both tests are needed: the encoder may accept all frames although a write below it
        // failed, and on the direct AU path only the count shows a failure.
        if (sf_writef_float(sound.get(), interleavedOut.data(), frames) != frames || stream.failure() != 0) {
            fail(kExitFailure, "writing %s failed: %s", options.output.c_str(),
                writeFailed(sound.get()).c_str());
        }
        position = end;
        progress.update(position, totalFrames);
    }
    progress.finish();
    input.close();

    // Closing writes the encoder's last data and the final header, so it has to come before
    // commit() syncs the file and moves it into place.
    const int closed = sound.close();
    // The stream's own errno is preferred, since it names the system's reason and can be set even
    // when sf_close answers 0.
    if (closed != 0 || stream.failure() != 0) {
        fail(kExitFailure, "writing %s failed while closing it: %s", options.output.c_str(),
            stream.failure() != 0 ? std::strerror(stream.failure()) : sf_error_number(closed));
    }
    // Only now does the complete file take its final name. If this fails, the temporary file is
    // still there and main removes it.
    error = output.commit(outputFd);
    if (!error.empty()) {
        fail(kExitFailure, "%s", error.c_str());
    }

    // Changes can be left over only when the input came up short, because the check before the
    // render refused those beyond the expected end.
    if (nextChange < changes.size()) {
        warn("%zu --at change(s) came after the end of the shortened input's render and were not applied",
            changes.size() - nextChange);
    }
    if (clipped > 0) {
        // The peak is above 1 here, so the level is positive: a peak of 2.0 is reported as +6.0
        // dBFS.
        warn("%llu samples above full scale were clipped (peak %.3f, %+.1f dBFS); a .wav output keeps them",
            static_cast<unsigned long long>(clipped), peak, 20.0 * std::log10(peak));
    }
    // The audio may be on standard output: then the report goes to stderr.
    std::fprintf(output.toStandardOutput() ? stderr : stdout,
        "%s: %.3f s (%.3f s input, %.3f s tail), %d Hz, %zu channels\n", output.report().c_str(),
        totalFrames / sampleRate, inputFrames / sampleRate,
        totalFrames / sampleRate - inputFrames / sampleRate, inputInfo.samplerate, pluginOutputs);
    return 0;
}

// renderFile has unwound before the handler runs, so the encoder is closed by the time the
// temporary file is removed. discard() does nothing when there is no such file, which makes it
// right for errors found early as well.
int main(int argc, char** argv)
{
    try {
        return renderFile(argc, argv);
    } catch (const RenderError& error) {
        render::OutputFile::discard();
        std::fprintf(stderr, "reelmirage-render: error: %s\n", error.message.c_str());
        return error.code;
    }
}
