// Patch_Reelmirage: the control graph behind the receivers, the tape presets,
// the start-up sequence, table maintenance and the filter designs.
//
// Everything here runs on the audio thread while the block loop delivers a
// scheduled message, between two frames.  A chain runs to its end by direct
// calls before the next frame is computed; every message it builds carries
// the time stamp of the message that caused it.  Where one message fans out,
// the order of the calls below is the patch's order: keep it.
#include <cstring>

#include "objects/UnaryOperator.h"
#include "patch/PatchTiming.h"
#include "patch/Patch_Reelmirage.h"
#include "patch/TapePresets.h"

namespace {

constexpr float kTwoPi = 6.28319f; // as the filter designs have it

// The value a selecting receiver compares: the float in atom 0, or the one
// behind a leading selector "symbol".
bool selectedValue(const Message* m, float* value)
{
    if (m->isFloat(0)) {
        *value = m->floatAt(0);
        return true;
    }
    if (atomIsSymbol(m, 0, "symbol") && m->isFloat(1)) {
        *value = m->floatAt(1);
        return true;
    }
    return false;
}

// Selection compares bit patterns: -0.0 is not 0, a NaN matches nothing.
bool sameBits(float a, float b)
{
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

template <typename T> T* self(PatchContext* context)
{
    return static_cast<T*>(context);
}

} // namespace

// ================================================================ dispatch tables

template <Patch_Reelmirage::Handler H>
void Patch_Reelmirage::receive(PatchContext* context, int, const Message* m)
{
    (self<Patch_Reelmirage>(context)->*H)(m);
}

const MessageSender Patch_Reelmirage::kReceiverHandlers[] = {
    &receive<&Patch_Reelmirage::onDry>,
    &receive<&Patch_Reelmirage::onEcho>,
    &receive<&Patch_Reelmirage::onFeedback>,
    &receive<&Patch_Reelmirage::onFeedbackMode>,
    &receive<&Patch_Reelmirage::onTapeheadMode>,
    &receive<&Patch_Reelmirage::onVarispeed>,
    &receive<&Patch_Reelmirage::onVarispeedEnable>,
    &receive<&Patch_Reelmirage::onHeadTime<1>>,
    &receive<&Patch_Reelmirage::onHeadTime<2>>,
    &receive<&Patch_Reelmirage::onHeadTime<3>>,
    &receive<&Patch_Reelmirage::onHeadTime<4>>,
    &receive<&Patch_Reelmirage::onHeadTime<5>>,
    &receive<&Patch_Reelmirage::onHeadTime<6>>,
    &receive<&Patch_Reelmirage::onHeadOutput<1>>,
    &receive<&Patch_Reelmirage::onHeadOutput<2>>,
    &receive<&Patch_Reelmirage::onHeadOutput<3>>,
    &receive<&Patch_Reelmirage::onHeadOutput<4>>,
    &receive<&Patch_Reelmirage::onHeadOutput<5>>,
    &receive<&Patch_Reelmirage::onHeadOutput<6>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<1>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<2>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<3>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<4>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<5>>,
    &receive<&Patch_Reelmirage::onHeadFeedback<6>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 1>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 2>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 1>>,
    &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 2>>,
    &receive<&Patch_Reelmirage::onMidFrequency>,
    &receive<&Patch_Reelmirage::onMidQ>,
    &receive<&Patch_Reelmirage::onMidGain>,
    &receive<&Patch_Reelmirage::onWowAndFlutter>,
    &receive<&Patch_Reelmirage::onChorusSend>,
    &receive<&Patch_Reelmirage::onSpeedFactor>,
    &receive<&Patch_Reelmirage::onThreshold>,
    &receive<&Patch_Reelmirage::onRatio>,
    &receive<&Patch_Reelmirage::onStartup>,
};

void Patch_Reelmirage::deliverToReceiver(uint32_t receiverHash, const Message* message)
{
    static_assert(
        sizeof kReceiverHandlers == kReceiverCount * sizeof(MessageSender), "one handler per receiver");
    for (int r = 0; r < kReceiverCount; ++r) {
        if (kReceivers[r].hash == receiverHash) {
            schedule(message, kReceiverHandlers[r], 0);
            return;
        }
    }
}

// The chain each preset slot goes to (TapePresets.h has the slot layout).
const Patch_Reelmirage::Handler Patch_Reelmirage::kPresetSlotTargets[] = {
    &Patch_Reelmirage::onHeadTime<6>,
    &Patch_Reelmirage::onHeadTime<5>,
    &Patch_Reelmirage::onHeadTime<4>,
    &Patch_Reelmirage::onHeadTime<3>,
    &Patch_Reelmirage::onHeadTime<2>,
    &Patch_Reelmirage::onHeadTime<1>,
    &Patch_Reelmirage::onHeadOutput<6>,
    &Patch_Reelmirage::onHeadOutput<5>,
    &Patch_Reelmirage::onHeadOutput<4>,
    &Patch_Reelmirage::onHeadOutput<3>,
    &Patch_Reelmirage::onHeadOutput<2>,
    &Patch_Reelmirage::onHeadOutput<1>,
    &Patch_Reelmirage::onHeadFeedback<6>,
    &Patch_Reelmirage::onHeadFeedback<5>,
    &Patch_Reelmirage::onHeadFeedback<4>,
    &Patch_Reelmirage::onHeadFeedback<3>,
    &Patch_Reelmirage::onHeadFeedback<2>,
    &Patch_Reelmirage::onHeadFeedback<1>,
    &Patch_Reelmirage::onWowAndFlutter,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 2>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 2>,
    &Patch_Reelmirage::onMidGain,
    &Patch_Reelmirage::onMidFrequency,
    &Patch_Reelmirage::onMidQ,
};

const MessageSender Patch_Reelmirage::kHeadProductOutlets[6] = {
    &headProductOut<1>,
    &headProductOut<2>,
    &headProductOut<3>,
    &headProductOut<4>,
    &headProductOut<5>,
    &headProductOut<6>,
};

const MessageSender Patch_Reelmirage::kFilterFrequencyOutlets[kDesignedFilterCount] = {
    &filterFrequencyOut<0>,
    &filterFrequencyOut<1>,
    &filterFrequencyOut<2>,
    &filterFrequencyOut<3>,
    &filterFrequencyOut<4>,
    &filterFrequencyOut<5>,
    &filterFrequencyOut<6>,
    &filterFrequencyOut<7>,
    &filterFrequencyOut<8>,
    &filterFrequencyOut<9>,
    &filterFrequencyOut<10>,
    &filterFrequencyOut<11>,
};

const MessageSender Patch_Reelmirage::kTableSizeOutlets[kTableCount] = {
    &tableSizeOut<kTapeTable>,
    &tableSizeOut<kLeftChorusTable>,
    &tableSizeOut<kRightChorusTable>,
};

const MessageSender Patch_Reelmirage::kWrapTimerSenders[kTableCount] = {
    &wrapTimerFired<kTapeTable>,
    &wrapTimerFired<kLeftChorusTable>,
    &wrapTimerFired<kRightChorusTable>,
};

void Patch_Reelmirage::sendFloat(Handler handler, float value, uint32_t timestamp)
{
    MessageBuffer<1> m;
    initFloatMessage(m.get(), timestamp, value);
    (this->*handler)(m.get());
}

// ================================================================ start-up

void Patch_Reelmirage::onStartup(const Message* message)
{
    const uint32_t ts = message->timestamp;
    const float sr = static_cast<float>(rate);

    // 1 ... 3: the compressor starts from ratio 1 and threshold 70 and ends
    // at ratio 21 and threshold 74; the chorus tables are sized between.
    sendFloat(&Patch_Reelmirage::onRatio, 1.0f, ts);
    sendFloat(&Patch_Reelmirage::onThreshold, 70.0f, ts);
    sizeTable(kRightChorusTable, sr, ts);
    sizeTable(kLeftChorusTable, sr, ts);
    sendFloat(&Patch_Reelmirage::onRatio, 21.0f, ts);
    sendFloat(&Patch_Reelmirage::onThreshold, 74.0f, ts);

    // 4: the speed line's tick delay, in samples.
    speedLine.tickTimer.setDelaySamples(binaryOp(kOpMaximum, kSpeedGrainMs * (sr / 1000.0f), 1.0f));

    // 5: the tape.
    sizeTable(kTapeTable, sr, ts);

    // 6: filter designs, each storing its sample-rate term before it runs.
    const float radiansPerSample = binaryOp(kOpDivide, kTwoPi, sr);
    recordLowPass.radiansPerSample = radiansPerSample;
    recordLowPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignRecordLowPass]);
    for (int k = 0; k < 3; ++k) {
        toneHighPass[k].sampleRate = sr;
        toneHighPass[k].frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignToneHighPass1 + k]);
    }
    for (int k = 0; k < 3; ++k) {
        toneLowPass[k].radiansPerSample = radiansPerSample;
        toneLowPass[k].frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignToneLowPass1 + k]);
    }
    midSampleRate = sr;
    midQ.emit(this, ts, &midQOut);
    midFrequency.emit(this, ts, &midFrequencyOut);
    for (int k = 0; k < 2; ++k) {
        inputHighPass[k].sampleRate = sr;
        inputHighPass[k].frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignInputHighPassLeft + k]);
    }
    feedbackLowPass.radiansPerSample = radiansPerSample;
    feedbackLowPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignFeedbackLowPass]);
    feedbackHighPass.sampleRate = sr;
    feedbackHighPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignFeedbackHighPass]);
    echoHighPass.sampleRate = sr;
    echoHighPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignEchoHighPass]);

    // 7: the speed line's sample-rate terms.
    speedLine.sampleRate = sr;
    speedLine.grainSamples = (kSpeedGrainMs * sr) / 1000.0f;
    speedLine.current = 0.0f;
    speedLine.stepDivider = kSpeedGrainMs;

    // 8: delay reads, heads 6, 1, 2, 4, 3, 5, then right and left chorus.
    for (const int h : { 5, 0, 1, 3, 2, 4 })
        headRead[h].setUp(tables[kTapeTable], sr);
    chorusRead[1].setUp(tables[kRightChorusTable], sr);
    chorusRead[0].setUp(tables[kLeftChorusTable], sr);
}

void Patch_Reelmirage::DelayRead::setUp(const Table& table, float sampleRate)
{
    const float size = static_cast<float>(table.size);
    maximumDelay.value = size - 1.0f;
    wrapLength.value = size;
    samplesPerMs.value = sampleRate / 1000.0f;
}

// ================================================================ table maintenance

void Patch_Reelmirage::sizeTable(int table, float sampleRate, uint32_t timestamp)
{
    MessageBuffer<2> resize;
    initMessage(resize.get(), 2, timestamp);
    setSymbolAtom(resize.get(), 0, "resize");
    setFloatAtom(resize.get(), 1, tableSamples(sampleRate, kTables[table].milliseconds));
    // The table rounds up and answers its new size.
    tables[table].onMessage(this, resize.get(), kTableSizeOutlets[table]);
}

template <int T> void Patch_Reelmirage::tableSizeOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->startTableMaintenance(T, m);
}

// From the resize on, the table is rewritten from index 0 every size
// samples, and its guard sample copies index 0 one sample after each wrap.
void Patch_Reelmirage::startTableMaintenance(int table, const Message* sizeMessage)
{
    if (!sizeMessage->isFloat(0))
        return;
    mirrorTimer[table].setDelaySamples(1.0f);
    wrapTimer[table].setDelaySamples(sizeMessage->floatAt(0));
    MessageBuffer<1> bang;
    initBangMessage(bang.get(), sizeMessage->timestamp);
    wrapTimer[table].post(this, bang.get(), kWrapTimerSenders[table]);
}

template <int T> void Patch_Reelmirage::wrapTimerFired(PatchContext* context, int, const Message* m)
{
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->wrapTimer[T].releaseSlot(m);
    patch->mirrorTimer[T].post(patch, m, &mirrorTimerFired<T>);
    patch->wrapTimer[T].post(patch, m, &wrapTimerFired<T>);
    patch->writers[T].restart();
}

template <int T> void Patch_Reelmirage::mirrorTimerFired(PatchContext* context, int, const Message* m)
{
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->mirrorTimer[T].releaseSlot(m);
    MessageBuffer<1> mirror;
    initSymbolMessage(mirror.get(), m->timestamp, "mirror");
    patch->tables[T].onMessage(patch, mirror.get(), nullptr);
}

// ================================================================ filter designs

// First-order high-pass y = ((1 + c) / 2) (x - x1) + c y1 with
// c = 1 - 2 pi f / sr, limited to 0 ... 1.
void Patch_Reelmirage::HighPassSection::design(float hz)
{
    const float f = binaryOp(kOpMaximum, hz, 1.0f);
    const float w = binaryOp(kOpDivide, f * kTwoPi, sampleRate);
    float c = 1.0f - w;
    c = binaryOp(kOpMinimum, c, 1.0f);
    c = binaryOp(kOpMaximum, c, 0.0f);
    gain.value = (c + 1.0f) * 0.5f;
    coefficient.value = c * -1.0f;
}

// One-pole low-pass y = k x + (1 - k) y1 with k = 2 pi f / sr, limited to 0 ... 1.
void Patch_Reelmirage::LowPassSection::design(float hz)
{
    float k = hz * radiansPerSample;
    k = binaryOp(kOpMinimum, k, 1.0f);
    k = binaryOp(kOpMaximum, k, 0.0f);
    coefficient.value = k - 1.0f;
    gain.value = k;
}

// Resonator y = b0 x + 2 r cos(w) y1 - r^2 y2 with w = 2 pi f / sr,
// m = min(w / Q, 1) and r = 1 - m.  The coefficients change in the order
// a2, a1, b0.
void Patch_Reelmirage::designMidBandPass(float frequency)
{
    const float omega = binaryOp(kOpDivide, frequency * kTwoPi, midSampleRate);
    const float twoCos = unaryOp(kOpCosine, omega) * 2.0f;
    const float m = binaryOp(kOpMinimum, binaryOp(kOpDivide, omega, midQDivisor), 1.0f);
    const float r = (m * -1.0f) + 1.0f;
    midBandPass.setA2((binaryOp(kOpPower, r, 2.0f) * -1.0f) * -1.0f);
    midBandPass.setA1((r * twoCos) * -1.0f);
    midBandPass.setB0((m * 2.0f) * (m + r * omega));
}

Variable& Patch_Reelmirage::frequencyOf(int filter)
{
    switch (filter) {
    case kDesignToneHighPass1:
    case kDesignToneHighPass1 + 1:
    case kDesignToneHighPass1 + 2:
        return toneHighPass[filter - kDesignToneHighPass1].frequency;
    case kDesignToneLowPass1:
    case kDesignToneLowPass1 + 1:
    case kDesignToneLowPass1 + 2:
        return toneLowPass[filter - kDesignToneLowPass1].frequency;
    case kDesignRecordLowPass:
        return recordLowPass.frequency;
    case kDesignInputHighPassLeft:
        return inputHighPass[0].frequency;
    case kDesignInputHighPassRight:
        return inputHighPass[1].frequency;
    case kDesignFeedbackLowPass:
        return feedbackLowPass.frequency;
    case kDesignFeedbackHighPass:
        return feedbackHighPass.frequency;
    default:
        return echoHighPass.frequency;
    }
}

void Patch_Reelmirage::runDesign(int filter, float frequency)
{
    switch (filter) {
    case kDesignToneHighPass1:
    case kDesignToneHighPass1 + 1:
    case kDesignToneHighPass1 + 2:
        toneHighPass[filter - kDesignToneHighPass1].design(frequency);
        return;
    case kDesignToneLowPass1:
    case kDesignToneLowPass1 + 1:
    case kDesignToneLowPass1 + 2:
        toneLowPass[filter - kDesignToneLowPass1].design(frequency);
        return;
    case kDesignRecordLowPass:
        recordLowPass.design(frequency);
        return;
    case kDesignInputHighPassLeft:
        inputHighPass[0].design(frequency);
        return;
    case kDesignInputHighPassRight:
        inputHighPass[1].design(frequency);
        return;
    case kDesignFeedbackLowPass:
        feedbackLowPass.design(frequency);
        return;
    case kDesignFeedbackHighPass:
        feedbackHighPass.design(frequency);
        return;
    default:
        echoHighPass.design(frequency);
        return;
    }
}

// A filter's frequency variable stores a float and forwards it to the design;
// a bang re-runs the design with the stored frequency.
template <int Filter> void Patch_Reelmirage::onFilterFrequency(const Message* m)
{
    frequencyOf(Filter).onMessage(this, 0, m, kFilterFrequencyOutlets[Filter]);
}

template <int Filter> void Patch_Reelmirage::filterFrequencyOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->runDesign(Filter, m->floatAt(0));
}

void Patch_Reelmirage::onMidFrequency(const Message* m)
{
    midFrequency.onMessage(this, 0, m, &midFrequencyOut);
}

void Patch_Reelmirage::midFrequencyOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->designMidBandPass(m->floatAt(0));
}

void Patch_Reelmirage::onMidQ(const Message* m)
{
    midQ.onMessage(this, 0, m, &midQOut);
}

// A new Q re-runs the design with the stored frequency.
void Patch_Reelmirage::midQOut(PatchContext* context, int, const Message* m)
{
    if (!m->isFloat(0))
        return;
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->midQDivisor = binaryOp(kOpMaximum, m->floatAt(0), 0.001f);
    patch->midFrequency.emit(patch, m->timestamp, &midFrequencyOut);
}

void Patch_Reelmirage::onMidGain(const Message* m)
{
    midBandPassGain.onMessage(this, 0, m);
}

// ================================================================ levels

void Patch_Reelmirage::onDry(const Message* m)
{
    dryRamp[1].onMessage(this, 0, m);
    dryRamp[0].onMessage(this, 0, m);
}

void Patch_Reelmirage::onEcho(const Message* m)
{
    BinaryOperatorConst::onMessage(this, 0, m, &echoValueOut, kOpMultiply, 1.0f);
}

void Patch_Reelmirage::echoValueOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->echoRamp.ramp(context, m->floatAt(0), kEchoGlideMs);
}

void Patch_Reelmirage::onFeedback(const Message* m)
{
    feedbackGlide.onMessage(this, 0, m, &feedbackGlideOut);
}

void Patch_Reelmirage::feedbackGlideOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->feedbackRamp.onMessage(context, 0, m);
}

template <int Head> void Patch_Reelmirage::onHeadOutput(const Message* m)
{
    headOutputRamp[Head - 1].onMessage(this, 0, m);
}

template <int Head> void Patch_Reelmirage::onHeadFeedback(const Message* m)
{
    headFeedbackRamp[Head - 1].onMessage(this, 0, m);
}

// ================================================================ feedback modes and chorus

void Patch_Reelmirage::onFeedbackMode(const Message* m)
{
    struct Mode {
        float direct; // direct feedback ramp target
        float driven; // driven (compressed) feedback ramp target
        float chorus; // both chorus send gains
    };
    static constexpr Mode kModes[3] = { { 1, 0, 0 }, { 1, 0, 1 }, { 0, 1, 1 } };

    float value;
    if (!selectedValue(m, &value))
        return;
    for (int k = 0; k < 3; ++k) {
        if (sameBits(value, static_cast<float>(k))) {
            directFeedbackRamp.ramp(this, kModes[k].direct, kFeedbackModeGlideMs);
            drivenFeedbackRamp.ramp(this, kModes[k].driven, kFeedbackModeGlideMs);
            sendFloat(&Patch_Reelmirage::onChorusSend, kModes[k].chorus, m->timestamp);
            return;
        }
    }
}

void Patch_Reelmirage::onChorusSend(const Message* m)
{
    chorusSend.onMessage(this, 0, m, &chorusSendOut);
}

void Patch_Reelmirage::chorusSendOut(PatchContext* context, int, const Message* m)
{
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->chorusSendGain[0].onMessage(context, 0, m);
    patch->chorusSendGain[1].onMessage(context, 0, m);
}

// ================================================================ feedback compressor

void Patch_Reelmirage::feedbackLevelReported(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->compressorFromLevel(m->floatAt(0));
}

void Patch_Reelmirage::onThreshold(const Message* m)
{
    if (!m->isFloat(0))
        return;
    thresholdCompare = thresholdSubtract = thresholdAdd = m->floatAt(0);
    compressorCompare();
}

void Patch_Reelmirage::onRatio(const Message* m)
{
    if (!m->isFloat(0))
        return;
    compressorRatio = m->floatAt(0);
    compressorFromDivision();
}

void Patch_Reelmirage::compressorFromLevel(float level)
{
    compressorLevel = binaryOp(kOpMaximum, level, 0.0f);
    compressorCompare();
}

// Levels at or above the threshold are reduced by the ratio.
void Patch_Reelmirage::compressorCompare()
{
    if (binaryOp(kOpGreaterEqual, compressorLevel, thresholdCompare) != 0.0f) {
        compressorExcess = binaryOp(kOpSubtract, compressorLevel, thresholdSubtract);
        compressorFromDivision();
    } else {
        compressorGlide(compressorLevel);
    }
}

void Patch_Reelmirage::compressorFromDivision()
{
    const float out = binaryOp(kOpAdd, binaryOp(kOpDivide, compressorExcess, compressorRatio), thresholdAdd);
    compressorGlide(out);
}

// The gain that takes the level to out, never above 1.
void Patch_Reelmirage::compressorGlide(float out)
{
    const float db = binaryOp(kOpDivide, binaryOp(kOpSubtract, out, compressorLevel), 20.0f);
    const float gain = binaryOp(kOpMinimum, binaryOp(kOpPower, 10.0f, db), 1.0f);
    compressorGainRamp.ramp(this, gain, kCompressorGlideMs);
}

// ================================================================ tape presets and wow and flutter

void Patch_Reelmirage::onTapeheadMode(const Message* m)
{
    float value;
    if (!selectedValue(m, &value))
        return;
    for (int preset = 0; preset < kTapePresetCount; ++preset) {
        if (sameBits(value, static_cast<float>(preset))) {
            applyPreset(preset, m->timestamp);
            return;
        }
    }
}

// Slot 27 first, slot 0 last: the tone, then the levels, then the head times.
void Patch_Reelmirage::applyPreset(int preset, uint32_t timestamp)
{
    static_assert(
        sizeof kPresetSlotTargets == kTapePresetSlots * sizeof(Handler), "one chain per preset slot");
    for (int slot = kTapePresetSlots - 1; slot >= 0; --slot)
        sendFloat(kPresetSlotTargets[slot], kTapePresets[preset][slot], timestamp);
}

void Patch_Reelmirage::onWowAndFlutter(const Message* m)
{
    // [wow frequency (Hz), wow depth (ms), flutter frequency, flutter depth]
    static constexpr float kOn[4] = { 2.0f, 0.2f, 22.0f, 0.01f };
    static constexpr float kOff[4] = { 0.2f, 0.2f, 22.0f, 0.0f };

    float value;
    if (!selectedValue(m, &value))
        return;
    const float* list = sameBits(value, 1.0f) ? kOn : kOff;
    flutterDepth.value = list[3];
    flutterOscillator.setFrequency(list[2], rate);
    wowDepth.value = list[1];
    wowOscillator.setFrequency(list[0], rate);
}

// ================================================================ head delays

template <int Head> void Patch_Reelmirage::onHeadTime(const Message* m)
{
    headExpression[Head - 1].onMessage(this, 0, m, kHeadProductOutlets[Head - 1]);
}

// Head time x speed factor glides the head's delay.
template <int Head> void Patch_Reelmirage::headProductOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->headDelayRamp[Head - 1].ramp(
            context, m->floatAt(0), kHeadGlideMs[Head - 1]);
}

void Patch_Reelmirage::onSpeedFactor(const Message* m)
{
    if (!m->isFloat(0))
        return;
    MessageBuffer<1> bang;
    initBangMessage(bang.get(), m->timestamp);
    for (int h = 5; h >= 0; --h) {
        headExpression[h].onMessage(this, 1, m, kHeadProductOutlets[h]);
        headExpression[h].onMessage(this, 0, bang.get(), kHeadProductOutlets[h]);
    }
}

// ================================================================ varispeed

void Patch_Reelmirage::onVarispeed(const Message* m)
{
    varispeedGlide.onMessage(this, 0, m, &varispeedGlideOut);
}

void Patch_Reelmirage::varispeedGlideOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->speedLineStart(m);
}

// [x, t, ...]: glide from the current value to x over t ms in 20 ms steps.
void Patch_Reelmirage::speedLineStart(const Message* m)
{
    if (!m->isFloat(0) || !m->isFloat(1))
        return;
    const float x = m->floatAt(0);
    const float t = m->floatAt(1);
    SpeedLine& line = speedLine;
    line.remaining = (t * line.sampleRate) / 1000.0f;
    const float steps = binaryOp(kOpDivide, t, line.stepDivider);
    line.target = x;
    line.step = binaryOp(kOpDivide, x - line.current, steps);
    line.tickTimer.clear(this, &speedTickFired);
    MessageBuffer<1> tick;
    initBangMessage(tick.get(), m->timestamp);
    line.tickTimer.post(this, tick.get(), &speedTickFired);
    speedLineCheck(m->timestamp);
}

void Patch_Reelmirage::speedTickFired(PatchContext* context, int, const Message* m)
{
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->speedLine.tickTimer.releaseSlot(m);
    patch->speedLine.tickTimer.post(patch, m, &speedTickFired);
    patch->speedLineCheck(m->timestamp);
}

// Emits the current value and steps on, or, once the time is used up, stops
// the ticks and emits exactly the target.
void Patch_Reelmirage::speedLineCheck(uint32_t timestamp)
{
    SpeedLine& line = speedLine;
    const float remaining = line.remaining;
    line.remaining = remaining - line.grainSamples;
    float value;
    if (remaining <= 0.0f) {
        line.tickTimer.clear(this, &speedTickFired);
        line.step = 0.0f;
        line.current = line.target;
        value = line.current;
    } else {
        value = line.current;
        line.current = line.current + line.step;
    }
    MessageBuffer<1> u;
    initFloatMessage(u.get(), timestamp, value);
    speedMapping.onMessage(this, 0, u.get(), &speedMappingOut);
}

void Patch_Reelmirage::speedMappingOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->lastSpeed.onMessage(context, 0, m, &lastSpeedOut);
}

void Patch_Reelmirage::lastSpeedOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->varispeedGate.onMessage(context, 0, m, &varispeedGateOut);
}

void Patch_Reelmirage::varispeedGateOut(PatchContext* context, int outlet, const Message* m)
{
    if (outlet == 1) // open
        self<Patch_Reelmirage>(context)->gateOutput.onMessage(context, 0, m, &gateOutputOut);
}

void Patch_Reelmirage::gateOutputOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->gateMultiplier.onMessage(context, 0, m, &gateMultiplierOut, kOpMultiply);
}

void Patch_Reelmirage::gateMultiplierOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->onSpeedFactor(m);
}

// 0 closes the gate and gives the heads speed factor 1; anything else opens
// it and re-sends the last speed (nothing while it still holds "floatatom").
void Patch_Reelmirage::onVarispeedEnable(const Message* m)
{
    float value;
    if (!selectedValue(m, &value))
        return;
    if (sameBits(value, 0.0f)) {
        varispeedGate.setCondition(0.0f);
        gateMultiplier.right = 1.0f;
        MessageBuffer<1> one;
        initFloatMessage(one.get(), m->timestamp, 1.0f);
        gateOutput.onMessage(this, 0, one.get(), &gateOutputOut);
    } else {
        varispeedGate.setCondition(1.0f);
        lastSpeed.emit(this, m->timestamp, &lastSpeedOut);
    }
}
