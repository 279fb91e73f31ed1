// Patch_Reelmirage: identity, tables, construction and destruction.
//
// The rest of the patch, by job: SignalChain.cpp, the block procedure and
// the per-frame chain (the reference the vector segment is held to);
// vector/, the vector segment; sections/, the chain's filters, delay reads
// and speed line; PatchReceivers.cpp, where each receiver leads;
// PatchControl.cpp, the control graph and the start-up sequence.
#include "patch/Patch_Reelmirage.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "patch/PatchTiming.h"
#include "patch/TapeSpeed.h"

namespace {

// Delay reads compute table positions in float: every index of a table up to
// 2^24 samples, and its neighbour, is exact there.
constexpr float kMaxTableSamples = 16777216.0f;

float headProduct(const float* a)
{
    return a[0] * a[1];
}

// The varispeed value u in 0 ... 1 as a tape speed factor (TapeSpeed.h).
float speedFromVarispeed(const float* a)
{
    return tapeSpeedFactor(a[0]);
}

static_assert(kReachableTapeModes == static_cast<int>(kPatchParameters[kParamTapeheadMode].maximum) + 1,
    "the tapehead mode control reaches presets 0 ... kReachableTapeModes - 1");

} // namespace

// ================================================================ identity

int Patch_Reelmirage::parameterInfo(int index, ParameterInfo* info)
{
    if (info != nullptr) {
        if (index >= 0 && index < kParameterCount) {
            const PatchParameter& p = kPatchParameters[index];
            *info = { p.symbol, p.receiver, 0, p.minimum, p.maximum, p.defaultValue };
        } else {
            *info = { "invalid parameter index", 0, 0, 0.0f, 0.0f, 0.0f };
        }
    }
    return kParameterCount;
}

// ================================================================ tables

Table* Patch_Reelmirage::findTable(uint32_t tableHash)
{
    // The table accessors (tableBuffer, tableLength, resizeTable) come
    // here, between blocks too, where the vector loop's pipeline may still
    // hold the tape's last frames: they get the tables as the portable loop
    // leaves them.  Inside a block the control graph finds tables only
    // while messages run, with the pipeline already closed.
    vectorSegment.closePipeline();
    for (int t = 0; t < kTableCount; ++t) {
        if (kTables[t].hash == tableHash)
            return &chain.tables[t];
    }
    return nullptr;
}

// deliverToReceiver is next to the receiver dispatch, in PatchReceivers.cpp.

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
    , readsBound(false)
    , vectorSegment(&chain)
{
    initObjects();
    readsBound = readsHavePatchTables();
    useVectorFrames(true);
    reserveTables(sampleRate);

    // Everything that depends on the sample rate is set by the start-up
    // sequence, scheduled for sample 0: it runs before the first frame of the
    // first block, ahead of any parameter posted before that block.
    MessageBuffer<1> startup;
    initBangMessage(startup.get(), 0);
    deliverToReceiver(kReceivers[kRecvStartup].hash, startup.get());
}

void Patch_Reelmirage::initObjects()
{
    for (int t = 0; t < kTableCount; ++t) {
        const uint32_t bytes = chain.tables[t].create(kInitialTableLength);
        complete = complete && bytes != 0;
        addFootprint(bytes);
        chain.writers[t].init(&chain.tables[t]);
        wrapTimer[t].init(this, 0.0f);
        mirrorTimer[t].init(this, 0.0f);
    }

    chain.midBandPass.init(22050.0f, 1.0f);
    for (HighPassSection& s : chain.toneHighPass)
        s.init(0.0f);
    for (LowPassSection& s : chain.toneLowPass)
        s.init(22050.0f);

    chain.feedbackHighPass.init(400.0f);
    chain.feedbackLowPass.init(3000.0f);
    chain.recordLowPass.init(10000.0f);
    const uint32_t followerBytes = chain.feedbackFollower.init(256, 512);
    complete = complete && followerBytes != 0;
    addFootprint(followerBytes);
    chain.reportContext = this;
    chain.levelReported = &feedbackLevelReported;
    chain.feedbackRamp.init();
    chain.directFeedbackRamp.init();
    chain.drivenFeedbackRamp.init();
    chain.compressorGainRamp.init();
    for (SignalVariable& bus : chain.feedbackBus)
        bus.init(0.0f);

    compressorLevel = 0.0f;
    compressorExcess = 0.0f;
    thresholdCompare = 70.0f;
    thresholdSubtract = 0.0f;
    thresholdAdd = 0.0f;
    compressorRatio = 0.0f;

    for (int h = 0; h < 6; ++h) {
        chain.headRead[h].init(&chain.tables[kTapeTable]);
        chain.headDelayRamp[h].init();
        chain.headFeedbackRamp[h].init();
        chain.headOutputRamp[h].init();
        headExpression[h].init(&headProduct);
    }

    chain.wowOscillator.init(0.0f, rate);
    chain.flutterOscillator.init(0.0f, rate);
    chain.wowDepth.init(0.0f);
    chain.flutterDepth.init(0.0f);

    for (HighPassSection& s : chain.inputHighPass)
        s.init(30.0f);
    chain.inputBus.init(0.0f);
    for (LineRamp& r : chain.dryRamp)
        r.init();

    chain.echoHighPass.init(30.0f);
    chain.echoRamp.init();
    chain.chorusRead[0].init(&chain.tables[kLeftChorusTable]);
    chain.chorusRead[1].init(&chain.tables[kRightChorusTable]);
    chain.chorusOscillator[0].init(0.3f, rate);
    chain.chorusOscillator[1].init(0.5f, rate);
    for (SignalVariable& g : chain.chorusSendGain)
        g.init(1.0f);
    chorusSend.init(0.0f);

    const uint32_t feedbackGlideBytes = feedbackGlide.init({ 0.0, 50.0 });
    const uint32_t varispeedGlideBytes = varispeedGlide.init({ 0.0, kVarispeedGlideMs, 100.0 });
    complete = complete && feedbackGlideBytes != 0 && varispeedGlideBytes != 0;
    addFootprint(feedbackGlideBytes + varispeedGlideBytes);

    speedLine.init(this, kSpeedGrainMs);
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
        if (chain.tables[t].buffer == nullptr)
            continue; // create failed; complete is already false
        // Start-up rounds the length up: its whole part plus one covers it.
        const uint32_t samples = static_cast<uint32_t>(tableSamples(sr, kTables[t].milliseconds)) + 1;
        bool reserved = false;
        addFootprint(chain.tables[t].reserve(samples, &reserved));
        complete = complete && reserved;
        // Touch the reserved pages now rather than in the first block.
        if (reserved)
            std::memset(
                chain.tables[t].buffer, 0, static_cast<size_t>(chain.tables[t].capacity) * sizeof(float));
    }
}

// ================================================================ destruction

Patch_Reelmirage::~Patch_Reelmirage()
{
    chain.feedbackFollower.destroy();
    for (Table& t : chain.tables)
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
