// The vector segment's recurrence loop for x86-64 (Recurrences.h), built
// twice: for AVX2 and FMA, and for AVX-512, whose 32 registers hold every
// state of the chains (16 do not); the scalar instructions and their
// rounding are the same.  Its pipeline may stay open between chunks.
#include "patch/vector/Recurrences.h"

#include <type_traits>

#include "objects/SignalLanes.h"

#if REELMIRAGE_LANES_X86

namespace {

namespace S = lanes::avx2;

// The stages of the loop that are lambdas, which do not take their
// function's target.
#define REELMIRAGE_VECTOR_STAGE __attribute__((always_inline, target("avx2,fma")))

// sigMin and sigMax as single instructions: minss and maxss answer their
// second operand whenever the comparison fails, as these do.  SSE's, so
// they inline into the loop, whatever its target.
inline __attribute__((always_inline)) float minLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

inline __attribute__((always_inline)) float maxLane(float x, float k)
{
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(x), _mm_set_ss(k)));
}

// The filters the loop holds as scalars, between its stages and what it
// keeps while the pipeline stays open (the same names on either side).
template <typename From, typename To>
inline __attribute__((always_inline)) void copyScalarFilters(const From& from, To& to)
{
    to.mid = from.mid;
    to.midGain = from.midGain;
    to.highP = from.highP;
    to.highU = from.highU;
    to.feedbackP = from.feedbackP;
    to.feedbackC = from.feedbackC;
    to.feedbackK = from.feedbackK;
    to.recordP = from.recordP;
    to.recordC = from.recordC;
    to.recordK = from.recordK;
}

// The loop, inlined into each build of it.
inline __attribute__((always_inline, target("avx2,fma"))) void recurrencesX86(
    ChainState& chain, VectorScratch& ahead, const RecurrenceRun& run)
{
    RecurrenceStages st(chain, ahead, run);
    const int frames = run.frames;
    const bool carried = run.carried;
    const bool keepOpen = run.keepOpen;
    LineRamp* const compressor = run.compressor;
    // While the pipeline runs on from the chunk before, the filters are
    // where that chunk's loop kept them, and they stay there while it stays
    // open; the chain's objects hold them again once it closes.
    RecurrenceCarry& kept = ahead.recurrenceCarry;
    if (carried) {
        copyScalarFilters(kept, st);
    } else {
        st.takeFilters();
    }

    // The feedback high-pass (lane 0) and the echo high-pass (lane 1) side
    // by side in the low lanes of a register: w = x - p C, with the
    // feedback's sumA added to lane 0 alone, (sumB - C p) + sumA.  Their
    // coefficients then take one register instead of two, which leaves more
    // of the other stages' states in registers.
    __m128 highPole = _mm_setr_ps(st.highP, st.echoP, 0.0f, 0.0f);
    const __m128 highCoefficient
        = carried ? _mm_load_ps(kept.highCoefficient) : _mm_setr_ps(st.highC, st.echoC, 0.0f, 0.0f);
    // The feedback high-pass's and the echo high-pass's w on the buses'
    // sums (lanes 0 and 1); the echo's goes to its row.
    const auto highPasses = [&](int k) REELMIRAGE_VECTOR_STAGE {
        const __m128 x
            = _mm_insert_ps(_mm_load_ss(&ahead.busSum[1][k]), _mm_load_ss(&ahead.echoSum[k]), 0x10);
        const __m128 w = _mm_add_ss(
            _mm_sub_ps(x, _mm_mul_ps(highCoefficient, highPole)), _mm_load_ss(&ahead.busSum[0][k]));
        highPole = w;
        // Without echoRow the w row is not taken: the store needs no test.
        _mm_store_ss(&ahead.echoW[k + 1], _mm_movehdup_ps(w));
        return w;
    };
    // The feedback high-pass and low-pass on the buses' sums: g.
    const auto feedbackFilters
        = [&](int k) REELMIRAGE_VECTOR_STAGE { return st.feedbackLow(_mm_cvtss_f32(highPasses(k))); };

    // A frame's chain from the bus to the tape is some twenty operations
    // deep, while each recurrence in it carries only two or three from
    // frame to frame.  So over a long chunk the loop is a pipeline: each
    // step of it runs the stages on different frames, the later stages a
    // frame or more behind the ones that feed them, and hands values on
    // through the scratch rows (tone: the last low-pass's output;
    // feedback: g, then x K).  Within a step no stage waits for another,
    // and the processor overlaps the steps as far as the recurrences allow.
    // Filling and emptying the pipeline costs steps of their own, so a short
    // chunk runs frame by frame instead, unless it runs on from an open
    // pipeline or leaves its own open.  Either way every stage runs frame
    // by frame in order.
    if (frames < kPipelineFrames && !carried && !keepOpen) {
        for (int k = 0; k < frames; ++k)
            st.frame<minLane, maxLane>(k, feedbackFilters(k));
    } else {
        // registers: lanes 0 ... 3 of the first run stages 0 ... 3 (the
        // high-passes and the first low-pass), lanes 0 and 1 of the second
        // stages 4 and 5.  Stage h runs on the frame h steps behind stage
        // 0's and takes the output stage h - 1 gave in the step before,
        // which one lane shift hands on (the bus into stage 0, stage 3's
        // output into stage 4).  Each lane computes y = x K - p C and hands
        // on y - u (a high-pass) or y - 0, which is y (the first low-pass);
        // the second register's low-passes hand on y.  K is 1 in the first
        // high-pass, whose x is the bus itself (x 1 is exact).  Lanes 2 and
        // 3 of the second register compute what nothing takes.  Lane 2 of
        // the second register is the feedback low-pass besides, on the frame
        // of stage 0: it takes d = w - u of the feedback high-pass that
        // step, in place of what the shift hands on, and gives g, y = d (K
        // G) - p C as the other lanes compute it.  Lane 3 of the first
        // register's delays stays 0, so that the first low-pass hands on
        // y - 0.  Split so,
        // a step hands on within 128 bits, which is quicker than across
        // the halves of a wider register.  In the first and last steps,
        // lanes whose frame lies outside the chunk keep their state.
        constexpr int kCascade = 6;
        // The gains and coefficients go where they are kept first, and the
        // steps take them from there, whichever chunk packed them.
        if (!carried) {
            _mm_store_ps(kept.gainA, _mm_setr_ps(1.0f, st.toneG[0], st.toneG[1], st.lowK[0]));
            _mm_store_ps(kept.coefficientA, _mm_setr_ps(st.toneC[0], st.toneC[1], st.toneC[2], st.lowC[0]));
            _mm_store_ps(kept.gainB, _mm_setr_ps(st.lowK[1], st.lowK[2], st.feedbackK, 0.0f));
            _mm_store_ps(kept.coefficientB, _mm_setr_ps(st.lowC[1], st.lowC[2], st.feedbackC, 0.0f));
        }
        const __m128 gainA = _mm_load_ps(kept.gainA);
        const __m128 coefficientA = _mm_load_ps(kept.coefficientA);
        __m128 poleA = carried ? _mm_load_ps(kept.poleA)
                               : _mm_setr_ps(st.toneP[0], st.toneP[1], st.toneP[2], st.lowP[0]);
        __m128 delayA
            = carried ? _mm_load_ps(kept.delayA) : _mm_setr_ps(st.toneU[0], st.toneU[1], st.toneU[2], 0.0f);
        const __m128 gainB = _mm_load_ps(kept.gainB);
        const __m128 coefficientB = _mm_load_ps(kept.coefficientB);
        __m128 poleB
            = carried ? _mm_load_ps(kept.poleB) : _mm_setr_ps(st.lowP[1], st.lowP[2], st.feedbackP, 0.0f);
        // The feedback high-pass's u (lane 0).
        __m128 highDelay = _mm_set_ss(st.highU);
        __m128 outA = carried ? _mm_load_ps(kept.outA) : _mm_setzero_ps();
        __m128 outB = carried ? _mm_load_ps(kept.outB) : _mm_setzero_ps();
        // The rows later stages read, from frame -kPipelineMargin on.  While
        // the pipeline runs on from the chunk before, the stages behind the
        // first run on its last frames first (first < 0).
        float* const toneRow = ahead.tone + kPipelineMargin;
        float* const feedbackRow = ahead.feedback + kPipelineMargin;
        const int first = carried ? -kPipelineLag : 0;
        // The band-pass with only y1 carried in a register: its inputs x
        // and outputs y of the frames before come back from rows that
        // start with the states (bandInput: x2, x1, then each frame's s;
        // bandOutput: y2, y1, then each frame's y).
        float* const bandInput = ahead.bandInput;
        float* const bandOutput = ahead.bandOutput + kPipelineMargin;
        bandInput[0] = st.mid.x2;
        bandInput[1] = st.mid.x1;
        bandOutput[0] = st.mid.y2;
        bandOutput[1] = st.mid.y1;
        float y1 = st.mid.y1;
        const auto bandFromRows = [&](int k) REELMIRAGE_VECTOR_STAGE {
            const float bp = ((st.mid.b0 * bandInput[k + 2] + st.mid.b1 * bandInput[k + 1])
                                 - (st.mid.a2 * bandOutput[k] + st.mid.a1 * y1))
                + st.mid.b2 * bandInput[k];
            y1 = bp;
            bandOutput[k + 2] = bp;
        };
        // [x3, a0, a1, a2] from a and x: a's lanes one lane up, x's last
        // lane into lane 0.
        const auto handOn = [](__m128 a, __m128 x) REELMIRAGE_VECTOR_STAGE {
            return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(a), _mm_castps_si128(x), 12));
        };
        // d: lane 0 the feedback high-pass's output this step.
        const auto cascade = [&](int i, bool edge, __m128 d) REELMIRAGE_VECTOR_STAGE {
            const float s = !edge || i < frames ? bandInput[i + 2] : 0.0f;
            const __m128 xB = _mm_shuffle_ps(handOn(outB, outA), d, _MM_SHUFFLE(0, 0, 1, 0));
            const __m128 xA = handOn(outA, _mm_set1_ps(s));
            const __m128 yA = _mm_sub_ps(_mm_mul_ps(xA, gainA), _mm_mul_ps(poleA, coefficientA));
            outA = _mm_sub_ps(yA, delayA);
            const __m128 yB = _mm_sub_ps(_mm_mul_ps(xB, gainB), _mm_mul_ps(poleB, coefficientB));
            outB = yB;
            if (edge) {
                // Stage h runs frame i - h: kept unless first <= i - h < frames.
                const __m128i stageA = _mm_setr_epi32(0, 1, 2, 3);
                const __m128i stageB = _mm_setr_epi32(4, 5, 0, 7);
                const __m128i from = _mm_set1_epi32(i - first + 1);
                const __m128i last = _mm_set1_epi32(i - frames);
                const __m128i insideA
                    = _mm_and_si128(_mm_cmpgt_epi32(from, stageA), _mm_cmpgt_epi32(stageA, last));
                const __m128i insideB
                    = _mm_and_si128(_mm_cmpgt_epi32(from, stageB), _mm_cmpgt_epi32(stageB, last));
                poleA = _mm_blendv_ps(poleA, yA, _mm_castsi128_ps(insideA));
                delayA
                    = _mm_blend_ps(_mm_blendv_ps(delayA, yA, _mm_castsi128_ps(insideA)), _mm_setzero_ps(), 8);
                poleB = _mm_blendv_ps(poleB, yB, _mm_castsi128_ps(insideB));
            } else {
                poleA = yA;
                delayA = _mm_blend_ps(yA, _mm_setzero_ps(), 8);
                poleB = yB;
            }
            // g, which the level lanes take.
            if (!edge || i < frames)
                _mm_store_ss(&feedbackRow[i], _mm_movehl_ps(yB, yB));
            // The last low-pass's output; the level lanes form F from it.
            const int k = i - (kCascade - 1);
            if (!edge || (k >= first && k < frames))
                toneRow[k] = _mm_cvtss_f32(_mm_movehdup_ps(outB));
        };
        // The levels, F, the limiter and the record low-pass's x K of eight
        // frames side by side, from the g, l and band-pass rows (feedback,
        // tone, bandOutput): the follower's input q3 q3, and x K into the
        // feedback row, which the record stage then takes, y = x K - y1 C.
        // Only the chunk's frames reach the follower.  A chunk that leaves
        // the pipeline open gives the follower its last eight frames'
        // inputs itself, so that its window is whole when it fills.
        float* const compressorRow = ahead.level[kCompressor];
        // q = (g 0.66) x the feedback level, q3 = 3 q and the follower's
        // input q3 q3, of the eight frames from b.
        struct Heard {
            S::FloatLanes q, q3, input;
        };
        const auto heardLanes = [&](int b, const float* feedbackLevel) REELMIRAGE_VECTOR_STAGE {
            const S::FloatLanes g = S::load(feedbackRow + b);
            const S::FloatLanes q = S::mul(S::mul(g, S::splat(chain::kFeedbackTrim)), S::load(feedbackLevel));
            const S::FloatLanes q3 = S::mul(S::splat(chain::kFollowerScale), q);
            return Heard { q, q3, S::mul(q3, q3) };
        };
        const auto levelLanes = [&](int b) REELMIRAGE_VECTOR_STAGE {
            // The chunk before's last eight frames' levels, kept apart (b = -8);
            // that chunk gave the follower their inputs.
            const bool before = b < 0;
            const float* const feedbackLevel = before ? ahead.levelCarry[0] : ahead.level[kFeedback] + b;
            const float* const directLevel = before ? ahead.levelCarry[1] : ahead.level[kDirect] + b;
            const float* const drivenLevel = before ? ahead.levelCarry[2] : ahead.level[kDriven] + b;
            const float* const compressorLevel = before ? ahead.levelCarry[3] : compressorRow + b;
            const Heard heard = heardLanes(b, feedbackLevel);
            const S::FloatLanes q = heard.q, q3 = heard.q3;
            if (!before && b + S::kWidth <= frames) {
                S::store(st.follower + b, heard.input);
            } else if (!before) {
                alignas(32) float lanes[S::kWidth];
                S::store(lanes, heard.input);
                for (int j = 0; b + j < frames; ++j)
                    st.follower[b + j] = lanes[j];
            }
            const S::FloatLanes driven = S::mul(S::load(drivenLevel), S::load(compressorLevel));
            const S::FloatLanes t
                = S::fma(S::load(directLevel), q, S::mul(driven, S::mul(S::splat(chain::kDriveTrim), q3)));
            const S::FloatLanes tone
                = S::fma(S::splat(st.midGain), S::load(bandOutput + b + 2), S::load(toneRow + b));
            const S::FloatLanes x = S::sigMax(
                S::sigMin(S::add(t, tone), S::splat(chain::kRecordLimit)), S::splat(-chain::kRecordLimit));
            S::store(feedbackRow + b, S::mul(x, S::splat(st.recordK)));
        };
        // Step i: the band-pass and the feedback filters on frame i (and
        // the compressor level it takes), the cascade's stages
        // on frames i ... i - 5, every eighth step the level lanes on the
        // eight frames from i - 14, and the record on i - 14.  The cascade
        // completes the last of those eight frames two steps before.  Right
        // after, the level lanes' load of eight tone values would span
        // stores still on their way to the cache, and such a load waits for
        // them; two steps later they have arrived.
        constexpr int kLevelLag = kCascade + 6 + 2;
        constexpr int kDepth = kLevelLag;
        static_assert(kDepth == kPipelineLag, "the record runs kPipelineLag frames behind");
        static_assert(kLevelLag >= S::kWidth && kLevelLag < 2 * S::kWidth,
            "a chunk that leaves the pipeline open leaves one lane group of levels to the next");
        static_assert(kPipelineMargin >= kDepth && kPipelineMargin >= kCascade - 1 + 2,
            "the margins hold the frames the stages behind take");
        // lanesNow: whether this step runs the level lanes, where the caller
        // knows; else the step asks.  compressed: whether the loop runs the
        // compressor level's ramp (compressor), a constant in the steady
        // steps, so that they do not ask at every step.
        const bool compressed = compressor != nullptr;
        const auto step = [&](int i, bool edge, int lanesNow, bool compressedNow) REELMIRAGE_VECTOR_STAGE {
            __m128 d = _mm_setzero_ps();
            if (!edge || i < frames) {
                bandFromRows(i);
                const __m128 w = highPasses(i);
                d = _mm_sub_ss(w, highDelay);
                highDelay = w;
                if (compressedNow)
                    compressorRow[i] = st.compressorLevel(i);
            }
            if (!edge || i - frames < kCascade)
                cascade(i, edge, d);
            const int b = i - kLevelLag;
            if (lanesNow < 0 ? (b & (S::kWidth - 1)) == 0 && (!edge || (b >= first && b < frames))
                             : lanesNow > 0)
                levelLanes(b);
            const int k = i - kDepth;
            if (!edge || (k >= first && k < frames)) {
                st.recordScaled(k, feedbackRow[k]);
            }
        };
        // The first steps fill the pipeline, unless it runs on from the
        // chunk before; the last ones empty it, unless it stays open.  In
        // these, stages whose frame lies outside the chunk (and the frames
        // it runs on from) do nothing.  A chunk of kPipelineFrames, or one
        // that stays open (kPipelineMargin frames at least), has a frame
        // for every stage of the first step.  They run once a segment, and
        // the smaller code is the quicker: not unrolled.
        static_assert(kPipelineFrames >= kDepth, "the first and last steps are apart");
        if (!carried) {
            for (int i = 0; i < kDepth; ++i)
                step(i, true, -1, compressed);
        }
        // The steady steps in groups of eight from a multiple of eight, so
        // that a chunk that runs on is all groups; in each, the step whose
        // level lanes start at a multiple of eight runs them.  The groups
        // are built twice, with the compressor's ramp and without.
        constexpr int kGroup = S::kWidth;
        constexpr int kLevelStep = kLevelLag & (kGroup - 1);
        int i = carried ? 0 : kDepth;
        for (; i < frames && (i & (kGroup - 1)) != 0; ++i)
            step(i, false, -1, compressed);
        const auto groups = [&](auto compressedNow) REELMIRAGE_VECTOR_STAGE {
            for (; i + kGroup <= frames; i += kGroup) {
                REELMIRAGE_UNROLL
                for (int j = 0; j < kGroup; ++j)
                    step(i + j, false, j == kLevelStep ? 1 : 0, compressedNow);
            }
        };
        if (compressed)
            groups(std::true_type());
        else
            groups(std::false_type());
        for (; i < frames; ++i)
            step(i, false, -1, compressed);
        if (!keepOpen) {
            for (int j = 0; j < kDepth; ++j)
                step(frames + j, true, -1, compressed);
        }
        if (keepOpen) {
            // What the stages behind take of this chunk's last frames goes
            // to the margins before frame 0, where the next chunk's loop
            // finds it.  The chunk has kPipelineMargin frames at least, in
            // whole lane groups, so the copies do not overlap and the level
            // lanes' last group lies whole.
            static_assert(
                kPipelineMargin % S::kWidth == 0 && sizeof ahead.levelCarry[0] == sizeof(float) * S::kWidth,
                "the margins copy in whole groups");
            REELMIRAGE_UNROLL
            for (int j = -kPipelineMargin; j < 0; j += S::kWidth) {
                S::store(toneRow + j, S::load(toneRow + frames + j));
                S::store(feedbackRow + j, S::load(feedbackRow + frames + j));
                S::store(bandOutput + j + 2, S::load(bandOutput + frames + j + 2));
            }
            const int last = frames - S::kWidth;
            S::store(ahead.levelCarry[0], S::load(ahead.level[kFeedback] + last));
            S::store(ahead.levelCarry[1], S::load(ahead.level[kDirect] + last));
            S::store(ahead.levelCarry[2], S::load(ahead.level[kDriven] + last));
            S::store(ahead.levelCarry[3], S::load(compressorRow + last));
            S::store(st.follower + last, heardLanes(last, ahead.level[kFeedback] + last).input);
            // The tone stage's registers as they are, for the next chunk.
            _mm_store_ps(kept.outA, outA);
            _mm_store_ps(kept.outB, outB);
            _mm_store_ps(kept.poleA, poleA);
            _mm_store_ps(kept.delayA, delayA);
            _mm_store_ps(kept.poleB, poleB);
        }
        st.mid.x2 = bandInput[frames];
        st.mid.x1 = bandInput[frames + 1];
        st.mid.y2 = bandOutput[frames];
        st.mid.y1 = y1;
        if (!keepOpen) {
            alignas(16) float poles[8], delays[4];
            _mm_store_ps(poles, poleA);
            _mm_store_ps(poles + 4, poleB);
            _mm_store_ps(delays, delayA);
            REELMIRAGE_UNROLL
            for (int h = 0; h < 3; ++h) {
                st.toneP[h] = poles[h];
                st.toneU[h] = delays[h];
            }
            st.lowP[0] = poles[3];
            st.lowP[1] = poles[4];
            st.lowP[2] = poles[5];
        }
        st.feedbackP = _mm_cvtss_f32(_mm_movehl_ps(poleB, poleB));
        st.highU = _mm_cvtss_f32(highDelay);
    }

    alignas(16) float pair[4];
    _mm_store_ps(pair, highPole);
    st.highP = pair[0];
    st.echoP = pair[1];
    if (keepOpen) {
        _mm_store_ps(kept.highCoefficient, highCoefficient);
        copyScalarFilters(st, kept);
    } else {
        st.giveFilters();
    }
    st.giveBack();
}

} // namespace

__attribute__((target("avx2,fma"), noinline)) void recurrencesAvx2(
    ChainState& chain, VectorScratch& s, const RecurrenceRun& run)
{
    recurrencesX86(chain, s, run);
}

__attribute__((target("avx512f,avx512vl,avx2,fma"), noinline)) void recurrencesAvx512(
    ChainState& chain, VectorScratch& s, const RecurrenceRun& run)
{
    recurrencesX86(chain, s, run);
}

#endif // REELMIRAGE_LANES_X86
