#include "plugin/PatchPlugin_Reelmirage.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "framework/extra/Diagnostics.hpp"
#include "patch/Patch_Reelmirage.h"
#include "runtime/Message.h"

namespace WPK {

namespace {

// The declarations as hosts have always seen them: dry and varispeed enable
// are switches (0x03), the two modes whole numbers (0x05), the rest plain
// automatable values (0x01).
static_assert(PatchPlugin_Reelmirage::parameterHints(kPatchParameters[kParamDry].kind) == 0x03
        && PatchPlugin_Reelmirage::parameterHints(kPatchParameters[kParamEcho].kind) == 0x01
        && PatchPlugin_Reelmirage::parameterHints(kPatchParameters[kParamFeedbackMode].kind) == 0x05,
    "hint flags of the three kinds");

// Receivers outside the parameter set; the echo patch declares neither, so
// its dispatch drops these messages.
constexpr uint32_t kMidiRealtimeReceiver = 0x6FFF0BCF;
constexpr uint32_t kTempoReceiver = 0xDF8C2721;

// MIDI realtime status values.
constexpr double kMidiClock = 248.0;
constexpr double kMidiStart = 250.0;
constexpr double kMidiContinue = 251.0;
constexpr double kMidiStop = 252.0;
constexpr double kMidiReset = 255.0;

// The lowest sample rate the echo is created at.  The patch's start-up runs
// inside a block, where denormals read as zero: at a rate below about 1e-35
// Hz (a denormal float from a host) the tables would be sized to no sample
// at all and their wrap timers would re-fire forever with a delay of 0.
// From 1 Hz on, every term the start-up derives from the rate is a normal
// float.
constexpr double kLowestSampleRate = 1.0;

constexpr int kArenaKb = 10;
constexpr int kInputRingKb = 7;
constexpr int kOutputRingKb = 2;

// Denormal numbers in decaying echo tails cost the feedback filters up to
// four times their normal time.  For the duration of one block the patch
// flushes them to zero (FTZ) and reads them as zero (DAZ); the caller's
// floating-point state is restored afterwards.  On 64-bit Arm the one FZ bit
// of the FPCR does both.  Writing the control register takes the processor
// a while: for a host that flushes already (many do) the block leaves it as
// it is, on 64-bit Arm on its way out too (the FPCR holds no status flags).
class DenormalsFlushed {
public:
#if defined(__aarch64__)
    DenormalsFlushed()
        : saved(readControlRegister())
    {
        if ((saved | kFlushToZero) != saved)
            writeControlRegister(saved | kFlushToZero);
    }
    ~DenormalsFlushed()
    {
        if ((saved | kFlushToZero) != saved)
            writeControlRegister(saved);
    }

private:
    static uint64_t readControlRegister()
    {
        uint64_t fpcr;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        return fpcr;
    }
    static void writeControlRegister(uint64_t fpcr)
    {
        asm volatile("msr fpcr, %0" : : "r"(fpcr));
    }
    static constexpr uint64_t kFlushToZero = uint64_t(1) << 24;
    uint64_t saved;
#elif defined(__SSE2__)
    DenormalsFlushed()
        : saved(_mm_getcsr())
    {
        if ((saved | kFlushing) != saved)
            _mm_setcsr(saved | kFlushing);
    }
    // The status flags the block raised are the caller's no more than the
    // control bits: always written back.
    ~DenormalsFlushed()
    {
        _mm_setcsr(saved);
    }

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    static constexpr unsigned kFlushing = kFlushToZero | kDenormalsAreZero;
    unsigned saved;
#endif
};

// The patch never sends outside itself; installing this hook keeps the
// output ring out of use.
void ignoreSentMessage(PatchContextInterface*, void*, uint32_t, const Message*) { }

void printPatchMessage(PatchContextInterface*, const char* name, const char* text)
{
    char line[64];
    std::snprintf(line, sizeof line, "%.48s %s", name, text);
    std::printf("> %s \n", line);
}

} // namespace

PatchPlugin_Reelmirage::PatchPlugin_Reelmirage()
    : Plugin(kParameterCount, 0, 0)
    , wasPlaying(false)
    , nextClockTick(0.0)
    , blockStartSample(0.0)
    , patch(nullptr)
{
    for (uint32_t i = 0; i < kParameterCount; ++i)
        parameterValues[i] = kPatchParameters[i].defaultValue;

    patch = createHookedPatch(hostSampleRate());
    for (uint32_t i = 0; i < kParameterCount; ++i)
        applyParameterValue(i, kPatchParameters[i].defaultValue);
}

PatchPlugin_Reelmirage::~PatchPlugin_Reelmirage()
{
    destroyPatch(patch);
}

Patch_Reelmirage* PatchPlugin_Reelmirage::createHookedPatch(double sampleRate)
{
    Patch_Reelmirage* created = sampleRate >= kLowestSampleRate
        ? createPatch(kArenaKb, kInputRingKb, kOutputRingKb, sampleRate)
        : nullptr;
    if (created == nullptr) {
        w_logMessage("The echo cannot run at sample rate %g", sampleRate);
        return nullptr;
    }
    created->attachUserData(this);
    created->attachSendHook(ignoreSentMessage);
    created->attachPrintHook(printPatchMessage);
    return created;
}

const char* PatchPlugin_Reelmirage::pluginName() const
{
    return "Reelmirage";
}
const char* PatchPlugin_Reelmirage::pluginLabel() const
{
    return "Reelmirage";
}
const char* PatchPlugin_Reelmirage::pluginDescription() const
{
    return "Rename Me";
}
const char* PatchPlugin_Reelmirage::pluginMaker() const
{
    return "Wirekiln";
}
const char* PatchPlugin_Reelmirage::pluginLicense() const
{
    return "ISC";
}
uint32_t PatchPlugin_Reelmirage::pluginVersion() const
{
    return 1;
} // 0.0.1
int64_t PatchPlugin_Reelmirage::pluginUniqueId() const
{
    return 0xFE7DB84D;
}

void PatchPlugin_Reelmirage::describeParameter(uint32_t index, PluginParameter& parameter)
{
    if (index >= kParameterCount)
        return;
    const PatchParameter& p = kPatchParameters[index];
    parameter.name = p.displayName;
    parameter.symbol = p.symbol;
    parameter.hints = parameterHints(p.kind);
    parameter.range.minimum = p.minimum;
    parameter.range.maximum = p.maximum;
    parameter.range.defaultValue = p.defaultValue;
}

float PatchPlugin_Reelmirage::parameterValue(uint32_t index) const
{
    return parameterValues[index];
}

// Audio thread: posting copies the message into the patch's fixed input
// ring; the patch applies it at the start of its next block.
void PatchPlugin_Reelmirage::applyParameterValue(uint32_t index, float value)
{
    if (index >= kParameterCount)
        return;
    if (patch != nullptr)
        patch->postFloat(kPatchParameters[index].receiver, value);
    parameterValues[index] = value;
}

void PatchPlugin_Reelmirage::postTransportMessages(uint32_t frames)
{
    const PluginTimePosition& position = hostTimePosition();

    if (position.playing) {
        if (position.frame == 0)
            patch->postFormatted(kMidiRealtimeReceiver, 0.0, "ff", kMidiReset, 0.0);
        if (!wasPlaying)
            patch->postFormatted(
                kMidiRealtimeReceiver, 0.0, "ff", position.frame == 0 ? kMidiStart : kMidiContinue, 0.0);
    } else if (wasPlaying) {
        patch->postFormatted(kMidiRealtimeReceiver, 0.0, "ff", kMidiStop, 0.0);
    }
    wasPlaying = position.playing;

    if (!(position.playing && position.bbtValid))
        return;

    // 24 clock ticks per beat, counted only over blocks that play with a
    // valid position, so the tick phase carries over stops and jumps.
    const double blockEnd = blockStartSample + frames;
    if (nextClockTick >= 0.0 && blockStartSample >= 0.0 && blockEnd > blockStartSample
        && nextClockTick < blockEnd) {
        const double rate = patch->sampleRate();
        const float samplesPerBeat = static_cast<float>(60.0 * rate / position.beatsPerMinute);
        const float samplesPerTick = static_cast<float>(samplesPerBeat * 0.041666666666666664);
        // Ticks closer than one sample cannot be clocked, and a host tempo
        // of infinity or 1e38 makes the interval 0 or too small to move the
        // count on (or an almost-zero tempo makes it infinite): such a block
        // gets no ticks, and the count resumes from its end.
        if (!(samplesPerTick >= 1.0f && std::isfinite(samplesPerTick)))
            nextClockTick = blockEnd;
        while (nextClockTick < blockEnd) {
            const double delayMs = (nextClockTick - blockStartSample) * 1000.0 / rate;
            if (delayMs >= 0.0)
                patch->postFormatted(kMidiRealtimeReceiver, delayMs, "ff", kMidiClock, 0.0);
            nextClockTick += samplesPerTick;
        }
    }
    blockStartSample = blockEnd;
}

void PatchPlugin_Reelmirage::process(const float** inputs, float** outputs, uint32_t frames)
{
    if (patch == nullptr) {
        // A failed rebuild leaves no patch: output silence.
        std::memset(outputs[0], 0, sizeof(float) * frames);
        std::memset(outputs[1], 0, sizeof(float) * frames);
        return;
    }

    postTransportMessages(frames);

    const PluginTimePosition& position = hostTimePosition();
    if (position.playing && position.bbtValid)
        patch->postFormatted(kTempoReceiver, 0.0, "f", position.beatsPerMinute);

    const DenormalsFlushed flushed;
    patch->processBlock(inputs, outputs, static_cast<int>(frames));
}

// A new rate means a new patch: every delay line and echo tail is cleared,
// and the current values are sent to the new patch before its first block.
// A rate the patch cannot run at (one whose tape cannot be allocated) is
// refused with a message: the running patch stays, at its rate.
bool PatchPlugin_Reelmirage::onSampleRateChange(double newRate)
{
    if (patch != nullptr && newRate == patch->sampleRate())
        return true; // back to the running rate after a refused one
    Patch_Reelmirage* rebuilt = createHookedPatch(newRate);
    if (rebuilt == nullptr && patch != nullptr)
        return false;
    destroyPatch(patch);
    patch = rebuilt;
    for (uint32_t i = 0; i < kParameterCount; ++i)
        applyParameterValue(i, parameterValues[i]);
    return patch != nullptr;
}

// Activated again after a deactivate: the plug-in becomes what construction
// made it, a new patch at the running rate given the defaults, and the
// transport messages start over.  The binding then hands it the host's
// values again, as to a new instance in its first block: the glides those
// values start depend on what the patch received before them, so only this
// order sounds exactly like a new instance.  Should the new patch not be
// allocated, the running one stays, with its values.
void PatchPlugin_Reelmirage::onRestart()
{
    if (patch == nullptr)
        return;
    Patch_Reelmirage* restarted = createHookedPatch(patch->sampleRate());
    if (restarted == nullptr)
        return;
    destroyPatch(patch);
    patch = restarted;
    wasPlaying = false;
    nextClockTick = 0.0;
    blockStartSample = 0.0;
    for (uint32_t i = 0; i < kParameterCount; ++i)
        applyParameterValue(i, kPatchParameters[i].defaultValue);
}

// The factory.  A plug-in whose patch could not be allocated is not handed
// out: instantiation then fails cleanly instead of running without a patch.
Plugin* makePlugin()
{
    PatchPlugin_Reelmirage* plugin = new (std::nothrow) PatchPlugin_Reelmirage();
    if (plugin != nullptr && !plugin->hasPatch()) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

} // namespace WPK
