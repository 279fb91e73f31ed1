// Patch_Reelmirage: identity, tables and receivers, construction and
// destruction, and the per-frame signal chain.  The control graph behind the
// receivers and the start-up sequence are in PatchControl.cpp.
#include "patch/Patch_Reelmirage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "objects/SignalOps.h"
#include "patch/PatchTiming.h"

#if REELMIRAGE_VECTOR_FRAMES
#include <immintrin.h>
#endif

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
    , vectorFrames(false)
{
    initObjects();
    useVectorFrames(true);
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
    const uint32_t varispeedGlideBytes = varispeedGlide.init({ 0.0, kVarispeedGlideMs, 100.0 });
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

bool Patch_Reelmirage::useVectorFrames(bool on)
{
#if REELMIRAGE_VECTOR_FRAMES
    __builtin_cpu_init();
    vectorFrames = on && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    (void)on;
    vectorFrames = false;
#endif
    return vectorFrames;
}

bool Patch_Reelmirage::hasPatchTableBindings() const
{
    for (int t = 0; t < kTableCount; ++t) {
        if (writers[t].table != &tables[t])
            return false;
    }
    const Table* tape = &tables[kTapeTable];
    for (const DelayRead& r : headRead) {
        if (r.head.table != tape || r.lower.table != tape || r.upper.table != tape)
            return false;
    }
    for (int side = 0; side < 2; ++side) {
        const Table* chorus = &tables[side == 0 ? kLeftChorusTable : kRightChorusTable];
        const DelayRead& r = chorusRead[side];
        if (r.head.table != chorus || r.lower.table != chorus || r.upper.table != chorus)
            return false;
    }
    return true;
}

void Patch_Reelmirage::runSegments(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    const uint32_t start = currentBlockStart();
    for (int i = 0; i < n;) {
        const uint32_t now = start + static_cast<uint32_t>(i);
        deliverDueMessages(now);

        // Messages are delivered only here, so up to the next due one
        // nothing but the chain itself changes the objects.  The follower
        // schedules its report for the next frame: a segment ends with the
        // frame that fills its window.
        int frames = n - i;
        if (const ScheduledEntry* next = queue.head) {
            const uint32_t untilDue = next->message->timestamp - now; // >= 1: not due now
            if (untilDue < static_cast<uint32_t>(frames))
                frames = static_cast<int>(untilDue);
        }
        if (feedbackFollower.buffer != nullptr) {
            const int32_t untilFull = feedbackFollower.windowSize - feedbackFollower.count;
            if (untilFull < frames)
                frames = untilFull;
        }
        if (frames < 1)
            frames = 1;

#if REELMIRAGE_VECTOR_FRAMES
        if (hasPatchTableBindings()) {
            runVectorSegment(inL + i, inR + i, outL + i, outR + i, frames);
            feedbackFollower.reportWhenFull(this, &feedbackLevelReported);
            i += frames;
            continue;
        }
#endif
        for (const int end = i + frames; i < end; ++i) {
            const float xL = inL[i];
            const float xR = inR[i];
            float yL, yR;
            computeFrame(xL, xR, &yL, &yR);
            outL[i] = yL;
            outR[i] = yR;
        }
    }
}

#if REELMIRAGE_VECTOR_FRAMES

// The vector segment.  Every lane operation below is the scalar chain's
// operation on that lane, with the same operands in the same order: the
// intrinsics round exactly as the scalar instructions do (minps and maxps
// are sigMin and sigMax: the second operand whenever the comparison fails).
#define REELMIRAGE_VECTOR_INLINE inline __attribute__((target("avx2,fma"), always_inline))
#define REELMIRAGE_VECTOR_PASS __attribute__((target("avx2,fma"), noinline))
// Small loops over lanes unroll completely, so that their arrays stay in
// registers.
#define REELMIRAGE_UNROLL _Pragma("GCC unroll 8")

namespace {

// Eight LineRamps side by side; a lane with no ramp idles at 0.
struct RampLanes {
    __m256i n;
    __m256 x, m, t;
};

REELMIRAGE_VECTOR_INLINE RampLanes loadRamps(const LineRamp* const* ramps)
{
    alignas(32) int32_t n[8];
    alignas(32) float x[8], m[8], t[8];
    for (int k = 0; k < 8; ++k) {
        const LineRamp* r = ramps[k];
        n[k] = r != nullptr ? r->n : -1;
        x[k] = r != nullptr ? r->x : 0.0f;
        m[k] = r != nullptr ? r->m : 0.0f;
        t[k] = r != nullptr ? r->t : 0.0f;
    }
    return { _mm256_load_si256(reinterpret_cast<const __m256i*>(n)), _mm256_load_ps(x), _mm256_load_ps(m),
        _mm256_load_ps(t) };
}

REELMIRAGE_VECTOR_INLINE void storeRamps(const RampLanes& lanes, LineRamp* const* ramps)
{
    alignas(32) int32_t n[8];
    alignas(32) float x[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), lanes.n);
    _mm256_store_ps(x, lanes.x);
    for (int k = 0; k < 8; ++k) {
        if (ramps[k] != nullptr) {
            ramps[k]->n = n[k];
            ramps[k]->x = x[k];
        }
    }
}

// cosineApprox in eight lanes.
REELMIRAGE_VECTOR_INLINE __m256 cosineApprox8(__m256i phase)
{
    const __m256i bits = _mm256_or_si256(_mm256_srli_epi32(phase, 9), _mm256_set1_epi32(0x3F800000));
    const __m256 f = _mm256_castsi256_ps(bits);
    const __m256 centred = _mm256_sub_ps(f, _mm256_set1_ps(1.5f));
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), centred);
    const __m256 x
        = _mm256_mul_ps(_mm256_sub_ps(magnitude, _mm256_set1_ps(0.25f)), _mm256_set1_ps(6.2831855f));
    const __m256 x2 = _mm256_mul_ps(x, x);
    const __m256 x3 = _mm256_mul_ps(x2, x);
    const __m256 s = _mm256_fmadd_ps(x3, _mm256_set1_ps(-0.16666667f), x);
    const __m256 x5 = _mm256_mul_ps(x3, x2);
    return _mm256_fmadd_ps(x5, _mm256_set1_ps(0.0078333337f), s);
}

// The phases of eight consecutive frames, from phase on.
REELMIRAGE_VECTOR_INLINE __m256i phaseRun(uint32_t phase, uint32_t increment)
{
    const __m256i steps = _mm256_mullo_epi32(
        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int32_t>(increment)));
    return _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(phase)), steps);
}

// sigFloor in every lane.
REELMIRAGE_VECTOR_INLINE __m256 floorLanes(__m256 p)
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), p);
    const __m256 inRange = _mm256_cmp_ps(magnitude, _mm256_set1_ps(8388608.0f), _CMP_LT_OQ);
    const __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(p));
    const __m256 above = _mm256_cmp_ps(t, p, _CMP_GT_OQ);
    const __m256 f = _mm256_blendv_ps(t, _mm256_sub_ps(t, _mm256_set1_ps(1.0f)), above);
    return _mm256_blendv_ps(p, f, inRange);
}

// sigMin, sigMax and clampInput as single instructions: minss and maxss
// answer their second operand whenever the comparison fails, as these do.
REELMIRAGE_VECTOR_INLINE float sigMinLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

REELMIRAGE_VECTOR_INLINE float sigMaxLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

// 1 < x ? 1 : x, then c > -1 ? c : -1.
REELMIRAGE_VECTOR_INLINE float clampInputLane(float x)
{
    const float c = _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(1.0f), _mm_set_ss(x)));
    return sigMaxLane(c, -1.0f);
}

// The outputs of eight ramps for frames frames, one row per frame.  Idle
// ramps only repeat their targets.
REELMIRAGE_VECTOR_INLINE void rampRows(RampLanes& r, float (*rows)[8], int frames)
{
    for (int k = 0; k < frames;) {
        const __m256i running = _mm256_cmpgt_epi32(r.n, _mm256_set1_epi32(-1));
        if (_mm256_testz_si256(running, running)) {
            for (; k < frames; ++k)
                _mm256_storeu_ps(rows[k], r.t);
            return;
        }
        // A span of frames in which no running ramp ends: as long as the
        // smallest running count, plus the frame at which it is 0.  Within
        // it the idle lanes add 0 to a value they restore at the end.
        const __m256i counts
            = _mm256_blendv_epi8(_mm256_set1_epi32(std::numeric_limits<int32_t>::max()), r.n, running);
        __m128i least = _mm_min_epi32(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
        least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0x4E));
        least = _mm_min_epi32(least, _mm_shuffle_epi32(least, 0xB1));
        const int32_t smallest = _mm_cvtsi128_si32(least);
        const int span = smallest >= frames - k ? frames - k : smallest + 1;

        const __m256 mask = _mm256_castsi256_ps(running);
        const __m256 step = _mm256_and_ps(r.m, mask);
        __m256 x = r.x;
        for (const int end = k + span; k < end; ++k) {
            _mm256_storeu_ps(rows[k], _mm256_blendv_ps(r.t, x, mask));
            x = _mm256_add_ps(x, step);
        }
        r.x = _mm256_blendv_ps(r.x, x, mask);
        r.n = _mm256_sub_epi32(r.n, _mm256_and_si256(running, _mm256_set1_epi32(span)));
    }
}

struct ReadScales {
    __m256 wrap; // L
    __m256 perMs; // S
    __m256 maxDelay; // M
};

// The delay reads of frame k up to the table index and the fraction, from
// the table heads as floats: lanes 0 ... 5 take the head delay ramps plus
// the modulation, lanes 6 and 7 the chorus delays.
template <typename Scratch>
REELMIRAGE_VECTOR_INLINE void readPosition(
    Scratch& ahead, int k, __m256 at, const ReadScales& scales, __m256i& lowest, __m256i& highest)
{
    const __m256 headMs
        = _mm256_add_ps(_mm256_loadu_ps(ahead.delayMs[k]), _mm256_set1_ps(ahead.modulation[k]));
    double chorusPair;
    std::memcpy(&chorusPair, ahead.chorusMs[k], sizeof chorusPair);
    const __m256 ms = _mm256_blend_ps(headMs, _mm256_castpd_ps(_mm256_set1_pd(chorusPair)), 0xC0);
    __m256 delay = _mm256_mul_ps(ms, scales.perMs);
    delay = _mm256_min_ps(delay, scales.maxDelay);
    delay = _mm256_max_ps(delay, _mm256_setzero_ps());
    const __m256 p = _mm256_sub_ps(_mm256_sub_ps(at, _mm256_set1_ps(1.0f)), delay);
    const __m256 f = floorLanes(p);
    const __m256 wrapped = _mm256_add_ps(scales.wrap, f);
    const __m256 position = _mm256_blendv_ps(f, wrapped, _mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LT_OQ));
    const __m256i index = _mm256_cvttps_epi32(position);
    lowest = _mm256_min_epi32(lowest, index);
    highest = _mm256_max_epi32(highest, index);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ahead.index[k]), index);
    _mm256_storeu_ps(ahead.fraction[k], _mm256_sub_ps(p, f));
}

// A table writer's process on a local copy of its head and its table's head.
REELMIRAGE_VECTOR_INLINE void writeTable(
    float* buffer, uint32_t allocated, uint32_t& writerHead, uint32_t& tableHead, float x)
{
    if (writerHead < allocated) {
        buffer[writerHead] = x;
        ++writerHead;
        tableHead = writerHead;
    }
}

// The lanes of the level ramps' rows.
enum LevelLane { kFeedback, kDirect, kDriven, kCompressor, kEcho, kDryLeft, kDryRight };

} // namespace

// Lanes 0 ... 5 are heads 1 ... 6, lane 6 the left chorus, lane 7 the right.
//
// Nothing but the chain changes the objects within a segment, and much of
// a frame does not depend on the signal: the ramps, the oscillators and
// with them the delay times, and the write heads, which advance one sample
// per frame.  So each chunk of frames runs in passes: the first computes
// those for every frame of the chunk (the oscillators eight frames at a
// time), with every delay read's table index and interpolation fraction;
// the others run the signal through the chunk stage by stage, each stage
// frame by frame, in an order that gives every stage its inputs first.
// Each value is computed by the same operations as in computeFrame, and
// every ramp and oscillator still steps once per frame, so the bits are the
// same.  The heads share nothing within a frame, so their order does not
// matter.  Each pass keeps its state in locals and writes it back.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::runVectorSegment(
    const float* inL, const float* inR, float* outL, float* outR, int n)
{
    VectorScratch& ahead = vectorScratch;

    // ---- delay reads: scales per lane
    const DelayRead* reads[8] = { &headRead[0], &headRead[1], &headRead[2], &headRead[3], &headRead[4],
        &headRead[5], &chorusRead[0], &chorusRead[1] };
    alignas(32) float wrap[8], perMs[8], maxDelay[8];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 8; ++k) {
        wrap[k] = reads[k]->wrapLength.value;
        perMs[k] = reads[k]->samplesPerMs.value;
        maxDelay[k] = reads[k]->maximumDelay.value;
    }
    const __m256 wrapV = _mm256_load_ps(wrap);
    const __m256 perMsV = _mm256_load_ps(perMs);
    const __m256 maxDelayV = _mm256_load_ps(maxDelay);

    // ---- ramps
    LineRamp* const delayRamps[8] = { &headDelayRamp[0], &headDelayRamp[1], &headDelayRamp[2],
        &headDelayRamp[3], &headDelayRamp[4], &headDelayRamp[5], nullptr, nullptr };
    LineRamp* const feedbackRamps[8] = { &headFeedbackRamp[0], &headFeedbackRamp[1], &headFeedbackRamp[2],
        &headFeedbackRamp[3], &headFeedbackRamp[4], &headFeedbackRamp[5], nullptr, nullptr };
    LineRamp* const outputRamps[8] = { &headOutputRamp[0], &headOutputRamp[1], &headOutputRamp[2],
        &headOutputRamp[3], &headOutputRamp[4], &headOutputRamp[5], nullptr, nullptr };
    LineRamp* const levelRamps[8] = { &feedbackRamp, &directFeedbackRamp, &drivenFeedbackRamp,
        &compressorGainRamp, &echoRamp, &dryRamp[0], &dryRamp[1], nullptr };
    RampLanes delayR = loadRamps(delayRamps);
    RampLanes feedbackR = loadRamps(feedbackRamps);
    RampLanes outputR = loadRamps(outputRamps);
    RampLanes levelR = loadRamps(levelRamps);

    // ---- oscillators
    PhaseAccumulator* const oscillators[4]
        = { &wowOscillator, &flutterOscillator, &chorusOscillator[0], &chorusOscillator[1] };
    const __m256 wowMs = _mm256_set1_ps(wowDepth.value);
    const __m256 flutterMs = _mm256_set1_ps(flutterDepth.value);

    const uint32_t tapeAllocated = tables[kTapeTable].allocated;
    const uint32_t leftAllocated = tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = tables[kRightChorusTable].allocated;

    for (int done = 0; done < n; done += kVectorChunk) {
        const int frames = n - done < kVectorChunk ? n - done : kVectorChunk;

        // ---- oscillators, eight frames at a time (the last group may
        // compute a few frames beyond the chunk, which nothing uses).
        for (int k = 0; k < frames; k += 8) {
            __m256 c[4];
            REELMIRAGE_UNROLL
            for (int o = 0; o < 4; ++o) {
                const uint32_t phase
                    = oscillators[o]->phase + static_cast<uint32_t>(k) * oscillators[o]->increment;
                c[o] = cosineApprox8(phaseRun(phase, oscillators[o]->increment));
            }
            _mm256_storeu_ps(
                ahead.modulation + k, _mm256_fmadd_ps(wowMs, c[0], _mm256_mul_ps(flutterMs, c[1])));
            const __m256 left = _mm256_fmadd_ps(_mm256_set1_ps(2.0f), c[2], _mm256_set1_ps(5.0f));
            const __m256 right = _mm256_fmadd_ps(_mm256_set1_ps(2.0f), c[3], _mm256_set1_ps(10.0f));
            // Interleaved as (left, right) per frame.
            const __m256 low = _mm256_unpacklo_ps(left, right); // frames 0, 1 | 4, 5
            const __m256 high = _mm256_unpackhi_ps(left, right); // frames 2, 3 | 6, 7
            _mm256_storeu_ps(ahead.chorusMs[k], _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_storeu_ps(ahead.chorusMs[k + 4], _mm256_permute2f128_ps(low, high, 0x31));
        }
        for (PhaseAccumulator* o : oscillators)
            o->phase += static_cast<uint32_t>(frames) * o->increment;

        // ---- ramps, then the delay reads' positions.  The write heads
        // advance as the writers will.
        rampRows(levelR, ahead.level, frames);
        rampRows(feedbackR, ahead.feedbackGain, frames);
        rampRows(outputR, ahead.outputGain, frames);
        rampRows(delayR, ahead.delayMs, frames);
        const uint32_t tapeWriter = writers[kTapeTable].head;
        uint32_t tapeW = tapeWriter;
        uint32_t leftW = writers[kLeftChorusTable].head;
        uint32_t rightW = writers[kRightChorusTable].head;
        uint32_t tapeH = tables[kTapeTable].head;
        uint32_t leftH = tables[kLeftChorusTable].head;
        uint32_t rightH = tables[kRightChorusTable].head;
        // Lowest and highest lower index each read takes in this chunk.
        __m256i lowest = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
        __m256i highest = _mm256_set1_epi32(std::numeric_limits<int32_t>::min());
        const ReadScales scales { wrapV, perMsV, maxDelayV };
        const uint32_t chunk = static_cast<uint32_t>(frames);
        if (tapeW < tapeAllocated && tapeAllocated - tapeW >= chunk && leftW < leftAllocated
            && leftAllocated - leftW >= chunk && rightW < rightAllocated
            && rightAllocated - rightW >= chunk) {
            // Every writer writes at every frame: the tape lanes read at the
            // head the frame's write sets, the chorus lanes at the one the
            // previous frame's write set (at the first frame: the table's).
            const __m256i first = _mm256_setr_epi32(
                0, 0, 0, 0, 0, 0, static_cast<int32_t>(leftH), static_cast<int32_t>(rightH));
            const __m256i tapeLanes = _mm256_set1_epi32(static_cast<int32_t>(tapeW + 1));
            readPosition(ahead, 0, _mm256_cvtepi32_ps(_mm256_blend_epi32(tapeLanes, first, 0xC0)), scales,
                lowest, highest);
            const __m256i written = _mm256_setr_epi32(
                0, 0, 0, 0, 0, 0, static_cast<int32_t>(leftW), static_cast<int32_t>(rightW));
            __m256 at = _mm256_cvtepi32_ps(_mm256_blend_epi32(tapeLanes, written, 0xC0));
            for (int k = 1; k < frames; ++k) {
                at = _mm256_add_ps(at, _mm256_set1_ps(1.0f)); // exact: whole numbers below 2^24 + 2
                readPosition(ahead, k, at, scales, lowest, highest);
            }
            tapeW += chunk;
            leftW += chunk;
            rightW += chunk;
        } else {
            for (int k = 0; k < frames; ++k) {
                // The tape is read after this frame's write, the chorus
                // tables before theirs.
                if (tapeW < tapeAllocated)
                    tapeH = ++tapeW;
                const __m256i heads = _mm256_blend_epi32(_mm256_set1_epi32(static_cast<int32_t>(tapeH)),
                    _mm256_set1_epi64x(static_cast<int64_t>((static_cast<uint64_t>(rightH) << 32) | leftH)),
                    0xC0);
                if (rightW < rightAllocated)
                    rightH = ++rightW;
                if (leftW < leftAllocated)
                    leftH = ++leftW;
                // Heads lie below 2^24 + 2: exact as floats either way.
                readPosition(ahead, k, _mm256_cvtepi32_ps(heads), scales, lowest, highest);
            }
        }

        // The heads may be read ahead of the record pass unless some read
        // (index or index + 1) falls on a sample this chunk records, from
        // tapeWriter to tapeW - 1.
        alignas(32) int32_t low[8], high[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(low), lowest);
        _mm256_store_si256(reinterpret_cast<__m256i*>(high), highest);
        bool headsReadAhead = true;
        if (tapeW != tapeWriter) {
            for (int h = 0; h < 6; ++h) {
                if (static_cast<int64_t>(high[h]) + 1 >= static_cast<int64_t>(tapeWriter)
                    && static_cast<int64_t>(low[h]) < static_cast<int64_t>(tapeW))
                    headsReadAhead = false;
            }
        }

        vectorInputs(inL + done, inR + done, frames);
        vectorToneAndHeads(frames, headsReadAhead);
        vectorRecord(frames, headsReadAhead);
        vectorEcho(outL + done, outR + done, frames);
    }

    storeRamps(delayR, delayRamps);
    storeRamps(feedbackR, feedbackRamps);
    storeRamps(outputR, outputRamps);
    storeRamps(levelR, levelRamps);
}

// The inputs, which feed the next frames' tone stage and the dry outputs,
// with the tone stage's three high-passes on the bus the previous frame
// left.  (The stages share one loop, so that their chains overlap.)
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorInputs(const float* inL, const float* inR, int frames)
{
    VectorScratch& ahead = vectorScratch;
    float p[2], u[2], c[2], g[2];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 2; ++k) {
        p[k] = inputHighPass[k].pole.p;
        u[k] = inputHighPass[k].delay.s;
        c[k] = inputHighPass[k].coefficient.value;
        g[k] = inputHighPass[k].gain.value;
    }
    float toneP[3], toneU[3], toneC[3], toneG[2];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        toneP[k] = toneHighPass[k].pole.p;
        toneU[k] = toneHighPass[k].delay.s;
        toneC[k] = toneHighPass[k].coefficient.value;
        if (k < 2)
            toneG[k] = toneHighPass[k].gain.value;
    }
    ahead.toneInput[0] = inputBus.value;
    for (int k = 0; k < frames; ++k) {
        float x = ahead.toneInput[k];
        float d = 0.0f;
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            if (h > 0)
                x = d * toneG[h - 1];
            const float w = x - toneP[h] * toneC[h];
            toneP[h] = w;
            d = w - toneU[h];
            toneU[h] = w;
        }
        ahead.tone[k] = d; // d3, taken by the low-passes

        const float* const level = ahead.level[k];
        float in[2] = { clampInputLane(inL[k]), clampInputLane(inR[k]) };
        REELMIRAGE_UNROLL
        for (int s = 0; s < 2; ++s) {
            const float w = in[s] - p[s] * c[s];
            p[s] = w;
            in[s] = w - u[s];
            u[s] = w;
        }
        const float left = g[0] * in[0];
        const float right = in[1] * g[1];
        ahead.toneInput[k + 1] = left + right;
        ahead.dryRight[k] = level[kDryRight] * right;
        ahead.dryLeft[k] = level[kDryLeft] * left;
    }
    inputBus.value = ahead.toneInput[frames];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 2; ++k) {
        inputHighPass[k].pole.p = p[k];
        inputHighPass[k].delay.s = u[k];
    }
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        toneHighPass[k].pole.p = toneP[k];
        toneHighPass[k].delay.s = toneU[k];
    }
}

// The rest of the tone stage: the band-pass and the low-passes.  When
// readHeads (the heads read only samples recorded before this chunk), also
// the six heads with the echo sum (head 1 innermost) and the buses' part of
// the feedback sum, ((B4 + B6) + (B1 + B2)) and (B5 + B3): frame k takes
// the buses of frame k - 1.  (The band-pass is a long chain; the heads
// keep the processor busy meanwhile.)
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorToneAndHeads(int frames, bool readHeads)
{
    VectorScratch& ahead = vectorScratch;
    BiquadFilter mid = midBandPass;
    const float midGain = midBandPassGain.value;
    float p[3], c[3], gain[3];
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k) {
        p[k] = toneLowPass[k].pole.p;
        c[k] = toneLowPass[k].coefficient.value;
        gain[k] = toneLowPass[k].gain.value;
    }
    gain[0] = gain[0] * toneHighPass[2].gain.value; // K1 G3, formed first
    const float* const tape = tables[kTapeTable].buffer;
    float bus[6];
    REELMIRAGE_UNROLL
    for (int h = 0; h < 6; ++h)
        bus[h] = feedbackBus[h].value;

    for (int k = 0; k < frames; ++k) {
        const float s = ahead.toneInput[k];
        const float bp
            = ((mid.b0 * s + mid.b1 * mid.x1) - (mid.a2 * mid.y2 + mid.a1 * mid.y1)) + mid.b2 * mid.x2;
        mid.x2 = mid.x1;
        mid.x1 = s;
        mid.y2 = mid.y1;
        mid.y1 = bp;
        float l = ahead.tone[k];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 3; ++h) {
            l = l * gain[h] - p[h] * c[h];
            p[h] = l;
        }
        ahead.tone[k] = fmaf(midGain, bp, l);

        if (!readHeads)
            continue;
        ahead.busSum[k][0] = (bus[3] + bus[5]) + (bus[0] + bus[1]);
        ahead.busSum[k][1] = bus[4] + bus[2];
        float v[6];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h) {
            const int32_t index = ahead.index[k][h];
            const float a = tape[index];
            const float b = tape[index + 1];
            v[h] = fmaf(ahead.fraction[k][h], b - a, a);
            bus[h] = ahead.feedbackGain[k][h] * v[h];
        }
        const float* const og = ahead.outputGain[k];
        ahead.echoSum[k] = fmaf(og[5], v[5],
            fmaf(og[4], v[4], fmaf(og[3], v[3], fmaf(og[2], v[2], fmaf(og[1], v[1], og[0] * v[0])))));
    }

    midBandPass = mid;
    REELMIRAGE_UNROLL
    for (int k = 0; k < 3; ++k)
        toneLowPass[k].pole.p = p[k];
    if (readHeads) {
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedbackBus[h].value = bus[h];
    }
}

namespace {

// The feedback and record path of one frame, on local copies of its state.
struct RecordPath {
    float highP, highU, highC; // feedback high-pass: w1, u, C
    float lowP, lowC, lowGain; // feedback low-pass: y1, C, K G
    float recordP, recordC, recordK; // record low-pass: y1, C, K
    float* follower; // the follower's buffer, or null
    int32_t count; // its fill
    float* tape;
    uint32_t allocated, writer, head; // the tape writer's and the table's heads
};

// sumA and sumB are the buses' part of the feedback sum,
// ((B4 + B6) + (B1 + B2)) and (B5 + B3).
REELMIRAGE_VECTOR_INLINE void recordFrame(
    RecordPath& r, const float* level, float sumA, float sumB, float tone)
{
    const float w = sumA + (sumB - r.highC * r.highP);
    r.highP = w;
    const float fd = w - r.highU;
    r.highU = w;
    const float g = fd * r.lowGain - r.lowP * r.lowC;
    r.lowP = g;
    const float q = (g * 0.66f) * level[kFeedback];
    const float q3 = 3.0f * q;
    if (r.follower != nullptr)
        r.follower[r.count++] = q3 * q3;
    const float driven = level[kDriven] * level[kCompressor];
    const float t = fmaf(level[kDirect], q, driven * (0.79f * q3));
    const float x = sigMaxLane(sigMinLane(t + tone, 0.9f), -0.9f);
    const float recorded = x * r.recordK - r.recordP * r.recordC;
    r.recordP = recorded;
    writeTable(r.tape, r.allocated, r.writer, r.head, recorded);
}

} // namespace

// Feedback and record; the heads too unless vectorToneAndHeads has read them.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorRecord(int frames, bool headsRead)
{
    VectorScratch& ahead = vectorScratch;
    RecordPath r;
    r.highP = feedbackHighPass.pole.p;
    r.highU = feedbackHighPass.delay.s;
    r.highC = feedbackHighPass.coefficient.value;
    r.lowP = feedbackLowPass.pole.p;
    r.lowC = feedbackLowPass.coefficient.value;
    r.lowGain = feedbackLowPass.gain.value * feedbackHighPass.gain.value;
    r.recordP = recordLowPass.pole.p;
    r.recordC = recordLowPass.coefficient.value;
    r.recordK = recordLowPass.gain.value;
    r.follower = feedbackFollower.buffer;
    r.count = feedbackFollower.count;
    r.tape = tables[kTapeTable].buffer;
    r.allocated = tables[kTapeTable].allocated;
    r.writer = writers[kTapeTable].head;
    r.head = tables[kTapeTable].head;

    if (headsRead) {
        for (int k = 0; k < frames; ++k)
            recordFrame(r, ahead.level[k], ahead.busSum[k][0], ahead.busSum[k][1], ahead.tone[k]);
    } else {
        float feedback[6];
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedback[h] = feedbackBus[h].value;
        for (int k = 0; k < frames; ++k) {
            recordFrame(r, ahead.level[k], (feedback[3] + feedback[5]) + (feedback[0] + feedback[1]),
                feedback[4] + feedback[2], ahead.tone[k]);
            float v[6];
            REELMIRAGE_UNROLL
            for (int h = 0; h < 6; ++h) {
                const int32_t index = ahead.index[k][h];
                const float a = r.tape[index];
                const float b = r.tape[index + 1];
                v[h] = fmaf(ahead.fraction[k][h], b - a, a);
                feedback[h] = ahead.feedbackGain[k][h] * v[h];
            }
            const float* const og = ahead.outputGain[k];
            ahead.echoSum[k] = fmaf(og[5], v[5],
                fmaf(og[4], v[4], fmaf(og[3], v[3], fmaf(og[2], v[2], fmaf(og[1], v[1], og[0] * v[0])))));
        }
        REELMIRAGE_UNROLL
        for (int h = 0; h < 6; ++h)
            feedbackBus[h].value = feedback[h];
    }

    feedbackHighPass.pole.p = r.highP;
    feedbackHighPass.delay.s = r.highU;
    feedbackLowPass.pole.p = r.lowP;
    recordLowPass.pole.p = r.recordP;
    feedbackFollower.count = r.count;
    writers[kTapeTable].head = r.writer;
    tables[kTapeTable].head = r.head;
}

// Echo clean-up, chorus and outputs.
REELMIRAGE_VECTOR_PASS void Patch_Reelmirage::vectorEcho(float* outL, float* outR, int frames)
{
    VectorScratch& ahead = vectorScratch;
    float p = echoHighPass.pole.p;
    float u = echoHighPass.delay.s;
    const float c = echoHighPass.coefficient.value;
    const float gain = echoHighPass.gain.value;
    const float sendLeft = chorusSendGain[0].value;
    const float sendRight = chorusSendGain[1].value;
    float* const left = tables[kLeftChorusTable].buffer;
    float* const right = tables[kRightChorusTable].buffer;
    const uint32_t leftAllocated = tables[kLeftChorusTable].allocated;
    const uint32_t rightAllocated = tables[kRightChorusTable].allocated;
    uint32_t leftWriter = writers[kLeftChorusTable].head;
    uint32_t rightWriter = writers[kRightChorusTable].head;
    uint32_t leftHead = tables[kLeftChorusTable].head;
    uint32_t rightHead = tables[kRightChorusTable].head;

    for (int k = 0; k < frames; ++k) {
        const float w = ahead.echoSum[k] - p * c;
        p = w;
        const float d = w - u;
        u = w;
        const float e = sigMaxLane(sigMinLane(d * gain, 0.9f), -0.9f);
        const float echo = ahead.level[k][kEcho] * e;

        // The chorus tables are read before this frame's writes.
        const int32_t li = ahead.index[k][6];
        const float la = left[li];
        const float vL = fmaf(ahead.fraction[k][6], left[li + 1] - la, la);
        const int32_t ri = ahead.index[k][7];
        const float ra = right[ri];
        const float vR = fmaf(ahead.fraction[k][7], right[ri + 1] - ra, ra);
        const float chorusLeft = fmaf(vL, 0.5f, echo);
        const float chorusRight = fmaf(vR, 0.5f, echo);
        writeTable(right, rightAllocated, rightWriter, rightHead, sendRight * echo);
        writeTable(left, leftAllocated, leftWriter, leftHead, echo * sendLeft);

        // Outputs: 1.12 is the dry gain.
        outR[k] = fmaf(ahead.dryRight[k], 1.12f, chorusRight);
        outL[k] = fmaf(ahead.dryLeft[k], 1.12f, chorusLeft);
    }

    echoHighPass.pole.p = p;
    echoHighPass.delay.s = u;
    writers[kLeftChorusTable].head = leftWriter;
    writers[kRightChorusTable].head = rightWriter;
    tables[kLeftChorusTable].head = leftHead;
    tables[kRightChorusTable].head = rightHead;
}

#endif // REELMIRAGE_VECTOR_FRAMES

int Patch_Reelmirage::processBlock(const float* const* inputs, float* const* outputs, int n)
{
    drainInputRing();
    PatchContext::postBang(kBlockBangHash);
    if (n <= 0)
        return n;
    if (vectorFrames)
        runSegments(inputs[0], inputs[1], outputs[0], outputs[1], n);
    else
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
