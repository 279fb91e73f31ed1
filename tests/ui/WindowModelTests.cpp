// The plug-in window without a display: where the controls are and what
// pointer input does to the values, what the window makes of host values,
// the heads and echoes it shows against the patch's tables, the tempo
// read-out and solver, and the drawing on an offscreen surface.

#include <cairo.h>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patch/PatchParameters.h"
#include "patch/TapePresets.h"
#include "patch/TapeSpeed.h"
#include "ui/WindowDrawing.h"
#include "ui/WindowModel.h"

namespace {

using namespace ui;

struct Point {
    double x, y;
};

Point knobCentre(Control control)
{
    const double x = control == Control::Echo ? layout::kEchoKnobX
        : control == Control::Feedback        ? layout::kFeedbackKnobX
                                              : layout::kVarispeedKnobX;
    return { x, layout::kKnobY };
}

bool contains(const std::vector<int>& list, int value)
{
    for (int v : list) {
        if (v == value)
            return true;
    }
    return false;
}

// ------------------------------------------------------ positions and values

TEST(WindowLayout, EveryControlIsFoundWhereItIsDrawn)
{
    const WindowModel model;
    struct Case {
        Point at;
        Control control;
        int index;
    };
    std::vector<Case> cases = {
        { knobCentre(Control::Echo), Control::Echo, 0 },
        { knobCentre(Control::Feedback), Control::Feedback, 0 },
        { knobCentre(Control::Varispeed), Control::Varispeed, 0 },
        // The knob's edge, not its bounding box's corner.
        { { layout::kEchoKnobX + layout::kKnobRadius - 1, layout::kKnobY }, Control::Echo, 0 },
        { { layout::kEchoKnobX + layout::kKnobRadius * 0.8, layout::kKnobY + layout::kKnobRadius * 0.8 },
            Control::Empty, 0 },
        { { layout::kDryToggle.centerX(), layout::kDryToggle.centerY() }, Control::Dry, 0 },
        { { layout::kVarispeedToggle.centerX(), layout::kVarispeedToggle.centerY() },
            Control::VarispeedEnable, 0 },
        { { layout::kTempoBpm.centerX(), layout::kTempoBpm.centerY() }, Control::TempoBpm, 0 },
        { { layout::kTempoNote.centerX(), layout::kTempoNote.centerY() }, Control::TempoNote, 0 },
        { { layout::kFitTempo.centerX(), layout::kFitTempo.centerY() }, Control::FitTempo, 0 },
        { { layout::kMapPanel.centerX(), layout::kMapPanel.centerY() }, Control::Empty, 0 },
    };
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
        const Rect cell = layout::modeCell(mode);
        cases.push_back({ { cell.x + 0.5, cell.centerY() }, Control::TapeheadMode, mode });
        cases.push_back({ { cell.x + cell.w - 0.5, cell.centerY() }, Control::TapeheadMode, mode });
    }
    for (int mode = 0; mode < 3; ++mode) {
        const Rect button = layout::feedbackModeButton(mode);
        cases.push_back({ { button.centerX(), button.centerY() }, Control::FeedbackMode, mode });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        const Hit hit = model.hitTest(c.at.x, c.at.y);
        EXPECT_EQ(hit.control, c.control);
        EXPECT_EQ(hit.index, c.index);
    }
}

TEST(WindowLayout, RealWindowSizesMapBackToTheLogicalWindow)
{
    struct Case {
        double width, height;
        double scale, offsetX, offsetY;
    };
    const Case cases[] = {
        { 800, 500, 1.0, 0, 0 }, { 1600, 1000, 2.0, 0, 0 }, // ui:scaleFactor 2
        { 1000, 500, 1.0, 100, 0 }, // wider: centred
        { 400, 500, 0.5, 0, 125 }, // narrower: centred
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Fit fit = fitWindow(c.width, c.height);
        EXPECT_DOUBLE_EQ(fit.scale, c.scale);
        EXPECT_DOUBLE_EQ(fit.offsetX, c.offsetX);
        EXPECT_DOUBLE_EQ(fit.offsetY, c.offsetY);
        // A press on the drawn feedback knob reaches the feedback knob.
        const Point knob = knobCentre(Control::Feedback);
        const WindowModel model;
        EXPECT_EQ(model
                      .hitTest(fit.toLogicalX(knob.x * fit.scale + fit.offsetX),
                          fit.toLogicalY(knob.y * fit.scale + fit.offsetY))
                      .control,
            Control::Feedback);
    }
}

TEST(WindowLayout, KnobAnglesAndFractionsAreInverse)
{
    constexpr double kPi = 3.14159265358979323846;
    for (double fraction : { 0.0, 0.1, 0.25, 0.5, 0.75, 1.0 })
        EXPECT_NEAR(knobFraction(knobAngle(fraction)), fraction, 1e-12) << fraction;
    // 7 o'clock is the minimum, 5 o'clock the maximum, 12 o'clock the middle.
    EXPECT_NEAR(knobAngle(0.0), 2 * kPi / 3, 1e-12);
    EXPECT_NEAR(std::fmod(knobAngle(1.0), 2 * kPi), kPi / 3, 1e-12);
    EXPECT_NEAR(knobAngle(0.5), 1.5 * kPi, 1e-12);
    // The gap at the bottom belongs to the nearer end; beyond the range clamps.
    EXPECT_EQ(knobFraction(0.4 * kPi), 1.0);
    EXPECT_EQ(knobFraction(0.6 * kPi), 0.0);
    EXPECT_EQ(knobAngle(1.5), knobAngle(1.0));
}

// -------------------------------------------------------------- pointer input

TEST(WindowInput, DragsWheelAndDoubleClickMoveTheValues)
{
    struct Case {
        const char* what;
        Control control;
        int parameter;
        float start;
        double dragUp; // pixels; 0 for none
        bool fine;
        int wheel; // notches; 0 for none
        float expected;
    };
    const Case cases[] = {
        { "feedback up 40 px", Control::Feedback, kParamFeedback, 0.5f, 40, false, 0, 0.7f },
        { "feedback down 40 px", Control::Feedback, kParamFeedback, 0.5f, -40, false, 0, 0.3f },
        { "fine: a tenth", Control::Feedback, kParamFeedback, 0.5f, 40, true, 0, 0.52f },
        { "past the top", Control::Echo, kParamEcho, 0.9f, 100, false, 0, 1.0f },
        { "past the bottom", Control::Varispeed, kParamVarispeed, 0.1f, -100, false, 0, 0.0f },
        { "wheel up", Control::Echo, kParamEcho, 0.5f, 0, false, 1, 0.52f },
        { "wheel down, fine", Control::Echo, kParamEcho, 0.5f, 0, true, -1, 0.498f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowModel model;
        model.setValue(c.parameter, c.start);
        const Point at = knobCentre(c.control);
        if (c.dragUp != 0) {
            EXPECT_FALSE(model.press(at.x, at.y)); // a press alone changes nothing
            // In two moves: the drag is relative to the last position.
            model.drag(at.x + 3, at.y - c.dragUp / 2, c.fine);
            model.drag(at.x + 5, at.y - c.dragUp, c.fine);
            model.release();
        } else {
            model.wheel(at.x, at.y, c.wheel, c.fine);
        }
        EXPECT_NEAR(model.value(c.parameter), c.expected, 1e-6);
        EXPECT_EQ(model.takeChanges(), std::vector<int> { c.parameter });
        EXPECT_TRUE(model.takeChanges().empty());
        // A drag after the release moves nothing.
        EXPECT_FALSE(model.drag(at.x, at.y - 50, false));
        EXPECT_TRUE(model.doubleClick(at.x, at.y));
        EXPECT_EQ(model.value(c.parameter), kPatchParameters[c.parameter].defaultValue);
    }
}

TEST(WindowInput, CellsButtonsAndTogglesActOnThePress)
{
    WindowModel model;
    const Rect cell = layout::modeCell(9);
    EXPECT_TRUE(model.press(cell.centerX(), cell.centerY()));
    EXPECT_EQ(model.value(kParamTapeheadMode), 9.0f);
    // Dragging from a cell steps through the modes, whole numbers only,
    // within the host's range.
    model.drag(cell.centerX(), cell.centerY() - 30, false);
    EXPECT_EQ(model.value(kParamTapeheadMode), 11.0f);
    model.drag(cell.centerX(), cell.centerY() - 300, false);
    EXPECT_EQ(model.value(kParamTapeheadMode), 14.0f);
    model.release();
    model.wheel(cell.centerX(), cell.centerY(), -1, false);
    EXPECT_EQ(model.value(kParamTapeheadMode), 13.0f);
    EXPECT_EQ(model.tapeMode(), 13);

    const Rect driven = layout::feedbackModeButton(2);
    EXPECT_TRUE(model.press(driven.centerX(), driven.centerY()));
    EXPECT_EQ(model.value(kParamFeedbackMode), 2.0f);
    EXPECT_EQ(model.feedbackMode(), 2);
    EXPECT_FALSE(model.press(driven.centerX(), driven.centerY())); // already on

    EXPECT_TRUE(model.press(layout::kDryToggle.centerX(), layout::kDryToggle.centerY()));
    EXPECT_EQ(model.value(kParamDry), 0.0f);
    EXPECT_TRUE(model.press(layout::kVarispeedToggle.centerX(), layout::kVarispeedToggle.centerY()));
    EXPECT_EQ(model.value(kParamVarispeedEnable), 1.0f);
    // A double click on a toggle is two presses, not a return to the default.
    EXPECT_FALSE(model.doubleClick(layout::kDryToggle.centerX(), layout::kDryToggle.centerY()));
    EXPECT_EQ(model.value(kParamDry), 0.0f);

    const std::vector<int> changes = model.takeChanges();
    for (int parameter : { kParamTapeheadMode, kParamFeedbackMode, kParamDry, kParamVarispeedEnable })
        EXPECT_TRUE(contains(changes, parameter)) << parameter;
    EXPECT_FALSE(contains(changes, kParamEcho));
}

TEST(WindowInput, HostValuesAreReadAsThePatchReadsThem)
{
    WindowModel model;
    EXPECT_FALSE(model.setValue(kParamEcho, 0.5f)); // unchanged: no redraw
    EXPECT_TRUE(model.setValue(kParamTapeheadMode, 6.0f));
    EXPECT_EQ(model.tapeMode(), 6);
    // A value without a preset selects nothing: the heads stay.
    EXPECT_TRUE(model.setValue(kParamTapeheadMode, 2.5f));
    EXPECT_EQ(model.tapeMode(), 6);
    EXPECT_TRUE(model.setValue(kParamFeedbackMode, 1.5f));
    EXPECT_EQ(model.feedbackMode(), 0);
    // varispeed enable: everything but +0 is on.
    EXPECT_TRUE(model.setValue(kParamVarispeedEnable, -0.0f));
    EXPECT_TRUE(model.varispeedOn());
    EXPECT_TRUE(model.setValue(kParamVarispeedEnable, 0.0f));
    EXPECT_FALSE(model.varispeedOn());
    EXPECT_FALSE(model.setValue(7, 1.0f));
    EXPECT_FALSE(model.setValue(-1, 1.0f));
    // Host values are not the user's: nothing goes back to the host.
    EXPECT_TRUE(model.takeChanges().empty());

    EXPECT_TRUE(model.setValue(kParamEcho, 0.0f));
    EXPECT_EQ(model.echoDecibels(), -INFINITY);
    EXPECT_TRUE(model.setValue(kParamEcho, 0.1f));
    EXPECT_NEAR(model.echoDecibels(), -20.0, 1e-5);
}

// ------------------------------------------------------ heads and echoes

// Every mode at several speeds: the window's heads are the patch's preset
// heads times the speed factor, and its echo map puts each heard head and
// each first repeat where the delays say.
TEST(WindowEchoMap, EveryModeAtSeveralSpeedsFollowsThePresetTable)
{
    struct Speed {
        bool enabled;
        float varispeed;
    };
    const Speed speeds[] = { { false, 0.3f }, { true, 0.0f }, { true, 0.3f }, { true, 1.0f } };
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
        for (const Speed& speed : speeds) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", varispeed " + std::to_string(speed.varispeed)
                + (speed.enabled ? " on" : " off"));
            WindowModel model;
            model.setValue(kParamTapeheadMode, static_cast<float>(mode));
            model.setValue(kParamVarispeed, speed.varispeed);
            model.setValue(kParamVarispeedEnable, speed.enabled ? 1.0f : 0.0f);
            model.setValue(kParamFeedback, 0.5f);
            const float factor = tapeSpeedFactor(speed.varispeed, speed.enabled);
            EXPECT_EQ(model.speedFactor(), factor);

            std::vector<int> used;
            for (int head = 1; head <= 6; ++head) {
                if (headOutputLevel(mode, head) > 0.0f || headFeedbackLevel(mode, head) > 0.0f)
                    used.push_back(head);
            }
            ASSERT_EQ(model.heads().size(), used.size());
            double heardSum = 0.0, outputSum = 0.0;
            const echomap::OneNote& note = model.echoes();
            for (size_t i = 0; i < used.size(); ++i) {
                const echomap::HeadTap& tap = model.heads()[i];
                EXPECT_EQ(tap.head, used[i]);
                EXPECT_EQ(tap.delayMs, headDelayMs(mode, tap.head) * factor);
                EXPECT_EQ(tap.output, headOutputLevel(mode, tap.head));
                EXPECT_EQ(tap.feedback, headFeedbackLevel(mode, tap.head));
                outputSum += tap.output;
                if (tap.output > 0.0f) {
                    EXPECT_GE(note.heard[std::lround(tap.delayMs)], tap.output);
                }
            }
            for (double level : note.heard)
                heardSum += level;
            EXPECT_NEAR(heardSum, outputSum, 1e-6);
            // The first repeat of each heard head comes one feeding-back
            // head's delay after it, at heard level x feedback x loop gain.
            for (const echomap::HeadTap& heard : model.heads()) {
                for (const echomap::HeadTap& back : model.heads()) {
                    if (heard.output <= 0.0f || back.feedback <= 0.0f)
                        continue;
                    const long at = std::lround(heard.delayMs) + std::lround(back.delayMs);
                    if (at <= kMapSpanMs) {
                        EXPECT_GE(note.repeats[at], heard.output * back.feedback * 0.5 * 0.66 - 1e-9) << at;
                    }
                }
            }
        }
    }
}

TEST(WindowEchoMap, FeedbackAndItsModeShapeTheRepeats)
{
    auto repeatsOf = [](float feedback, float feedbackMode) {
        WindowModel model;
        model.setValue(kParamTapeheadMode, 4.0f); // head 5 heard (603 ms), head 3 records back
        model.setValue(kParamFeedback, feedback);
        model.setValue(kParamFeedbackMode, feedbackMode);
        double sum = 0.0, loudest = 0.0;
        for (double level : model.echoes().repeats) {
            sum += level;
            loudest = std::fmax(loudest, level);
        }
        return std::vector<double> { sum, loudest };
    };
    EXPECT_EQ(repeatsOf(0.0f, 0.0f)[0], 0.0); // no feedback, no repeats
    EXPECT_GT(repeatsOf(0.8f, 0.0f)[0], repeatsOf(0.4f, 0.0f)[0]);
    // The chorus does not change the levels; the driven mode raises the
    // loop gain but its ceiling holds the tape.
    EXPECT_EQ(repeatsOf(0.6f, 1.0f), repeatsOf(0.6f, 0.0f));
    EXPECT_GT(repeatsOf(0.6f, 2.0f)[0], repeatsOf(0.6f, 0.0f)[0]);
    EXPECT_LE(repeatsOf(1.0f, 2.0f)[1], echomap::kDrivenCeiling * 1.0 + 1e-12);
}

// ------------------------------------------------------------------- tempo

TEST(WindowTempo, DelaysReadAsNoteValues)
{
    struct Case {
        double ms;
        const char* text;
    };
    const Case cases[] = {
        { 500, "¼ at 120.0 BPM" },
        { 1000, "½ at 120.0 BPM" },
        { 250, "⅛ at 120.0 BPM" },
        { 800, "¼ at 75.0 BPM" }, // 75 BPM belongs to the quarter
        { 400, "⅛ at 75.0 BPM" }, // 150 BPM does not
        { 122, "1/16 at 123.0 BPM" },
        { 508.47457627118644, "¼ at 118.0 BPM" },
        { 2400, "1/1 at 100.0 BPM" },
        { 5000, "1/1 at 48.0 BPM" }, // longer than a whole note at 75
        { 0, "-" },
        { -5, "-" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(describeTempo(c.ms), c.text) << c.ms;
}

TEST(WindowTempo, TheSolverReachesWhatVarispeedReachesAndNoMore)
{
    struct Case {
        double headMs, targetMs;
        bool reachable;
        float varispeed; // when reachable
    };
    const Case cases[] = {
        { 500, 500, true, static_cast<float>(varispeedForSpeedFactor(1.0)) },
        { 500, 1000, true, 0.0f }, // factor 2: the slow end
        { 500, 250, true, 1.0f }, // factor 0.5: the fast end
        { 500, 1000 * (1 + 1e-12), true, 0.0f }, // a rounding past the end
        { 500, 250 * (1 - 1e-12), true, 1.0f }, { 500, 1000.001, false, 0.0f }, { 500, 249.999, false, 0.0f },
        { 500, 0, false, 0.0f }, { 500, -500, false, 0.0f }, { 500, NAN, false, 0.0f },
        { 500, INFINITY, false, 0.0f }, { 0, 500, false, 0.0f }, // no head
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.headMs) + " ms to " + std::to_string(c.targetMs) + " ms");
        const TempoFit fit = fitTempo(c.headMs, c.targetMs);
        EXPECT_EQ(fit.reachable, c.reachable);
        if (!c.reachable)
            continue;
        EXPECT_EQ(fit.varispeed, c.varispeed);
        EXPECT_GE(fit.varispeed, 0.0f);
        EXPECT_LE(fit.varispeed, 1.0f);
        EXPECT_NEAR(fit.landsMs, c.targetMs, c.targetMs * 1e-6);
    }
}

TEST(WindowTempo, RepeatsAndFirstEchoComeFromTheRightHeads)
{
    struct Case {
        int mode, repeat, first;
    };
    const Case cases[] = {
        { 1, 5, 1 }, // head 5 records back; head 1 heard first
        { 4, 3, 5 }, // head 3 records back unheard; head 5 alone heard
        { 9, 6, 1 }, // six feeding back: the strongest, head 6 (0.4)
        { 11, 5, 5 }, // heads 5 and 6 heard, head 5 (0.7) the stronger feedback
        { 13, 5, 2 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(repeatHead(c.mode), c.repeat) << c.mode;
        EXPECT_EQ(firstHead(c.mode), c.first) << c.mode;
    }
}

TEST(WindowTempo, AskingForATempoSetsVarispeedOrSaysItCannot)
{
    WindowModel model; // mode 1: repeats every 603 ms
    const Rect note = layout::kTempoNote, bpm = layout::kTempoBpm, fit = layout::kFitTempo;
    EXPECT_EQ(model.tempoBpm(), 120.0);
    EXPECT_STREQ(noteValues()[model.tempoNote()].name, "¼");
    EXPECT_TRUE(model.press(fit.centerX(), fit.centerY()));
    const float varispeed = static_cast<float>(varispeedForSpeedFactor(500.0 / 603.0));
    EXPECT_EQ(model.value(kParamVarispeed), varispeed);
    EXPECT_EQ(model.value(kParamVarispeedEnable), 1.0f);
    EXPECT_NEAR(headDelayMs(1, 5) * model.speedFactor(), 500.0, 0.01);
    EXPECT_NE(model.tempoMessage().find("¼ at 120.0 BPM"), std::string::npos) << model.tempoMessage();
    const std::vector<int> changes = model.takeChanges();
    EXPECT_TRUE(contains(changes, kParamVarispeed) && contains(changes, kParamVarispeedEnable));

    // Whole notes at 30 BPM: 8 s, far past the slowest tape.
    model.wheel(note.centerX(), note.centerY(), -2, false); // ¼, ½, 1/1
    EXPECT_STREQ(noteValues()[model.tempoNote()].name, "1/1");
    model.press(bpm.centerX(), bpm.centerY());
    model.drag(bpm.centerX(), bpm.centerY() + 200, false); // down 200 BPM, stops at the lowest
    model.release();
    EXPECT_EQ(model.tempoBpm(), WindowModel::kMinBpm);
    EXPECT_TRUE(model.press(fit.centerX(), fit.centerY()));
    EXPECT_NE(model.tempoMessage().find("out of reach"), std::string::npos) << model.tempoMessage();
    EXPECT_EQ(model.value(kParamVarispeed), varispeed); // untouched
    EXPECT_TRUE(model.takeChanges().empty());

    // Fine tempo steps: a tenth of a BPM per pixel.
    model.press(bpm.centerX(), bpm.centerY());
    model.drag(bpm.centerX(), bpm.centerY() - 5, true);
    EXPECT_NEAR(model.tempoBpm(), WindowModel::kMinBpm + 0.5, 1e-9);
    EXPECT_TRUE(model.doubleClick(bpm.centerX(), bpm.centerY()));
    EXPECT_EQ(model.tempoBpm(), 120.0);
}

// ----------------------------------------------------------------- drawing

// The offscreen picture follows the model: the selected mode's cell is
// lit, at the logical size and scaled.
TEST(WindowDrawing, TheSelectedModeIsLitAtEveryScale)
{
    for (double scale : { 1.0, 2.0 }) {
        const int width = static_cast<int>(kWindowWidth * scale),
                  height = static_cast<int>(kWindowHeight * scale);
        for (int selected : { 0, 7, 14 }) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", mode " + std::to_string(selected));
            WindowModel model;
            model.setValue(kParamTapeheadMode, static_cast<float>(selected));
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
            cairo_t* cr = cairo_create(surface);
            drawWindow(cr, model, width, height);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            for (int mode = 0; mode < kReachableTapeModes; ++mode) {
                // A point in the cell's top right corner, clear of text and ticks.
                const Rect cell = layout::modeCell(mode);
                const int x = static_cast<int>((cell.x + cell.w - 8) * scale);
                const int y = static_cast<int>((cell.y + 8) * scale);
                const uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
                const int red = (pixel >> 16) & 0xff, blue = pixel & 0xff;
                // Lit cells are warm (red above blue), the others cool.
                EXPECT_EQ(red > blue, mode == selected) << "cell " << mode;
            }
            cairo_surface_destroy(surface);
        }
    }
}

TEST(WindowDrawing, TheEchoMapAxisCoversItsSpan)
{
    EXPECT_LT(mapX(0), mapX(kMapSpanMs));
    EXPECT_GE(mapX(0), layout::kMapPanel.x);
    EXPECT_LE(mapX(kMapSpanMs), layout::kMapPanel.x + layout::kMapPanel.w);
    EXPECT_EQ(mapBarHeight(0.009), 0.0); // below -40 dB
    EXPECT_EQ(mapBarHeight(NAN), 0.0);
    EXPECT_GT(mapBarHeight(0.011), 0.0);
    EXPECT_GT(mapBarHeight(1.0), mapBarHeight(0.5));
    EXPECT_EQ(mapBarHeight(2.0), mapBarHeight(4.0)); // +6 dB is the top
}

} // namespace
