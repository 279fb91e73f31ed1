// The vector segment's recurrence loop in plain scalar code (Recurrences.h):
// the loop of the NEON lane passes on aarch64, whose pipeline closes with
// each chunk.
#include "patch/vector/Recurrences.h"

void recurrencesScalar(ChainState& chain, VectorScratch& ahead, const RecurrenceRun& run)
{
    RecurrenceStages st(chain, ahead, run);
    st.takeFilters();
    const int frames = run.frames;

    // The feedback high-pass and low-pass on the buses' sums: g; and when
    // echoRow the echo high-pass's w.
    const auto feedbackFilters = [&](int k) REELMIRAGE_STAGE_LAMBDA {
        if (st.echoRow) {
            const float we = ahead.echoSum[k] - st.echoP * st.echoC;
            st.echoP = we;
            ahead.echoW[k + 1] = we;
        }
        const float w = chain::feedbackHighPassW(ahead.busSum[0][k], ahead.busSum[1][k], st.highC, st.highP);
        st.highP = w;
        return st.feedbackLow(w);
    };

    // A frame's chain from the bus to the tape is some twenty operations
    // deep, while each recurrence in it carries only two or three from
    // frame to frame.  So over a long chunk the loop is a pipeline: each
    // step of it runs the stages on different frames, the later stages a
    // frame or more behind the ones that feed them, and hands values on
    // through the scratch rows (tone: d, then F; feedback: g, then t).
    // Within a step no stage waits for another, and the processor overlaps
    // the steps as far as the recurrences allow.  Filling and emptying the
    // pipeline costs steps of their own, so a short chunk runs frame by
    // frame instead.  Either way every stage runs frame by frame in order.
    if (frames < kPipelineFrames) {
        for (int k = 0; k < frames; ++k)
            st.frame<sigMin, sigMax>(k, feedbackFilters(k));
        st.giveFilters();
        st.giveBack();
        return;
    }

    // Step i: the band-pass, the first high-pass and the feedback filters
    // on frame i, the other high-passes and the levels on i - 1, the
    // low-passes on i - 2 and the record on i - 3.  In the first and last
    // steps, stages whose frame lies outside the chunk do nothing.
    constexpr int kDepth = 3;
    static_assert(kPipelineFrames >= kDepth, "the first and last steps are apart");
    const auto step = [&](int i, bool edge) REELMIRAGE_STAGE_LAMBDA {
        if (!edge || i < frames) {
            const float s = ahead.toneInput()[i];
            ahead.bandPass[i] = st.band(s);
            ahead.tone[i] = st.highPass(0, s);
            ahead.feedback[i] = feedbackFilters(i);
        }
        if (!edge || (i >= 1 && i - 1 < frames)) {
            ahead.tone[i - 1] = st.highPass(2, st.highPass(1, ahead.tone[i - 1]));
            ahead.feedback[i - 1] = st.feedbackLevels(i - 1, ahead.feedback[i - 1]);
        }
        if (!edge || (i >= 2 && i - 2 < frames)) {
            float l = ahead.tone[i - 2];
            REELMIRAGE_UNROLL
            for (int h = 0; h < 3; ++h)
                l = st.lowPass(h, l);
            ahead.tone[i - 2] = st.toneOut(l, ahead.bandPass[i - 2]);
        }
        if (!edge || (i >= kDepth && i - kDepth < frames))
            st.record<sigMin, sigMax>(i - kDepth, ahead.feedback[i - kDepth], ahead.tone[i - kDepth]);
    };
    REELMIRAGE_UNROLL
    for (int i = 0; i < kDepth; ++i)
        step(i, true);
    for (int i = kDepth; i < frames; ++i)
        step(i, false);
    REELMIRAGE_UNROLL
    for (int j = 0; j < kDepth; ++j)
        step(frames + j, true);
    st.giveFilters();
    st.giveBack();
}
