// ChainState: what the echo's signal chain reads and writes, frame by
// frame: its sections, ramps, oscillators, buses, delay reads, tables and
// their writers.
//
// The patch owns one and builds it (Patch_Reelmirage.cpp); its control
// graph sets the chain's levels, coefficients and tables through it while
// messages are delivered.  The portable frame (computeFrame, ChainFrame.h)
// and the vector segment (vector/VectorSegment.h) take it and nothing else
// of the patch.
//
// Threads: the patch's constructor builds it; everything else runs on the
// audio thread.
#pragma once

#include "objects/EnvelopeFollower.h"
#include "objects/LineRamp.h"
#include "objects/Oscillators.h"
#include "objects/SignalVariable.h"
#include "objects/TableObjects.h"
#include "patch/PatchNames.h"
#include "patch/sections/BandPassSection.h"
#include "patch/sections/DelayRead.h"
#include "patch/sections/HighPassSection.h"
#include "patch/sections/LowPassSection.h"
#include "runtime/Table.h"

class PatchContext;

struct ChainState {
    // Tables, indexed by TableIndex, each with its writer.
    Table tables[kTableCount];
    TableWriter writers[kTableCount];

    // Tone stage.
    BandPassSection midBandPass; // "mf", "mq", "mg"
    HighPassSection toneHighPass[3];
    LowPassSection toneLowPass[3];

    // Feedback and record.
    HighPassSection feedbackHighPass; // 400 Hz
    LowPassSection feedbackLowPass; // 3000 Hz
    LowPassSection recordLowPass; // 10 kHz
    EnvelopeFollower feedbackFollower;
    LineRamp feedbackRamp;
    LineRamp directFeedbackRamp;
    LineRamp drivenFeedbackRamp;
    LineRamp compressorGainRamp;
    SignalVariable feedbackBus[6]; // head n's feedback, read one frame later

    // Heads (index head - 1).
    DelayRead headRead[6];
    LineRamp headDelayRamp[6]; // ms
    LineRamp headFeedbackRamp[6];
    LineRamp headOutputRamp[6];

    // Modulation.
    PhaseAccumulator wowOscillator;
    PhaseAccumulator flutterOscillator;
    SignalVariable wowDepth; // ms
    SignalVariable flutterDepth; // ms

    // Inputs and outputs (index 0 left, 1 right).
    HighPassSection inputHighPass[2]; // 30 Hz
    SignalVariable inputBus; // the summed inputs, read one frame later
    LineRamp dryRamp[2];

    // Echo and chorus (index 0 left, 1 right).
    HighPassSection echoHighPass; // 30 Hz
    LineRamp echoRamp;
    DelayRead chorusRead[2];
    PhaseAccumulator chorusOscillator[2]; // 0.3 Hz, 0.5 Hz
    SignalVariable chorusSendGain[2];

    // Where the feedback follower's level reports go: the patch, which
    // schedules them, and the sender that takes them into its compressor.
    PatchContext* reportContext;
    MessageSender levelReported;
};
