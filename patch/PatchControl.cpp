// Patch_Reelmirage: the control graph behind the receivers (PatchReceivers.cpp
// says which receiver leads where), the tape presets, the start-up sequence,
// table maintenance, and the filter frequencies routed to the sections'
// designs (sections/).
//
// Everything here runs on the audio thread while the block loop delivers a
// scheduled message, between two frames.  A chain runs to its end by direct
// calls before the next frame is computed; every message it builds carries
// the time stamp of the message that caused it.  Where one message fans out,
// the order of the calls below is the patch's order: keep it.
#include <cstring>

#include "patch/PatchTiming.h"
#include "patch/Patch_Reelmirage.h"
#include "patch/TapePresets.h"

namespace {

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

// ================================================================ outlet tables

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
    speedLine.setTickDelay(sr, kSpeedGrainMs);

    // 5: the tape.
    sizeTable(kTapeTable, sr, ts);

    // 6: filter designs, each storing its sample-rate term before it runs.
    const float radiansPerSample = LowPassSection::radiansAt(sr);
    chain.recordLowPass.radiansPerSample = radiansPerSample;
    chain.recordLowPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignRecordLowPass]);
    for (int k = 0; k < 3; ++k) {
        chain.toneHighPass[k].sampleRate = sr;
        chain.toneHighPass[k].frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignToneHighPass1 + k]);
    }
    for (int k = 0; k < 3; ++k) {
        chain.toneLowPass[k].radiansPerSample = radiansPerSample;
        chain.toneLowPass[k].frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignToneLowPass1 + k]);
    }
    chain.midBandPass.sampleRate = sr;
    chain.midBandPass.q.emit(this, ts, &midQOut);
    chain.midBandPass.frequency.emit(this, ts, &midFrequencyOut);
    for (int k = 0; k < 2; ++k) {
        chain.inputHighPass[k].sampleRate = sr;
        chain.inputHighPass[k].frequency.emit(
            this, ts, kFilterFrequencyOutlets[kDesignInputHighPassLeft + k]);
    }
    chain.feedbackLowPass.radiansPerSample = radiansPerSample;
    chain.feedbackLowPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignFeedbackLowPass]);
    chain.feedbackHighPass.sampleRate = sr;
    chain.feedbackHighPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignFeedbackHighPass]);
    chain.echoHighPass.sampleRate = sr;
    chain.echoHighPass.frequency.emit(this, ts, kFilterFrequencyOutlets[kDesignEchoHighPass]);

    // 7: the speed line's sample-rate terms.
    speedLine.setUp(sr, kSpeedGrainMs);

    // 8: delay reads, heads 6, 1, 2, 4, 3, 5, then right and left chorus.
    for (const int h : { 5, 0, 1, 3, 2, 4 })
        chain.headRead[h].setUp(chain.tables[kTapeTable], sr);
    chain.chorusRead[1].setUp(chain.tables[kRightChorusTable], sr);
    chain.chorusRead[0].setUp(chain.tables[kLeftChorusTable], sr);
}

// ================================================================ table maintenance

void Patch_Reelmirage::sizeTable(int table, float sampleRate, uint32_t timestamp)
{
    MessageBuffer<2> resize;
    initMessage(resize.get(), 2, timestamp);
    setSymbolAtom(resize.get(), 0, "resize");
    setFloatAtom(resize.get(), 1, tableSamples(sampleRate, kTables[table].milliseconds));
    // The table rounds up and answers its new size.
    chain.tables[table].onMessage(this, resize.get(), kTableSizeOutlets[table]);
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
    patch->chain.writers[T].restart();
}

template <int T> void Patch_Reelmirage::mirrorTimerFired(PatchContext* context, int, const Message* m)
{
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->mirrorTimer[T].releaseSlot(m);
    MessageBuffer<1> mirror;
    initSymbolMessage(mirror.get(), m->timestamp, "mirror");
    patch->chain.tables[T].onMessage(patch, mirror.get(), nullptr);
}

bool Patch_Reelmirage::keepsChorusTable(MessageSender sender)
{
    return sender
        == &wrapTimerFired<
            kLeftChorusTable> || sender == &wrapTimerFired<kRightChorusTable> || sender == &mirrorTimerFired<kLeftChorusTable> || sender == &mirrorTimerFired<kRightChorusTable>;
}

// ================================================================ filter frequencies

// Each designed filter by its DesignedFilter index; the designs themselves
// belong to the sections (sections/).

Variable& Patch_Reelmirage::frequencyOf(int filter)
{
    switch (filter) {
    case kDesignToneHighPass1:
    case kDesignToneHighPass1 + 1:
    case kDesignToneHighPass1 + 2:
        return chain.toneHighPass[filter - kDesignToneHighPass1].frequency;
    case kDesignToneLowPass1:
    case kDesignToneLowPass1 + 1:
    case kDesignToneLowPass1 + 2:
        return chain.toneLowPass[filter - kDesignToneLowPass1].frequency;
    case kDesignRecordLowPass:
        return chain.recordLowPass.frequency;
    case kDesignInputHighPassLeft:
        return chain.inputHighPass[0].frequency;
    case kDesignInputHighPassRight:
        return chain.inputHighPass[1].frequency;
    case kDesignFeedbackLowPass:
        return chain.feedbackLowPass.frequency;
    case kDesignFeedbackHighPass:
        return chain.feedbackHighPass.frequency;
    default:
        return chain.echoHighPass.frequency;
    }
}

void Patch_Reelmirage::runDesign(int filter, float frequency)
{
    switch (filter) {
    case kDesignToneHighPass1:
    case kDesignToneHighPass1 + 1:
    case kDesignToneHighPass1 + 2:
        chain.toneHighPass[filter - kDesignToneHighPass1].design(frequency);
        return;
    case kDesignToneLowPass1:
    case kDesignToneLowPass1 + 1:
    case kDesignToneLowPass1 + 2:
        chain.toneLowPass[filter - kDesignToneLowPass1].design(frequency);
        return;
    case kDesignRecordLowPass:
        chain.recordLowPass.design(frequency);
        return;
    case kDesignInputHighPassLeft:
        chain.inputHighPass[0].design(frequency);
        return;
    case kDesignInputHighPassRight:
        chain.inputHighPass[1].design(frequency);
        return;
    case kDesignFeedbackLowPass:
        chain.feedbackLowPass.design(frequency);
        return;
    case kDesignFeedbackHighPass:
        chain.feedbackHighPass.design(frequency);
        return;
    default:
        chain.echoHighPass.design(frequency);
        return;
    }
}

template <int Filter> void Patch_Reelmirage::filterFrequencyOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->runDesign(Filter, m->floatAt(0));
}

void Patch_Reelmirage::onMidFrequency(const Message* m)
{
    chain.midBandPass.frequency.onMessage(this, 0, m, &midFrequencyOut);
}

void Patch_Reelmirage::midFrequencyOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->chain.midBandPass.design(m->floatAt(0));
}

void Patch_Reelmirage::onMidQ(const Message* m)
{
    chain.midBandPass.q.onMessage(this, 0, m, &midQOut);
}

// A new Q re-runs the design with the stored frequency.
void Patch_Reelmirage::midQOut(PatchContext* context, int, const Message* m)
{
    if (!m->isFloat(0))
        return;
    Patch_Reelmirage* patch = self<Patch_Reelmirage>(context);
    patch->chain.midBandPass.setQ(m->floatAt(0));
    patch->chain.midBandPass.frequency.emit(patch, m->timestamp, &midFrequencyOut);
}

void Patch_Reelmirage::onMidGain(const Message* m)
{
    chain.midBandPass.gain.onMessage(this, 0, m);
}

// ================================================================ levels

void Patch_Reelmirage::onDry(const Message* m)
{
    chain.dryRamp[1].onMessage(this, 0, m);
    chain.dryRamp[0].onMessage(this, 0, m);
}

void Patch_Reelmirage::onEcho(const Message* m)
{
    BinaryOperatorConst::onMessage(this, 0, m, &echoValueOut, kOpMultiply, 1.0f);
}

void Patch_Reelmirage::echoValueOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->chain.echoRamp.ramp(context, m->floatAt(0), kEchoGlideMs);
}

void Patch_Reelmirage::onFeedback(const Message* m)
{
    feedbackGlide.onMessage(this, 0, m, &feedbackGlideOut);
}

void Patch_Reelmirage::feedbackGlideOut(PatchContext* context, int, const Message* m)
{
    self<Patch_Reelmirage>(context)->chain.feedbackRamp.onMessage(context, 0, m);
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
            chain.directFeedbackRamp.ramp(this, kModes[k].direct, kFeedbackModeGlideMs);
            chain.drivenFeedbackRamp.ramp(this, kModes[k].driven, kFeedbackModeGlideMs);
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
    patch->chain.chorusSendGain[0].onMessage(context, 0, m);
    patch->chain.chorusSendGain[1].onMessage(context, 0, m);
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
    chain.compressorGainRamp.ramp(this, gain, kCompressorGlideMs);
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
    chain.flutterDepth.value = list[3];
    chain.flutterOscillator.setFrequency(list[2], rate);
    chain.wowDepth.value = list[1];
    chain.wowOscillator.setFrequency(list[0], rate);
}

// ================================================================ head delays

// Head time x speed factor glides the head's delay.
template <int Head> void Patch_Reelmirage::headProductOut(PatchContext* context, int, const Message* m)
{
    if (m->isFloat(0))
        self<Patch_Reelmirage>(context)->chain.headDelayRamp[Head - 1].ramp(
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
    speedLine.start(m->floatAt(0), m->floatAt(1));
    speedLine.tickTimer.clear(this, &speedTickFired);
    MessageBuffer<1> tick;
    initBangMessage(tick.get(), m->timestamp);
    speedLine.tickTimer.post(this, tick.get(), &speedTickFired);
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
    bool finished;
    const float value = speedLine.check(&finished);
    if (finished)
        speedLine.tickTimer.clear(this, &speedTickFired);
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
