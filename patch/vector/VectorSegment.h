// The vector segment: its working memory, its lane passes and the class
// that runs them.
//
// The scratch holds the values the segment's passes hand on, one row per
// quantity and one column per frame of a chunk, so that a lane pass takes
// several consecutive frames of a row at once.  The patch holds one, so the
// audio thread never allocates it.  Read lanes 0 ... 5 are heads 1 ... 6,
// lane 6 the left chorus, lane 7 the right.
//
// The lane passes (VectorLanePasses.inc) are written once over the lane
// operations of objects/SignalLanes.h and built for each instruction set;
// vectorLanePasses answers the set's passes, which the segment's chunk
// driver (Segment.cpp) calls per chunk.
#pragma once

#include <cstdint>

#include "patch/ChainState.h"

// The vector frame loop, with GCC or Clang: on x86-64 for processors with
// AVX2 and FMA, chosen at run time; on aarch64 always (NEON).  Its
// functions carry REELMIRAGE_VECTOR_TARGET, the instruction set the segment
// itself is built for.
#if defined(__x86_64__) && defined(__GNUC__)
#define REELMIRAGE_VECTOR_FRAMES 1
#define REELMIRAGE_VECTOR_TARGET __attribute__((target("avx2,fma")))
#elif defined(__aarch64__) && defined(__GNUC__)
#define REELMIRAGE_VECTOR_FRAMES 1
#define REELMIRAGE_VECTOR_TARGET
#else
#define REELMIRAGE_VECTOR_FRAMES 0
#define REELMIRAGE_VECTOR_TARGET
#endif

constexpr int kVectorChunk = 128; // frames; a multiple of every lane width
constexpr int kReadLanes = 8; // 6 heads, left chorus, right chorus
// The x86-64 recurrence loop is a pipeline whose last stage, the record
// onto the tape, runs kPipelineLag frames behind its first.  Between
// chunks, of a segment or of the segments that follow while no message but
// the follower's reports runs, it may stay open: the next chunk's loop then
// runs on from it, and until then the tape lacks the last kPipelineLag
// frames' samples.
constexpr int kPipelineLag = 14;
// A chunk shorter than this runs frame by frame, unless the pipeline runs
// on into it or out of it: filling and emptying it would cost more.
constexpr int kPipelineFrames = 32;
// The frames before a chunk's frame 0 that the rows later stages read keep
// while the pipeline is open (the last ones of the chunk before).
constexpr int kPipelineMargin = 16;

// The rows of the level ramps.
enum LevelRow : int { kFeedback, kDirect, kDriven, kCompressor, kEcho, kDryLeft, kDryRight, kLevelRows };
// The ramp rows: the level ramps, then the heads' delay, feedback and
// output ramps.
constexpr int kRampRows = kLevelRows + 18;
static_assert(kRampRows < 32, "a bit per ramp row");
constexpr uint32_t kAllRampRows = (1u << kRampRows) - 1;

// The rows of the write heads the reads take (as floats): the tape's, the
// left chorus table's, the right's.
enum HeadRow : int { kTapeHeadRow, kLeftHeadRow, kRightHeadRow, kHeadRows };

// What the oscillator pass needs: the four accumulators' phases at the
// chunk's first frame and their increments (wow, flutter, left chorus,
// right chorus), and the modulation depths (ms).
struct OscillatorRun {
    uint32_t phase[4];
    uint32_t increment[4];
    float wowDepth, flutterDepth;
};

// Each delay read's scales, by read lane.
struct ReadScales {
    float wrap[kReadLanes]; // L
    float perMs[kReadLanes]; // S
    float maxDelay[kReadLanes]; // M
};

// The indices a chunk's reads must keep clear of: those above `above` and
// below `below` at once, for the heads and for each chorus read.
struct ReadSpans {
    int32_t headsAbove, headsBelow;
    int32_t chorusAbove[2], chorusBelow[2];
};

// Rows are filled up to the chunk's frame count rounded up to the lane
// width; past the last frame they repeat its value (or continue the
// oscillators), so that every lane of a pass reads a sound value.  Each row
// starts on a cache line, so that a pass's load or store of a lane group
// from a row's start on (16 lanes fill a line) touches one line, not two.
constexpr int kRowAlignment = 64;

// While x86-64's recurrence pipeline stays open from one chunk to the
// next, the loop keeps its filters here as its registers hold them, lanes
// packed as it packs them (RecurrencesX86.cpp), so that the next chunk
// takes them as they are; the chain's filter objects take them back when
// the pipeline closes.  The echo high-pass is not kept: the echo pass that
// runs frame by frame takes it from the chain.
struct alignas(16) RecurrenceCarry {
    float outA[4], outB[4]; // the tone stage's two registers' outputs
    float gainA[4], coefficientA[4], poleA[4], delayA[4];
    float gainB[4], coefficientB[4], poleB[4];
    float highCoefficient[4]; // the feedback and echo high-passes' C
    BiquadFilter mid;
    float midGain;
    float highP, highU; // feedback high-pass: w1, u
    float feedbackP, feedbackC, feedbackK; // feedback low-pass: y1, C, K G
    float recordP, recordC, recordK; // record low-pass: y1, C, K
};

struct alignas(kRowAlignment) VectorScratch {
    // The delay reads' lower table index and interpolation fraction.
    alignas(kRowAlignment) int32_t index[kReadLanes][kVectorChunk];
    alignas(kRowAlignment) float fraction[kReadLanes][kVectorChunk];
    alignas(kRowAlignment) float level[kLevelRows][kVectorChunk];
    alignas(kRowAlignment) float feedbackGain[6][kVectorChunk]; // head feedback ramps
    alignas(kRowAlignment) float outputGain[6][kVectorChunk]; // head output ramps
    alignas(kRowAlignment) float delayMs[6][kVectorChunk]; // head delay ramps
    alignas(kRowAlignment) float modulation[kVectorChunk]; // m, ms
    alignas(kRowAlignment) float chorusMs[2][kVectorChunk]; // left, right
    // The write head each read takes, less one.
    alignas(kRowAlignment) float headAt[kHeadRows][kVectorChunk];
    // The heads' feedback buses the chunk starts with, then its last frame's.
    float busCarry[6];
    // The feedback buses' sums frame k takes (those of frame k - 1).
    alignas(kRowAlignment) float busSum[2][kVectorChunk];
    alignas(kRowAlignment) float dryRight[kVectorChunk]; // dry ramp x high-passed input
    alignas(kRowAlignment) float dryLeft[kVectorChunk];
    // The rows kPipelineMargin frames longer (tone, bandOutput, feedback,
    // followerInput) start that many frames in on x86-64's pipelined loop,
    // which keeps there what the stages behind take of the chunk before;
    // elsewhere they start at 0.
    // tone: the high-passes' d3, then F (aarch64's pipelined loop: d1 first;
    // x86-64's: the last low-pass's output).
    alignas(kRowAlignment) float tone[kPipelineMargin + kVectorChunk];
    // The tone band-pass's output (the pipelined loop on aarch64).
    alignas(kRowAlignment) float bandPass[kVectorChunk];
    // Its inputs: on x86-64 x2 and x1 of the frames before the chunk, then
    // from [2] on the input bus each frame's tone stage takes (toneInput);
    // and y2, y1, then y of each frame.
    alignas(kRowAlignment) float bandInput[kVectorChunk + 3];
    alignas(kRowAlignment) float bandOutput[kPipelineMargin + kVectorChunk + 2];
    // The feedback low-pass's g, then t (x86-64: x K).
    alignas(kRowAlignment) float feedback[kPipelineMargin + kVectorChunk];
    // Where the follower's input goes when it has no buffer.
    alignas(kRowAlignment) float followerInput[kPipelineMargin + kVectorChunk];
    // While x86-64's pipeline is open: the feedback, direct, driven and
    // compressor levels of the chunk's last eight frames, and the loop's
    // filters as its registers hold them.
    alignas(kRowAlignment) float levelCarry[4][8];
    RecurrenceCarry recurrenceCarry;
    alignas(kRowAlignment) float echoSum[kVectorChunk]; // E
    // The echo high-pass's w: [0] the one before the chunk, [k + 1] frame k's.
    alignas(kRowAlignment) float echoW[kVectorChunk + 1];
    alignas(kRowAlignment) float clamped[2][kVectorChunk]; // the inputs limited to -1 ... 1
    // The input high-passes' w: [0] the one before the chunk, [k + 1] frame k's.
    alignas(kRowAlignment) float inputW[2][kVectorChunk + 1];
    // Per ramp row: the bits of the value the whole row holds, while filled.
    uint32_t rowConstant[kRampRows];
    uint8_t rowFilled[kRampRows]; // 0 until the row is filled with rowConstant

    // Between segments only messages change the objects.  While none has
    // run since the last chunk (objectsKept), the ramps that were idle at
    // its start are still idle with their rows filled, and the scales and
    // increments below still hold: a chunk then looks only at the ramps
    // that moved (movingRows, a bit per ramp row).  Whatever runs messages
    // or the chain outside the segment clears objectsKept; the follower's
    // reports alone only add the compressor level's row to movingRows.
    uint8_t objectsKept;
    uint8_t pipelineOpen; // x86-64's recurrence pipeline runs on into the next chunk
    uint32_t movingRows;
    LineRamp* ramp[kRampRows]; // each ramp row's ramp and row, set once
    float* row[kRampRows];
    ReadScales scales;
    OscillatorRun oscillators; // the phases are the chunk's

    // The input bus each frame's tone stage takes: [0] the one the chunk
    // starts with, [k + 1] frame k's, which the next frame takes.
    float* toneInput() { return bandInput + 2; }
};

// What the echo pass needs besides the scratch: the echo high-pass gain,
// the chorus send gains and tables, and where the chorus writers start; in
// this chunk they write at every frame, from there on.
struct EchoRun {
    float gain; // G
    float sendLeft, sendRight;
    float* left; // the left chorus table's buffer
    float* right;
    uint32_t leftAllocated, rightAllocated; // their floats
    uint32_t leftWriter, rightWriter;
};

// The input high-passes' recurrence, w = x - p C per side, from the
// clamped rows into the inputW rows a frame at a time.  Its multiplies and
// subtractions wait on each other alone, so the positions pass steps it a
// frame beside each of its groups, up to half the chunk's frames, and the
// heads pass spreads what is left over its own; done: the frames stepped.
struct InputChain {
    float p[2], c[2];
    int done;
};

// What the input passes need besides the scratch.
struct InputRun {
    const float* left; // the chunk's input frames
    const float* right;
    float gainLeft, gainRight; // G_L, G_R
};

// What a recurrence loop (Recurrences.h) runs.  compressor: the
// compressor level's ramp while it moves through the whole chunk, which the
// loop then runs itself; else null, and the loop takes the level's row.
// carried: the pipeline of the chunk before is still open and this chunk
// runs on from it; keepOpen: leave this chunk's pipeline open for the next
// (where the passes' pipelineGroup allows).  With 0 frames and carried, the
// loop only closes the pipeline.
struct RecurrenceRun {
    int frames;
    bool echoRow; // the echo high-pass's w row too, for the echo lane pass
    LineRamp* compressor;
    bool carried;
    bool keepOpen;
};

// One instruction set's lane passes over a chunk of frames.
struct VectorLanePasses {
    int width; // lanes
    // The modulation and chorus delays of every frame.
    void (*oscillators)(VectorScratch& s, const OscillatorRun& run, int frames);
    // The chorus reads' table indices and fractions from the delays and
    // head rows, and a frame of the input chain beside each lane group.
    // Answers bit 1 unless every chorus read's indices keep clear of its
    // span.
    uint32_t (*positions)(
        VectorScratch& s, const ReadScales& scales, const ReadSpans& spans, InputChain& chain, int frames);
    // The six heads' table positions, the heads from the tape, their buses
    // and the echo sum, then the buses' sums: for chunks whose reads fall
    // before what they record.
    // Beside them, the input chain's frames left, spread over the groups.
    // Answers false, and nothing of the chain changed, unless every head's
    // indices keep clear of its span.
    bool (*heads)(VectorScratch& s, const ReadScales& scales, const ReadSpans& spans, const float* tape,
        uint32_t tapeAllocated, InputChain& chain, int frames);
    // Echo clean-up, chorus reads and writes and the outputs, from the echo
    // high-pass's w row: for chunks whose chorus reads fall before what the
    // chunk writes.
    void (*echo)(VectorScratch& s, const EchoRun& run, float* outL, float* outR, int frames);
    // The inputs limited; then the input chain's frames left, and the
    // scaled high-passed inputs, the input bus and the dry signals.
    void (*clampInputs)(VectorScratch& s, const InputRun& run, int frames);
    void (*inputRows)(VectorScratch& s, InputChain& chain, const InputRun& run, int frames);
    // A ramp row, all kVectorChunk frames of it, filled with one value.
    void (*fillRow)(float* row, float value);
    // The write head rows of a chunk in which every writer writes at every
    // frame: frame k takes tape + k, left + k and right + k, less one.
    void (*headRows)(VectorScratch& s, uint32_t tape, uint32_t left, uint32_t right, int frames);
    // The recurrence loop built for this instruction set.
    void (*recurrences)(ChainState& chain, VectorScratch& s, const RecurrenceRun& run);
    // A chunk of whole groups of this many frames (a power of two),
    // kPipelineMargin frames at least, may leave the loop's pipeline open;
    // 0: it never stays open.
    int pipelineGroup;
};

// The passes for lane width 8 (AVX2 and FMA) or 16 (AVX-512F) on x86-64,
// 4 (NEON) on aarch64; null for a width this build or processor has no
// passes for.  The one place the vector path is chosen (VectorLanes.cpp).
const VectorLanePasses* vectorLanePasses(int width);
// The instruction sets the passes of that width need, when this build has
// them, whether this processor has those sets or not: "AVX2 and FMA" (8),
// "AVX-512F and AVX-512VL" (16, with AVX2 and FMA besides), "NEON" (4);
// null for a width the build has no passes for.  For tests and reports.
const char* vectorLaneSet(int width);

// The recurrence loops (Recurrences.h), which the lane pass tables name:
// x86-64's, built for AVX2 and for AVX-512, whose pipeline may stay open
// (RecurrencesX86.cpp), and the one in plain scalar code (Recurrences.cpp).
void recurrencesAvx2(ChainState& chain, VectorScratch& s, const RecurrenceRun& run);
void recurrencesAvx512(ChainState& chain, VectorScratch& s, const RecurrenceRun& run);
void recurrencesScalar(ChainState& chain, VectorScratch& s, const RecurrenceRun& run);

// The ramp rows of a chunk (RampRows.cpp): those of the ramps in rows (a
// bit per ramp row), filled once while idle; answers the rows of the ramps
// that move, whose rows are left to movingRampRows.
uint32_t idleRampRows(VectorScratch& s, const VectorLanePasses& lanes, uint32_t rows);
// The moving ramps' rows (rows: a bit per ramp row) for a chunk's frames,
// padded with the last one; the ramps step once a frame.
void movingRampRows(LineRamp* const* ramps, float* const* rowOf, uint32_t rows, int frames, int padded);

// The vector segment: frames during which no message is due, run on the
// chain's state in chunks of kVectorChunk frames: the ramps, oscillators
// and delay read positions of a chunk first, several frames side by side,
// then the signal stage by stage.  It computes the bits of the portable
// frame (computeFrame, ChainFrame.h), which it is held to by the tests.
// The patch owns one, bound to its chain; everything but the constructor:
// [audio-thread].
class VectorSegment {
public:
    // Bound to *chain, with no lane passes chosen; *chain need not be set
    // up yet.  [main-thread]
    explicit VectorSegment(ChainState* chain);

    // Takes the lane passes of width lanes (8 or 16 on x86-64, as the
    // processor has them; 4 on aarch64) and answers true; false, changing
    // nothing, when there are none of that width.  Between blocks.
    bool useLanes(int width);
    int laneWidth() const; // of the passes in use, 0 before any

    // n frames during which no message is due and the follower fills its
    // window at the last frame at the earliest.  Needs lane passes.
    REELMIRAGE_VECTOR_TARGET void run(const float* inL, const float* inR, float* outL, float* outR, int n);

    // The recurrence pipeline may stay open from one segment (and block) to
    // the next while nothing but the chain changes the objects.  This
    // closes it when it is open: it runs the later stages of the last
    // frames, after which the objects and the tape are as the portable loop
    // leaves them.  Whatever is about to run messages (but the follower's
    // reports) or the chain outside the segment calls it first.
    void closePipeline();
    // Messages ran, or the chain ran outside the segment: the next chunk
    // takes nothing it kept of the objects.
    void objectsChanged() { scratch.objectsKept = 0; }
    // Only the follower's reports ran: of the objects they change the
    // compressor level's ramp alone, so the next chunk takes that row anew
    // and keeps the others.
    void compressorRamped() { scratch.movingRows |= 1u << kCompressor; }

private:
    // The oscillator rows of the next chunk, of frames frames, from the
    // oscillators' phases, which then step on by the chunk.
    void oscillatorRows(int frames);
    // A chunk of frames through computeFrame, for a chunk whose heads read
    // what it records, or whose writers do not write at every frame: its
    // oscillators back where the chunk starts (the phases wrap modulo 2^32,
    // exactly), the frames, then the next chunk's oscillator rows (next
    // frames, if any).  The frames run outside the passes, so the next
    // chunk takes nothing kept of the objects (FramePasses.cpp).
    REELMIRAGE_VECTOR_TARGET void referenceChunk(
        const float* inL, const float* inR, float* outL, float* outR, int frames, int next);
    // Echo clean-up, chorus and outputs frame by frame, for a chunk whose
    // chorus reads fall on what it writes (FramePasses.cpp).
    REELMIRAGE_VECTOR_TARGET void echoFrames(float* outL, float* outR, int frames);

    VectorScratch scratch;
    ChainState& chain;
    const VectorLanePasses* passes; // null until useLanes
};
