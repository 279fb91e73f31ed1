/*
 * Turns pointer gestures and host values into the stored parameter values, then derives the heads,
 * echoes and tempo messages a picture needs. Input goes through hitTest, and what it finds either
 * changes a value at once or starts a drag that later moves add to. User changes pass through
 * setFromUser, which clamps, rounds and notes the parameter for takeChanges; host values go
 * straight to setValue and are not noted. A changed value on either path ends in recompute, so the
 * derived data follows the values. The free functions hold the geometry and tempo arithmetic.
 */
#include "ui/WindowModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "patch/TapePresets.h"
#include "patch/TapeSpeed.h"

namespace ui {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKnobStart = 2.0 * kPi / 3.0; // 7 o'clock
constexpr double kKnobSweep = 300.0 / 180.0 * kPi;

// A factor this close to an end of the varispeed range is taken as the end:
// a tempo computed from the end's own delay must not miss it by a rounding.
constexpr double kFactorTolerance = 1e-9;

// No range check here: callers pass a parameter constant or have already turned away the -1 of
// parameterOfControl.
const PatchParameter& parameterOf(int parameter)
{
    return kPatchParameters[parameter];
}

double rangeOf(int parameter)
{
    return parameterOf(parameter).maximum - parameterOf(parameter).minimum;
}

// The tempo controls and Empty have no patch parameter and give -1, which callers must test before
// indexing with the result.
int parameterOfControl(Control control)
{
    switch (control) {
    case Control::Dry:
        return kParamDry;
    case Control::Echo:
        return kParamEcho;
    case Control::FeedbackMode:
        return kParamFeedbackMode;
    case Control::Feedback:
        return kParamFeedback;
    case Control::TapeheadMode:
        return kParamTapeheadMode;
    case Control::Varispeed:
        return kParamVarispeed;
    case Control::VarispeedEnable:
        return kParamVarispeedEnable;
    default:
        return -1;
    }
}

// Compares squared distances, so no root is needed; a point exactly on the rim counts as on the
// knob.
bool onKnob(double x, double y, double knobX)
{
    const double dx = x - knobX, dy = y - layout::kKnobY;
    return dx * dx + dy * dy <= layout::kKnobRadius * layout::kKnobRadius;
}

// A whole number 0 ... last, or -1.
int wholeNumber(float value, int last)
{
    // The comparison is exact: 2.0 gives 2, while 2.5, a NaN, a negative value and even -0 give
    // -1.
    for (int n = 0; n <= last; ++n) {
        if (value == static_cast<float>(n) && !std::signbit(value))
            return n;
    }
    return -1;
}

// The pattern must consume exactly one double; text beyond 63 characters is cut off by snprintf.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

Fit fitWindow(double width, double height)
{
    // The smaller ratio wins, so the whole window fits: 1600 x 1200 gives scale 2 and offsets 0
    // and 100. The floor of 1e-3 keeps Fit's divisions away from zero when a size is 0.
    const double scale = std::max(std::min(width / kWindowWidth, height / kWindowHeight), 1e-3);
    return { scale, (width - kWindowWidth * scale) / 2.0, (height - kWindowHeight * scale) / 2.0 };
}

Rect layout::modeCell(int mode)
{
    const double w = kModeStrip.w / kReachableTapeModes;
    return { kModeStrip.x + mode * w, kModeStrip.y, w, kModeStrip.h };
}

Rect layout::feedbackModeButton(int mode)
{
    // Buttons are 30 high at a pitch of 34, so their tops are 348, 382 and 416, and a press in the
    // gap of 4 between them hits nothing.
    return { 330, 348 + 34.0 * mode, 150, 30 };
}

double knobAngle(double fraction)
{
    return kKnobStart + std::clamp(fraction, 0.0, 1.0) * kKnobSweep;
}

double knobFraction(double angle)
{
    // Measured clockwise from the start; the gap at the bottom belongs to
    // the nearer end.
    double turned = std::fmod(angle - kKnobStart, 2.0 * kPi);
    // fmod keeps the sign of its dividend. An angle of 0 (3 o'clock) gives -120 degrees, which
    // becomes 240 here and then 240 / 300 = 0.8 of the range.
    if (turned < 0.0)
        turned += 2.0 * kPi;
    // The gap is 60 degrees wide and splits in the middle: 320 degrees turned reads as 1, 340 as
    // 0.
    if (turned > kKnobSweep)
        return turned - kKnobSweep < (2.0 * kPi - kKnobSweep) / 2.0 ? 1.0 : 0.0;
    return turned / kKnobSweep;
}

const std::vector<NoteValue>& noteValues()
{
    // The order matters: tempoOf walks the first five as the straight notes from long to short,
    // and the model's starting note is index 2. Add further values at the end.
    static const std::vector<NoteValue> kNotes = {
        { "1/1", 4.0 },
        { "½", 2.0 },
        { "¼", 1.0 },
        { "⅛", 0.5 },
        { "1/16", 0.25 },
        { "¼.", 1.5 },
        { "⅛.", 0.75 },
        { "¼T", 2.0 / 3.0 },
        { "⅛T", 1.0 / 3.0 },
    };
    return kNotes;
}

TempoReading tempoOf(double ms)
{
    // Written as a negation so that a NaN is also turned away.
    if (!(ms > 0.0))
        return { "", 0.0 };
    // The straight notes, halving: exactly one lands in 75 ... 150 BPM.
    for (int i = 0; i < 5; ++i) {
        const NoteValue& note = noteValues()[i];
        // A delay of 500 ms reads as 480 BPM for 1/1, 240 for ½ and 120 for ¼, so the loop stops
        // at ¼. The half-open range keeps a tempo of exactly 150 from matching beside its half,
        // 75.
        const double bpm = 60000.0 * note.quarters / ms;
        if (bpm >= 75.0 && bpm < 150.0)
            return { note.name, bpm };
    }
    // Longer than a whole note at 75 BPM or shorter than a 1/16 at 150.
    const NoteValue& nearest = ms > 1000.0 ? noteValues()[0] : noteValues()[4];
    return { nearest.name, 60000.0 * nearest.quarters / ms };
}

std::string describeTempo(double ms)
{
    const TempoReading reading = tempoOf(ms);
    if (reading.note[0] == '\0')
        return "-";
    return std::string(reading.note) + " at " + format("%.1f", reading.bpm) + " BPM";
}

TempoFit fitTempo(double headMs, double targetMs)
{
    // An early return leaves reachable false and the varispeed at 0, so callers must look at
    // reachable first.
    TempoFit fit { false, 0.0, 0.0f, 0.0 };
    if (!(headMs > 0.0) || !(targetMs > 0.0) || !std::isfinite(targetMs))
        return fit;
    // Keeps the factor as computed, before any snapping to an end, so that a message can quote it
    // even when it is out of reach.
    fit.factor = targetMs / headMs;
    const double slowest = kSlowestTapeSpeedFactor, fastest = kFastestTapeSpeedFactor;
    double factor = fit.factor;
    // Factors multiply the delay, so the slowest tape has the largest one. With a slowest factor
    // of 2, anything up to 2.000000002 is taken as 2; the fastest end mirrors this.
    if (factor > slowest && factor <= slowest * (1.0 + kFactorTolerance))
        factor = slowest;
    if (factor < fastest && factor >= fastest * (1.0 - kFactorTolerance))
        factor = fastest;
    if (factor > slowest || factor < fastest)
        return fit;
    fit.reachable = true;
    fit.varispeed = static_cast<float>(std::clamp(varispeedForSpeedFactor(factor), 0.0, 1.0));
    // Worked out again from the float varispeed with the switch taken as on, so it may differ
    // slightly from targetMs.
    fit.landsMs = static_cast<double>(static_cast<float>(headMs) * tapeSpeedFactor(fit.varispeed, true));
    return fit;
}

int repeatHead(int mode)
{
    int best = 0;
    for (int head = 1; head <= 6; ++head) {
        // Starting against 0 keeps a head without feedback from being chosen, and the strict
        // comparison keeps the lower-numbered head among equals.
        if (headFeedbackLevel(mode, head) > (best == 0 ? 0.0f : headFeedbackLevel(mode, best)))
            best = head;
    }
    return best;
}

int firstHead(int mode)
{
    int first = 0;
    for (int head = 1; head <= 6; ++head) {
        // Silent heads are passed over however short their delay; of two equal delays the
        // lower-numbered head stays.
        if (headOutputLevel(mode, head) > 0.0f
            && (first == 0 || headDelayMs(mode, head) < headDelayMs(mode, first)))
            first = head;
    }
    return first;
}

WindowModel::WindowModel()
{
    for (int i = 0; i < kParameterCount; ++i)
        values_[i] = kPatchParameters[i].defaultValue;
    // The -1 of wholeNumber is not filtered here as it is in setValue, so both defaults must be
    // whole numbers within their mode ranges.
    tapeMode_ = wholeNumber(values_[kParamTapeheadMode], kReachableTapeModes - 1);
    feedbackMode_ = wholeNumber(values_[kParamFeedbackMode], 2);
    recompute();
}

bool WindowModel::setValue(int parameter, float value)
{
    if (parameter < 0 || parameter >= kParameterCount)
        return false;
    // +0 and -0 compare equal but varispeedOn tells them apart, so a change of sign alone must
    // count as a change.
    if (values_[parameter] == value && std::signbit(values_[parameter]) == std::signbit(value))
        return false;
    values_[parameter] = value;
    if (parameter == kParamTapeheadMode) {
        // 15 also selects a preset, but the window offers the host's range.
        const int mode = wholeNumber(value, kReachableTapeModes - 1);
        // A value such as 3.5 is still stored and shown by value(), but the mode selected before
        // stays in force.
        if (mode >= 0)
            tapeMode_ = mode;
    } else if (parameter == kParamFeedbackMode) {
        const int mode = wholeNumber(value, 2);
        if (mode >= 0)
            feedbackMode_ = mode;
    }
    recompute();
    return true;
}

bool WindowModel::varispeedOn() const
{
    const float v = values_[kParamVarispeedEnable];
    return !(v == 0.0f && !std::signbit(v));
}

float WindowModel::speedFactor() const
{
    return tapeSpeedFactor(values_[kParamVarispeed], varispeedOn());
}

double WindowModel::echoDecibels() const
{
    const double level = values_[kParamEcho];
    return level > 0.0 ? 20.0 * std::log10(level) : -INFINITY;
}

// Must run after each change to values_ or to either mode, or heads() and echoes() go stale. The
// heads come first because the echoes are built from them, and feedback is clamped since host
// values are stored as they come.
void WindowModel::recompute()
{
    heads_ = echomap::activeHeads(tapeMode_, speedFactor());
    const double feedback = std::clamp(static_cast<double>(values_[kParamFeedback]), 0.0, 1.0);
    echoes_ = echomap::oneNote(
        heads_, echomap::loopGain(feedbackMode_, feedback), kMapSpanMs, echomap::tapeCeiling(feedbackMode_));
}

Hit WindowModel::hitTest(double x, double y) const
{
    using namespace layout;
    // The control areas do not overlap, so the order of the tests decides nothing today; with an
    // overlapping new control the earlier test would win.
    if (kModeStrip.contains(x, y)) {
        for (int mode = 0; mode < kReachableTapeModes; ++mode) {
            if (modeCell(mode).contains(x, y))
                return { Control::TapeheadMode, mode };
        }
    }
    for (int mode = 0; mode < 3; ++mode) {
        if (feedbackModeButton(mode).contains(x, y))
            return { Control::FeedbackMode, mode };
    }
    if (onKnob(x, y, kEchoKnobX))
        return { Control::Echo, 0 };
    if (onKnob(x, y, kFeedbackKnobX))
        return { Control::Feedback, 0 };
    if (onKnob(x, y, kVarispeedKnobX))
        return { Control::Varispeed, 0 };
    if (kDryToggle.contains(x, y))
        return { Control::Dry, 0 };
    if (kVarispeedToggle.contains(x, y))
        return { Control::VarispeedEnable, 0 };
    if (kTempoBpm.contains(x, y))
        return { Control::TempoBpm, 0 };
    if (kTempoNote.contains(x, y))
        return { Control::TempoNote, 0 };
    if (kFitTempo.contains(x, y))
        return { Control::FitTempo, 0 };
    return { Control::Empty, 0 };
}

bool WindowModel::setFromUser(int parameter, double value)
{
    const PatchParameter& p = parameterOf(parameter);
    // Clamping comes before rounding, and both before setValue, so its test for a change sees the
    // value that would be stored: a drag from 3.1 to 3.4 on a mode is no change.
    value = std::clamp(value, static_cast<double>(p.minimum), static_cast<double>(p.maximum));
    if (p.kind != ParameterKind::Continuous)
        value = std::round(value);
    if (!setValue(parameter, static_cast<float>(value)))
        return false;
    // Only the parameter's number is noted, once. Several moves between two calls of takeChanges
    // thus become one report, made with the value current when it is read.
    if (std::find(changes_.begin(), changes_.end(), parameter) == changes_.end())
        changes_.push_back(parameter);
    return true;
}

bool WindowModel::press(double x, double y)
{
    const Hit hit = hitTest(x, y);
    // Drops any earlier drag first, so a press on a toggle or button cannot leave an old knob
    // following the pointer.
    dragging_ = { Control::Empty, 0 };
    switch (hit.control) {
    case Control::Dry:
        return setFromUser(kParamDry, dryOn() ? 0.0 : 1.0);
    case Control::VarispeedEnable:
        return setFromUser(kParamVarispeedEnable, varispeedOn() ? 0.0 : 1.0);
    case Control::FeedbackMode:
        return setFromUser(kParamFeedbackMode, hit.index);
    case Control::TempoNote:
        tempoNote_ = (tempoNote_ + 1) % static_cast<int>(noteValues().size());
        tempoMessage_.clear();
        return true;
    case Control::FitTempo:
        return applyTempo();
    case Control::Empty:
        return false;
    default:
        break;
    }
    // Knobs, the mode strip and the tempo field follow a drag from here.
    dragging_ = hit;
    dragY_ = y;
    if (hit.control == Control::TempoBpm) {
        dragValue_ = tempoBpm_;
        return false;
    }
    if (hit.control == Control::TapeheadMode) {
        dragValue_ = hit.index;
        return setFromUser(kParamTapeheadMode, hit.index);
    }
    // Only the knobs get this far, so parameterOfControl cannot give -1. The drag adds to this
    // starting value, and nothing has changed yet.
    dragValue_ = values_[parameterOfControl(hit.control)];
    return false;
}

bool WindowModel::adjust(Hit hit, double fractionOfRange)
{
    if (hit.control == Control::TempoBpm) {
        const double before = tempoBpm_;
        // The tempo field moves 1 BPM per pixel, 0.1 with the fine modifier.
        tempoBpm_ = std::clamp(tempoBpm_ + fractionOfRange * kDragPixels, kMinBpm, kMaxBpm);
        tempoBpm_ = std::round(tempoBpm_ * 10.0) / 10.0;
        if (tempoBpm_ != before)
            tempoMessage_.clear();
        return tempoBpm_ != before;
    }
    const int parameter = parameterOfControl(hit.control);
    if (parameter < 0)
        return false;
    // Adds to the unrounded value. Over a range of 14 one pixel is 0.07, which would round away
    // each time if the sum restarted from the stored whole number.
    dragValue_ += fractionOfRange * rangeOf(parameter);
    const PatchParameter& p = parameterOf(parameter);
    // Clamping the running sum means that a drag pulled past the end answers at once when it turns
    // back.
    dragValue_ = std::clamp(dragValue_, static_cast<double>(p.minimum), static_cast<double>(p.maximum));
    return setFromUser(parameter, dragValue_);
}

bool WindowModel::drag(double x, double y, bool fine)
{
    (void)x;
    if (dragging_.control == Control::Empty)
        return false;
    const double dy = dragY_ - y; // up is more
    // Each move is measured from the last one, so pressing or letting go of the fine modifier in
    // mid-drag changes the speed without a jump.
    dragY_ = y;
    return adjust(dragging_, dy / kDragPixels * (fine ? kFineFactor : 1.0));
}

void WindowModel::release()
{
    dragging_ = { Control::Empty, 0 };
}

bool WindowModel::wheel(double x, double y, int steps, bool fine)
{
    Hit hit = hitTest(x, y);
    const int parameter = parameterOfControl(hit.control);
    if (hit.control == Control::TempoBpm)
        return adjust(hit, steps * (fine ? 0.1 : 1.0) / kDragPixels);
    if (hit.control == Control::TempoNote) {
        const int count = static_cast<int>(noteValues().size());
        // The remainder of a negative number is negative in C++, hence the added count: one step
        // down from 0 among nine notes gives 8.
        tempoNote_ = ((tempoNote_ + steps) % count + count) % count;
        tempoMessage_.clear();
        return true;
    }
    if (parameter < 0)
        return false;
    const PatchParameter& p = parameterOf(parameter);
    if (p.kind != ParameterKind::Continuous) {
        // One mode (or one state) per notch; the mode strip and the
        // feedback buttons step from the current value, not the one hovered.
        return setFromUser(parameter, values_[parameter] + steps);
    }
    // adjust adds to dragValue_, so it has to start from the current value rather than from what
    // an earlier drag left.
    dragValue_ = values_[parameter];
    hit.index = 0;
    return adjust(hit, steps * (fine ? 0.002 : 0.02));
}

bool WindowModel::doubleClick(double x, double y)
{
    const Hit hit = hitTest(x, y);
    dragging_ = { Control::Empty, 0 };
    if (hit.control == Control::TempoBpm) {
        const bool changed = tempoBpm_ != 120.0;
        tempoBpm_ = 120.0;
        return changed;
    }
    const int parameter = parameterOfControl(hit.control);
    // Toggles and buttons answer each press; only knobs go back.
    if (parameter < 0 || parameterOf(parameter).kind != ParameterKind::Continuous)
        return false;
    return setFromUser(parameter, parameterOf(parameter).defaultValue);
}

std::vector<int> WindowModel::takeChanges()
{
    std::vector<int> changes;
    // The swap hands over the list and leaves an empty one, so each noted change is given out
    // once.
    changes.swap(changes_);
    return changes;
}

bool WindowModel::applyTempo()
{
    // Repeats follow the head that feeds back; a mode without one is fitted by its first heard
    // echo instead.
    const int head = repeatHead(tapeMode_) != 0 ? repeatHead(tapeMode_) : firstHead(tapeMode_);
    const NoteValue& note = noteValues()[tempoNote_];
    // ¼ at 120 BPM asks for 500 ms, so a head of 250 ms needs factor 2.
    const double targetMs = 60000.0 * note.quarters / tempoBpm_;
    const TempoFit fit = fitTempo(head != 0 ? headDelayMs(tapeMode_, head) : 0.0, targetMs);
    if (!fit.reachable) {
        tempoMessage_ = std::string(note.name) + " at " + format("%.1f", tempoBpm_) + " BPM needs delays ×"
            + format("%.2f", fit.factor) + ": out of reach (×0.5 … ×2)";
        // True although no parameter moved: the new message has to be drawn.
        return true;
    }
    // Both go through setFromUser, so the host hears of each that changed. The varispeed was
    // solved for the switch being on and would have no such effect without it.
    setFromUser(kParamVarispeed, fit.varispeed);
    setFromUser(kParamVarispeedEnable, 1.0);
    tempoMessage_ = "repeats every " + format("%.1f", fit.landsMs) + " ms: " + note.name + " at "
        + format("%.1f", tempoBpm_) + " BPM";
    return true;
}

} // namespace ui
