// Patch_Reelmirage: identity, tables and receivers, construction and
// destruction, and the per-frame signal chain.  The control graph behind the
// receivers and the start-up sequence are in PatchControl.cpp.
#include "patch/Patch_Reelmirage.h"

#include <cmath>
#include <cstring>
#include <new>

#include "objects/SignalOps.h"

// The frame is inlined into the block loop, so that the loop is one body
// of straight-line code.  On x86-64 builds without FMA instructions, the loop
// also gets a clone for processors that have them, chosen at load time: each
// fmaf then is one instruction rather than a library call that spills every
// float register.  Both clones compute the same bits (fmaf rounds once
// either way), and -ffp-contract=off still forbids fusing anything else.
#define REELMIRAGE_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) && !defined(__FMA__) && defined(__GNUC__) && !defined(__clang__)
#define REELMIRAGE_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define REELMIRAGE_FMA_CLONES
#endif

namespace {

// Delay reads compute table positions in float: every index of a table up to
// 2^24 samples, and its neighbour, is exact there.
constexpr float kMaxTableSamples = 16777216.0f;

float headProduct(const float* a)
{
    return a[0] * a[1];
}

// The varispeed value u in 0 ... 1 as a tape speed factor: 2 (half speed,
// delays doubled) down to 0.5.  The expression computes in double precision.
float speedFromVarispeed(const float* a)
{
    return static_cast<float>(2.0 - static_cast<double>(a[0]) * 1.5);
}

} // namespace

// ================================================================ identity

int Patch_Reelmirage::parameterInfo(int index, ParameterInfo* info)
{
    if (info != nullptr) {
        if (index >= 0 && index < kParameterCount) {
            const PatchParameter& p = kPatchParameters[index];
            *info = { p.name, p.hash, 0, p.minimum, p.maximum, p.defaultValue };
        } else {
            *info = { "invalid parameter index", 0, 0, 0.0f, 0.0f, 0.0f };
        }
    }
    return kParameterCount;
}

// ================================================================ tables and receivers

Table* Patch_Reelmirage::findTable(uint32_t tableHash)
{
    for (int t = 0; t < kTableCount; ++t) {
        if (kTables[t].hash == tableHash)
            return &tables[t];
    }
    return nullptr;
}

// deliverToReceiver is next to the receiver handlers, in PatchControl.cpp.

// ================================================================ construction

bool Patch_Reelmirage::acceptsSampleRate(double sampleRate)
{
    // Far above the tape's limit (about 3.3 MHz), and it keeps the float
    // conversion below in range.
    if (!(sampleRate > 0.0 && sampleRate <= 1.0e7))
        return false;
    const float sr = static_cast<float>(sampleRate);
    for (const TableName& t : kTables) {
        const float samples = tableSamples(sr, t.milliseconds);
        if (!(samples > 0.0f && samples <= kMaxTableSamples))
            return false;
    }
    return true;
}

Patch_Reelmirage::Patch_Reelmirage(int poolKb, int inputKb, int outputKb, double sampleRate)
    : PatchContext(poolKb, inputKb, outputKb, sampleRate)
    , complete(true)
{
    initObjects();
    reserveTables(sampleRate);

    // Everything that depends on the sample rate is set by the start-up
    // sequence, scheduled for sample 0: it runs before the first frame of the
    // first block, ahead of any parameter posted before that block.
    MessageBuffer<1> startup;
    initBangMessage(startup.get(), 0);
    deliverToReceiver(kReceivers[kRecvStartup].hash, startup.get());
}

void Patch_Reelmirage::HighPassSection::init(float hz)
{
    pole.init();
    delay.init();
    coefficient.init(0.0f);
    gain.init(0.0f);
    frequency.init(hz);
    sampleRate = 0.0f;
}

void Patch_Reelmirage::LowPassSection::init(float hz)
{
    pole.init();
    coefficient.init(0.0f);
    gain.init(0.0f);
    frequency.init(hz);
    radiansPerSample = 0.0f;
}

void Patch_Reelmirage::DelayRead::init(Table* table)
{
    head.init(table);
    lower.init(table);
    upper.init(table);
    wrapLength.init(0.0f);
    samplesPerMs.init(0.0f);
    maximumDelay.init(0.0f);
}

void Patch_Reelmirage::initObjects()
{
    for (int t = 0; t < kTableCount; ++t) {
        const uint32_t bytes = tables[t].create(kInitialTableLength);
        complete = complete && bytes != 0;
        addFootprint(bytes);
        writers[t].init(&tables[t]);
        wrapTimer[t].init(this, 0.0f);
        mirrorTimer[t].init(this, 0.0f);
    }

    midBandPass.init(1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    midBandPassGain.init(0.0f);
    midFrequency.init(22050.0f);
    midQ.init(1.0f);
    midSampleRate = 0.0f;
    midQDivisor = 0.0f;
    for (HighPassSection& s : toneHighPass)
        s.init(0.0f);
    for (LowPassSection& s : toneLowPass)
        s.init(22050.0f);

    feedbackHighPass.init(400.0f);
    feedbackLowPass.init(3000.0f);
    recordLowPass.init(10000.0f);
    const uint32_t followerBytes = feedbackFollower.init(256, 512);
    complete = complete && followerBytes != 0;
    addFootprint(followerBytes);
    feedbackRamp.init();
    directFeedbackRamp.init();
    drivenFeedbackRamp.init();
    compressorGainRamp.init();
    for (SignalVariable& bus : feedbackBus)
        bus.init(0.0f);

    compressorLevel = 0.0f;
    compressorExcess = 0.0f;
    thresholdCompare = 70.0f;
    thresholdSubtract = 0.0f;
    thresholdAdd = 0.0f;
    compressorRatio = 0.0f;

    for (int h = 0; h < 6; ++h) {
        headRead[h].init(&tables[kTapeTable]);
        headDelayRamp[h].init();
        headFeedbackRamp[h].init();
        headOutputRamp[h].init();
        headExpression[h].init(&headProduct);
    }

    wowOscillator.init(0.0f, rate);
    flutterOscillator.init(0.0f, rate);
    wowDepth.init(0.0f);
    flutterDepth.init(0.0f);

    for (HighPassSection& s : inputHighPass)
        s.init(30.0f);
    inputBus.init(0.0f);
    for (LineRamp& r : dryRamp)
        r.init();

    echoHighPass.init(30.0f);
    echoRamp.init();
    chorusRead[0].init(&tables[kLeftChorusTable]);
    chorusRead[1].init(&tables[kRightChorusTable]);
    chorusOscillator[0].init(0.3f, rate);
    chorusOscillator[1].init(0.5f, rate);
    for (SignalVariable& g : chorusSendGain)
        g.init(1.0f);
    chorusSend.init(0.0f);

    const uint32_t feedbackGlideBytes = feedbackGlide.init({ 0.0, 50.0 });
    const uint32_t varispeedGlideBytes = varispeedGlide.init({ 0.0, 500.0, 100.0 });
    complete = complete && feedbackGlideBytes != 0 && varispeedGlideBytes != 0;
    addFootprint(feedbackGlideBytes + varispeedGlideBytes);

    speedLine.tickTimer.init(this, 0.0f);
    speedLine.current = 0.0f;
    speedLine.target = 0.0f;
    speedLine.step = 0.0f;
    speedLine.remaining = 0.0f;
    speedLine.grainSamples = 0.0f;
    speedLine.sampleRate = 0.0f;
    speedLine.stepDivider = 20.0f;
    speedMapping.init(&speedFromVarispeed);
    lastSpeed.initName("floatatom");
    varispeedGate.init(false);
    gateOutput.initName("floatatom");
    gateMultiplier.init(0.0f);
}

void Patch_Reelmirage::reserveTables(double sampleRate)
{
    if (!acceptsSampleRate(sampleRate)) {
        complete = false;
        return;
    }
    const float sr = static_cast<float>(sampleRate);
    for (int t = 0; t < kTableCount; ++t) {
        if (tables[t].buffer == nullptr)
            continue; // create failed; complete is already false
        // Start-up rounds the length up: its whole part plus one covers it.
        const uint32_t samples = static_cast<uint32_t>(tableSamples(sr, kTables[t].milliseconds)) + 1;
        bool reserved = false;
        addFootprint(tables[t].reserve(samples, &reserved));
        complete = complete && reserved;
        // Touch the reserved pages now rather than in the first block.
        if (reserved)
            std::memset(tables[t].buffer, 0, static_cast<size_t>(tables[t].capacity) * sizeof(float));
    }
}

// ================================================================ destruction

Patch_Reelmirage::~Patch_Reelmirage()
{
    feedbackFollower.destroy();
    for (Table& t : tables)
        t.destroy();
    feedbackGlide.destroy();
    varispeedGlide.destroy();
    // ~PatchContext then discards whatever is still scheduled.
}

Patch_Reelmirage* createPatch(int poolKb, int inputKb, int outputKb, double sampleRate)
{
    if (!Patch_Reelmirage::acceptsSampleRate(sampleRate))
        return nullptr;
    Patch_Reelmirage* patch = new (std::nothrow) Patch_Reelmirage(poolKb, inputKb, outputKb, sampleRate);
    if (patch != nullptr && !patch->isComplete()) {
        delete patch;
        return nullptr;
    }
    return patch;
}

void destroyPatch(Patch_Reelmirage* patch)
{
    delete patch;
}

// ================================================================ per-frame chain

inline float Patch_Reelmirage::DelayRead::read(float ms) const
{
    float d = ms * samplesPerMs.value;
    d = sigMin(d, maximumDelay.value);
    d = sigMax(d, 0.0f);
    const float p = (head.process() - 1.0f) - d;
    const float f = sigFloor(p);
    // With 0 <= d <= size - 1 and the head in 0 ... size, the position lies
    // in -size ... size - 1 and the index in 0 ... size - 1, all exact in
    // float (createPatch keeps tables within 2^24 samples): index + 1 is at
    // most the guard sample.
    const int32_t index = static_cast<int32_t>(f < 0.0f ? wrapLength.value + f : f);
    const float a = lower.read(index);
    const float b = upper.read(index + 1);
    return fmaf(p - f, b - a, a);
}

namespace {

// An input sample limited to -1 ... 1; a NaN becomes -1.
inline float clampInput(float x)
{
    const float c = 1.0f < x ? 1.0f : x;
    return c > -1.0f ? c : -1.0f;
}

} // namespace

// The order of operations, the groupings and the fused multiply-adds below
// are the patch's arithmetic: change none of them.
REELMIRAGE_INLINE void Patch_Reelmirage::computeFrame(float xL, float xR, float* yL, float* yR)
{
    // Tone stage, on the input bus written by the previous frame.
    const float s = inputBus.value;
    const float bp = midBandPass.process(s);
    const float d1 = toneHighPass[0].process(s);
    const float d2 = toneHighPass[1].process(d1 * toneHighPass[0].gain.value);
    const float d3 = toneHighPass[2].process(d2 * toneHighPass[1].gain.value);
    const float l1 = toneLowPass[0].process(d3, toneLowPass[0].gain.value * toneHighPass[2].gain.value);
    const float l2 = toneLowPass[1].process(l1, toneLowPass[1].gain.value);
    const float l3 = toneLowPass[2].process(l2, toneLowPass[2].gain.value);
    const float tone = fmaf(midBandPassGain.value, bp, l3);

    // Feedback and record.  The feedback high-pass takes the heads' buses
    // (written by the previous frame) in this grouping, its pole term inside
    // the last pair.
    const float w
        = ((feedbackBus[3].value + feedbackBus[5].value) + (feedbackBus[0].value + feedbackBus[1].value))
        + ((feedbackBus[4].value + feedbackBus[2].value)
            - feedbackHighPass.coefficient.value * feedbackHighPass.pole.p);
    feedbackHighPass.pole.p = w;
    const float fd = w - feedbackHighPass.delay.process(w);
    const float g = feedbackLowPass.process(fd, feedbackLowPass.gain.value * feedbackHighPass.gain.value);
    const float q = (g * 0.66f) * feedbackRamp.process();
    const float q3 = 3.0f * q;
    feedbackFollower.process(this, q3, &feedbackLevelReported);
    const float direct = directFeedbackRamp.process();
    const float driven = drivenFeedbackRamp.process() * compressorGainRamp.process();
    const float t = fmaf(direct, q, driven * (0.79f * q3));
    float r = sigMin(t + tone, 0.9f);
    r = sigMax(r, -0.9f);
    writers[kTapeTable].process(recordLowPass.process(r, recordLowPass.gain.value));

    // Modulation of the head delays, in ms.
    const float c1 = cosineApprox(wowOscillator.process());
    const float c2 = cosineApprox(flutterOscillator.process());
    const float m = fmaf(wowDepth.value, c1, flutterDepth.value * c2);

    // Heads 6, 4, 2, 1, 3, 5 read the tape just written.
    float v[6];
    for (const int h : { 5, 3, 1, 0, 2, 4 }) {
        v[h] = headRead[h].read(headDelayRamp[h].process() + m);
        feedbackBus[h].value = headFeedbackRamp[h].process() * v[h];
    }

    // Inputs; the bus is taken by the next frame's tone stage.
    const float a = inputHighPass[0].gain.value * inputHighPass[0].process(clampInput(xL));
    const float b = inputHighPass[1].process(clampInput(xR)) * inputHighPass[1].gain.value;
    inputBus.value = a + b;
    const float dryR = dryRamp[1].process() * b;

    // Echo sum, head 1 innermost.
    const float h6 = headOutputRamp[5].process();
    const float h5 = headOutputRamp[4].process();
    const float h4 = headOutputRamp[3].process();
    const float h3 = headOutputRamp[2].process();
    const float h2 = headOutputRamp[1].process();
    const float h1 = headOutputRamp[0].process();
    const float echoSum
        = fmaf(h6, v[5], fmaf(h5, v[4], fmaf(h4, v[3], fmaf(h3, v[2], fmaf(h2, v[1], h1 * v[0])))));

    // Echo clean-up.
    float e = sigMin(echoHighPass.process(echoSum) * echoHighPass.gain.value, 0.9f);
    e = sigMax(e, -0.9f);
    const float echo = echoRamp.process() * e;

    // Chorus: read before this frame's writes.
    const float vL = chorusRead[0].read(fmaf(2.0f, cosineApprox(chorusOscillator[0].process()), 5.0f));
    const float left = fmaf(vL, 0.5f, echo);
    const float vR = chorusRead[1].read(fmaf(2.0f, cosineApprox(chorusOscillator[1].process()), 10.0f));
    const float right = fmaf(vR, 0.5f, echo);
    writers[kRightChorusTable].process(chorusSendGain[1].value * echo);
    writers[kLeftChorusTable].process(echo * chorusSendGain[0].value);

    // Outputs: 1.12 is the dry gain.
    *yR = fmaf(dryR, 1.12f, right);
    *yL = fmaf(dryRamp[0].process() * a, 1.12f, left);
}

REELMIRAGE_FMA_CLONES void Patch_Reelmirage::runFrames(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n; ++i) {
        deliverDueMessages(start + static_cast<uint32_t>(i));
        const float xL = inL[i];
        const float xR = inR[i];
        float yL, yR;
        computeFrame(xL, xR, &yL, &yR);
        outL[i] = yL;
        outR[i] = yR;
    }
}

int Patch_Reelmirage::processBlock(const float* const* inputs, float* const* outputs, int n)
{
    drainInputRing();
    PatchContext::postBang(kBlockBangHash);
    if (n <= 0)
        return n;
    runFrames(inputs[0], inputs[1], outputs[0], outputs[1], n);
    finishBlock(n);
    return n;
}

int Patch_Reelmirage::processBlockContiguous(const float* input, float* output, int n)
{
    const int offset = n > 0 ? n : 0; // nothing is read or written for n <= 0
    const float* inputs[2] = { input, input + offset };
    float* outputs[2] = { output, output + offset };
    return Patch_Reelmirage::processBlock(inputs, outputs, n);
}

int Patch_Reelmirage::processBlockInterleaved(const float* input, float* output, int n)
{
    float in[2 * kInterleaveChunkFrames];
    float out[2 * kInterleaveChunkFrames];
    if (n <= 0)
        return Patch_Reelmirage::processBlockContiguous(in, out, n);

    // Each chunk is a block of its own; posted messages reach the chain at
    // the next chunk's start instead of the next block's.
    for (int done = 0; done < n;) {
        const int frames = n - done < kInterleaveChunkFrames ? n - done : kInterleaveChunkFrames;
        const float* from = input + 2 * done;
        for (int i = 0; i < frames; ++i) {
            in[i] = from[2 * i];
            in[frames + i] = from[2 * i + 1];
        }
        Patch_Reelmirage::processBlockContiguous(in, out, frames);
        float* to = output + 2 * done;
        for (int i = 0; i < frames; ++i) {
            to[2 * i] = out[i];
            to[2 * i + 1] = out[frames + i];
        }
        done += frames;
    }
    return n;
}
