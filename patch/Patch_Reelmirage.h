// Patch_Reelmirage: the compiled tape-echo patch.
//
// Two inputs are high-passed and summed into a mono feed, tone-shaped, mixed
// with the filtered (and in feedback mode 2 compressed and driven) feedback
// of six tape heads and recorded onto a 5-second circular tape table.  The
// six heads read the tape at gliding, wow-and-flutter wobbled delays; their
// weighted sum is high-passed, limited, scaled by the echo level, spread by a
// short stereo chorus and added to the dry signal.
//
// Threads: createPatch, destroyPatch and the constructor run on any one
// thread while no block is processed.  processBlock and its two variants run
// on the audio thread and never allocate, lock or call the system: every
// table's sample-rate sized memory is reserved at construction.  Any thread
// may post messages (PatchContext's posting operations).
#pragma once

#include <cstdint>

#include "objects/BinaryOperator.h"
#include "objects/ConditionRouter.h"
#include "objects/EnvelopeFollower.h"
#include "objects/Expression.h"
#include "objects/Filters.h"
#include "objects/LineRamp.h"
#include "objects/ListObjects.h"
#include "objects/MessageDelay.h"
#include "objects/Oscillators.h"
#include "objects/SignalVariable.h"
#include "objects/TableObjects.h"
#include "objects/Variable.h"
#include "patch/ChainState.h"
#include "patch/PatchNames.h"
#include "patch/TapePresets.h"
#include "patch/sections/BandPassSection.h"
#include "patch/sections/DelayRead.h"
#include "patch/sections/HighPassSection.h"
#include "patch/sections/LowPassSection.h"
#include "patch/sections/SpeedLine.h"
#include "patch/vector/VectorSegment.h"
#include "runtime/PatchContext.h"

class Patch_Reelmirage;

// ---- factory (any thread, never concurrently with processing the patch)

// A new patch with a message arena of poolKb KiB, an input ring of inputKb
// KiB (at least 1), an output ring of outputKb KiB and the given sample
// rate.  Null, with nothing left allocated, when the rate is not finite and
// positive, when it is so high that the tape would outgrow exact float
// indexing (2^24 samples, about 3.3 MHz) or so low that a table would have
// no sample, or when any allocation fails.  [main-thread]
Patch_Reelmirage* createPatch(int poolKb, int inputKb, int outputKb, double sampleRate);

// Destroys a patch made by createPatch; null is accepted.  [main-thread]
void destroyPatch(Patch_Reelmirage* patch);

class Patch_Reelmirage final : public PatchContext {
public:
    // Use createPatch, which checks the sample rate and the allocations.
    Patch_Reelmirage(int poolKb, int inputKb, int outputKb, double sampleRate); // [main-thread]
    ~Patch_Reelmirage() override; // [main-thread]

    // True when the context and every allocation of the patch succeeded.
    // [any-thread]
    bool isComplete() const { return complete && isValid(); }

    // True for the sample rates createPatch accepts (see there).  [any-thread]
    static bool acceptsSampleRate(double sampleRate);

    // ---- identity: [any-thread]
    const char* patchName() override { return "Reelmirage"; }
    int inputChannelCount() override { return 2; }
    int outputChannelCount() override { return 2; }
    // Describes parameter index (0 ... 6; others: "invalid parameter index",
    // all zero) into info unless it is null.  Always answers 7.
    int parameterInfo(int index, ParameterInfo* info) override;

    // ---- tables and receivers
    // The tape and chorus tables by the hash of their names; null otherwise.
    // Closes the vector loop's pipeline first, so that a table read or
    // resized between blocks holds every frame computed.  [audio-thread]
    Table* findTable(uint32_t tableHash) override;
    // Schedules the message for the receiver's handler at its time stamp; a
    // hash that names no receiver is ignored.  [audio-thread] (or the
    // constructor)
    void deliverToReceiver(uint32_t receiverHash, const Message* message) override;

    // ---- block processing: [audio-thread]
    // Drains the input ring, posts the block bang, then per frame delivers
    // the due messages and computes the frame.  Input and output buffers may
    // be the same.  Answers n.  [audio-thread]
    int processBlock(const float* const* inputs, float* const* outputs, int n) override;
    // Channels back to back: channel c at offset c * n.  [audio-thread]
    int processBlockContiguous(const float* input, float* output, int n) override;
    // Frames interleaved (left, right, left, ...), converted on the stack in
    // chunks of kInterleaveChunkFrames.  [audio-thread]
    int processBlockInterleaved(const float* input, float* output, int n) override;

    static constexpr int kInterleaveChunkFrames = 256;

    // For tests and benchmarks: on true, the blocks run the vector frame loop
    // when the processor has it (x86-64: AVX2 and FMA; aarch64: always), on
    // false the portable one.
    // Both compute the same bits.  Answers whether the vector loop is in use.
    // Call it between blocks.  The constructor chooses the vector loop
    // wherever it is available.  [audio-thread], between blocks
    bool useVectorFrames(bool on);

    // For tests and benchmarks: the lane width of the vector loop's lane
    // passes, 8 (AVX2) or 16 (AVX-512) on x86-64, 4 (NEON) on aarch64.
    // Answers false, changing nothing, when this build or processor has no
    // passes of that width.  All widths
    // compute the same bits.  useVectorFrames(true) takes the widest.
    bool useVectorLanes(int width);
    // The lane width in use, 0 when the blocks run the portable loop.
    int vectorLaneWidth() const;

private:
    friend class Patch_ReelmirageProbe; // lets the tests read the graph's state

    // Filters whose coefficients are designed from a frequency.
    enum DesignedFilter : int {
        kDesignToneHighPass1, // ... + 2
        kDesignToneLowPass1 = kDesignToneHighPass1 + 3, // ... + 2
        kDesignRecordLowPass = kDesignToneLowPass1 + 3,
        kDesignInputHighPassLeft,
        kDesignInputHighPassRight,
        kDesignFeedbackLowPass,
        kDesignFeedbackHighPass,
        kDesignEchoHighPass,
        kDesignedFilterCount,
    };

    using Handler = void (Patch_Reelmirage::*)(const Message*);

    // ================================================================ construction and start-up
    // (Patch_Reelmirage.cpp; the start-up sequence in PatchControl.cpp)

    void initObjects(); // [main-thread]
    void reserveTables(double sampleRate); // [main-thread]
    // The start-up sequence runs at frame 0 of the first block.
    void onStartup(const Message* message); // [audio-thread]
    void sizeTable(int table, float sampleRate, uint32_t timestamp); // [audio-thread]
    void startTableMaintenance(int table, const Message* sizeMessage); // [audio-thread]
    // Length in samples, before rounding up, of a table of ms at sampleRate.
    // [any-thread]
    static float tableSamples(float sampleRate, float ms) { return (sampleRate / 1000.0f) * ms; }

    // ================================================================ per-frame chain
    // (SignalChain.cpp).  Everything here: [audio-thread].

    // Frames 0 ... n - 1 of a block: due messages, then the frame.
    // The frame itself is computeFrame (ChainFrame.h).
    void runFrames(const float* inL, const float* inR, float* outL, float* outR, int n);

    // The same frames in segments: due messages, then every frame up to the
    // next due message or the follower's next report in one run.
    void runSegments(const float* inL, const float* inR, float* outL, float* outR, int n);
    // True when every delay read, writer and table is bound as the patch
    // builds them, which the vector segment relies on.  Only a writer can
    // be bound to another table once the patch is built (TableWriter, inlet
    // 2): the reads' answer is taken once, by the constructor (readsBound).
    bool hasPatchTableBindings() const; // [audio-thread]
    bool readsHavePatchTables() const; // [main-thread]
    // What the messages due at `now` may change of the vector segment's
    // state.  [audio-thread]
    enum class DueChanges {
        kCompressorRamp, // only the follower's reports: its compressor glide
        kChorusUpkeep, // the above, or the chorus tables' wrap and mirror
                       // timers: writers and guard samples every chunk reads anew
        kAnything,
    };
    DueChanges dueChanges(uint32_t now) const;
    // Whether a sender keeps a chorus table: its writer's wrap, its guard
    // sample (PatchControl.cpp, where the timers are).
    static bool keepsChorusTable(MessageSender sender);

    // ================================================================ receivers
    // (the control graph: PatchControl.cpp; the indexed ones in
    // PatchReceivers.cpp).  Receivers, chain steps and senders run as
    // messages are delivered: all [audio-thread].

    void onDry(const Message* m);
    void onEcho(const Message* m);
    void onFeedback(const Message* m);
    void onFeedbackMode(const Message* m);
    void onTapeheadMode(const Message* m);
    void onVarispeed(const Message* m);
    void onVarispeedEnable(const Message* m);
    template <int Head> void onHeadTime(const Message* m);
    template <int Head> void onHeadOutput(const Message* m);
    template <int Head> void onHeadFeedback(const Message* m);
    template <int Filter> void onFilterFrequency(const Message* m);
    void onMidFrequency(const Message* m);
    void onMidQ(const Message* m);
    void onMidGain(const Message* m);
    void onWowAndFlutter(const Message* m);
    void onChorusSend(const Message* m);
    void onSpeedFactor(const Message* m);
    void onThreshold(const Message* m);
    void onRatio(const Message* m);

    // A one-float message stamped timestamp to a receiver's chain, directly.
    void sendFloat(Handler handler, float value, uint32_t timestamp);
    void applyPreset(int preset, uint32_t timestamp);
    void speedLineStart(const Message* m);
    void speedLineCheck(uint32_t timestamp);
    void compressorFromLevel(float level);
    void compressorCompare();
    void compressorFromDivision();
    void compressorGlide(float out);
    Variable& frequencyOf(int filter);
    void runDesign(int filter, float frequency);

    // ---- senders: outlets of the objects and senders of scheduled messages
    template <Handler H> static void receive(PatchContext* context, int inlet, const Message* m);
    template <int Head> static void headProductOut(PatchContext* context, int outlet, const Message* m);
    template <int Filter> static void filterFrequencyOut(PatchContext* context, int outlet, const Message* m);
    template <int T> static void tableSizeOut(PatchContext* context, int outlet, const Message* m);
    template <int T> static void wrapTimerFired(PatchContext* context, int inlet, const Message* m);
    template <int T> static void mirrorTimerFired(PatchContext* context, int inlet, const Message* m);
    static void echoValueOut(PatchContext* context, int outlet, const Message* m);
    static void feedbackGlideOut(PatchContext* context, int outlet, const Message* m);
    static void varispeedGlideOut(PatchContext* context, int outlet, const Message* m);
    static void speedMappingOut(PatchContext* context, int outlet, const Message* m);
    static void lastSpeedOut(PatchContext* context, int outlet, const Message* m);
    static void varispeedGateOut(PatchContext* context, int outlet, const Message* m);
    static void gateOutputOut(PatchContext* context, int outlet, const Message* m);
    static void gateMultiplierOut(PatchContext* context, int outlet, const Message* m);
    static void midFrequencyOut(PatchContext* context, int outlet, const Message* m);
    static void midQOut(PatchContext* context, int outlet, const Message* m);
    static void chorusSendOut(PatchContext* context, int outlet, const Message* m);
    static void speedTickFired(PatchContext* context, int inlet, const Message* m);
    static void feedbackLevelReported(PatchContext* context, int inlet, const Message* m);

    // ---- dispatch tables (PatchReceivers.cpp)
    struct ReceiverHandler {
        int receiver; // ReceiverIndex
        MessageSender handler;
    };
    static const ReceiverHandler kReceiverHandlers[kReceiverCount]; // in ReceiverIndex order
    static const Handler kPresetSlotTargets[]; // in slot order
    static constexpr bool dispatchTablesAreWhole();

    // ---- outlet tables (PatchControl.cpp)
    static const MessageSender kHeadProductOutlets[6];
    static const MessageSender kFilterFrequencyOutlets[kDesignedFilterCount];
    static const MessageSender kTableSizeOutlets[kTableCount];
    static const MessageSender kWrapTimerSenders[kTableCount];

    // ================================================================ objects

    bool complete; // every allocation of the patch succeeded
    bool vectorFrames; // blocks run runSegments rather than runFrames
    bool readsBound; // readsHavePatchTables, once the objects are built
    VectorSegment vectorSegment; // on chain, whose address it keeps

    // The signal chain's state; the control graph sets it.
    ChainState chain;

    // Each table's timers (TableIndex).
    MessageDelay wrapTimer[kTableCount]; // fires every table length
    MessageDelay mirrorTimer[kTableCount]; // fires one sample after a wrap

    // Feedback compressor (levels in dB, 100 = RMS 1).
    float compressorLevel; // e, the last level
    float compressorExcess; // e - T, the last one computed
    float thresholdCompare; // T of the e >= T test
    float thresholdSubtract; // T of e - T
    float thresholdAdd; // T of the final + T
    float compressorRatio; // R

    Expression headExpression[6]; // head time x speed factor
    Variable chorusSend; // "chrs"

    // Level glides.
    ListPack feedbackGlide; // [value, 50]
    ListPack varispeedGlide; // [value, 500, 100]

    // Speed line, speed mapping and varispeed gate.
    SpeedLine speedLine;
    Expression speedMapping; // 2 - 1.5 u, in double precision
    Variable lastSpeed; // holds the symbol "floatatom" until a speed arrives
    ConditionRouter varispeedGate;
    Variable gateOutput;
    BinaryOperator gateMultiplier; // right operand 1 from the first "varispeed_enable" 0
};
