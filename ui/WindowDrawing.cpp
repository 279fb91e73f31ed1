/*
 * Paints the plug-in window with cairo: the tape loop with its head table, the echo map, the strip
 * of modes, the knobs and buttons, and the tempo panel. drawWindow fills the background, fits a
 * fixed logical coordinate system into the size it is given, and then calls one function per
 * section, so the sections work in logical units only. The sections read a const WindowModel and
 * keep nothing between calls. They share small helpers for panels, buttons and text, and mapX and
 * mapBarHeight turn time and level into positions on the echo map. Colour, line width and current
 * path live in the cairo context and carry over from one step to the next, so a new step has to
 * set what it depends on.
 */
#include "ui/WindowDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "patch/TapePresets.h"

namespace ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Components run from 0 to 1, as cairo takes them. Opacity is not part of the colour but is passed
// to colour() separately.
struct Colour {
    double r, g, b;
};
constexpr Colour kBackground { 0.13, 0.14, 0.16 };
constexpr Colour kPanel { 0.18, 0.19, 0.22 };
constexpr Colour kEdge { 0.32, 0.34, 0.38 };
constexpr Colour kText { 0.88, 0.88, 0.86 };
constexpr Colour kDim { 0.52, 0.54, 0.56 };
constexpr Colour kHeard { 0.98, 0.70, 0.25 }; // a head you hear, an echo of the note itself
constexpr Colour kRepeat { 0.35, 0.75, 0.85 }; // what the feedback writes back
constexpr Colour kRecordBack { 0.92, 0.33, 0.30 }; // a head that feeds the tape

// The echo map's axes, logical coordinates.
constexpr double kMapLeft = 322.0, kMapRight = 776.0, kMapBase = 222.0, kMapTop = 66.0;
// The mini maps and the tape loop put heads on 0 ... this many ms.
constexpr double kHeadScaleMs = 1300.0;

void colour(cairo_t* cr, Colour c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Leaves a closed path for the caller to fill or stroke. The arcs run clockwise on screen from the
// top right corner, since y grows downwards, and cairo adds the straight sides by joining each arc
// to the one before.
void roundedRect(cairo_t* cr, const Rect& r, double radius)
{
    // Without a new sub-path, cairo would draw a line from any current point to the start of the
    // first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, kPi / 2);
    cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

void panel(cairo_t* cr, const Rect& r, Colour fill = kPanel)
{
    roundedRect(cr, r, 6);
    colour(cr, fill);
    // The fill keeps the path so that the same outline can be stroked over it. A plain fill would
    // clear it and leave no edge.
    cairo_fill_preserve(cr);
    colour(cr, kEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

enum class Align { Left, Centre, Right };

// y is the baseline of the text, not its top or middle. Centre and right alignment use the advance
// width, which includes the space around the glyphs, so the font and size must be set before the
// text is measured.
void text(cairo_t* cr, const std::string& s, double x, double y, double size, Colour c,
    Align align = Align::Left, bool bold = false)
{
    cairo_select_font_face(
        cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    double left = x;
    if (align == Align::Centre)
        left = x - extents.x_advance / 2;
    else if (align == Align::Right)
        left = x - extents.x_advance;
    colour(cr, c);
    cairo_move_to(cr, left, y);
    cairo_show_text(cr, s.c_str());
    // Showing text leaves a current point at its end. Clearing it keeps a following arc, such as a
    // head's circle, from being joined to the text by a line.
    cairo_new_path(cr);
}

// The pattern must take exactly one double. Whole numbers are passed the same way and use "%.0f".
// Results longer than 63 bytes are cut off.
std::string format(const char* pattern, double value)
{
    char s[64];
    std::snprintf(s, sizeof s, pattern, value);
    return s;
}

std::string milliseconds(double ms)
{
    // The limit is 99.95 and not 100 because of rounding: 99.94 shows as "99.9 ms", while 99.96
    // would become "100.0 ms" and is shown as "100 ms" instead.
    return ms >= 99.95 ? format("%.0f ms", ms) : format("%.1f ms", ms);
}

// ------------------------------------------------------------- the tape loop

void drawTape(cairo_t* cr, const WindowModel& model)
{
    const Rect& r = layout::kTapePanel;
    panel(cr, r);
    text(cr, "tape and heads", r.x + 10, r.y + 18, 12, kDim);

    // Two reels and the tape around them; the heads sit on the lower run,
    // the record head at its left end, each head as far along as its delay.
    const double leftReel = r.x + 48, rightReel = r.x + r.w - 48, reelY = r.y + 62, reelRadius = 26;
    cairo_set_line_width(cr, 2);
    colour(cr, kEdge);
    for (double x : { leftReel, rightReel }) {
        cairo_arc(cr, x, reelY, reelRadius, 0, 2 * kPi);
        cairo_stroke(cr);
        cairo_arc(cr, x, reelY, 6, 0, 2 * kPi);
        cairo_fill(cr);
    }
    colour(cr, kDim);
    // The upper and lower runs are two separate lines in one path, so a single stroke draws both.
    cairo_move_to(cr, leftReel, reelY - reelRadius);
    cairo_line_to(cr, rightReel, reelY - reelRadius);
    cairo_move_to(cr, leftReel, reelY + reelRadius);
    cairo_line_to(cr, rightReel, reelY + reelRadius);
    cairo_stroke(cr);

    // The lower run touches the bottom of both reels. It is shortened at each end to leave room
    // for the head symbols.
    const double runY = reelY + reelRadius;
    const double runLeft = leftReel + 10, runRight = rightReel - 4;
    // The record head.
    colour(cr, kRecordBack);
    cairo_rectangle(cr, runLeft - 5, runY - 1, 10, 9);
    cairo_fill(cr);
    text(cr, "rec", runLeft, runY + 20, 9, kRecordBack, Align::Centre);

    // The factor multiplies delays, so a larger value means a slower tape and heads drawn further
    // to the right.
    const float speed = model.speedFactor();
    for (int head = 1; head <= 6; ++head) {
        const int mode = model.tapeMode();
        const double ms = headDelayMs(mode, head) * speed;
        const double output = headOutputLevel(mode, head), feedback = headFeedbackLevel(mode, head);
        // The first 12 units keep the heads clear of the record head. The rest is linear in delay:
        // 650 ms lands halfway along, and 1300 ms or more stays at the right end.
        const double x = runLeft + 12 + (runRight - runLeft - 12) * std::min(ms / kHeadScaleMs, 1.0);
        // The radius shows the output level: 3 for a silent head, 5.5 at level 0.5 and 8 at full
        // level.
        const double radius = 3 + 5 * output;
        cairo_arc(cr, x, runY + 4, radius, 0, 2 * kPi);
        if (output > 0) {
            // Opacity starts at 0.35 so that a quiet head can still be seen. The path is kept for
            // the outline below.
            colour(cr, kHeard, 0.35 + 0.65 * output);
            cairo_fill_preserve(cr);
        }
        // The outline is drawn for unused heads too, thin and dim, so all six positions stay
        // visible in every mode. A red and thicker outline marks a head that feeds the tape.
        colour(cr, feedback > 0 ? kRecordBack : kDim);
        cairo_set_line_width(cr, feedback > 0 ? 2 : 1);
        cairo_stroke(cr);
    }

    // One row per head: number, delay at the current speed, level, feedback.
    const double top = runY + 36;
    text(cr, "head", r.x + 12, top - 4, 9, kDim);
    text(cr, "delay", r.x + 104, top - 4, 9, kDim, Align::Right);
    text(cr, "heard", r.x + 150, top - 4, 9, kDim, Align::Centre);
    text(cr, "records back", r.x + 228, top - 4, 9, kDim, Align::Centre);
    for (int head = 1; head <= 6; ++head) {
        const int mode = model.tapeMode();
        const double y = top + 13.0 * head;
        const double output = headOutputLevel(mode, head), feedback = headFeedbackLevel(mode, head);
        // A head that only feeds back is silent itself but still shapes the echoes, so its row is
        // as bright as that of a heard head.
        const bool used = output > 0 || feedback > 0;
        text(cr, format("h%.0f", head), r.x + 14, y, 10, used ? kText : kDim);
        text(cr, milliseconds(headDelayMs(mode, head) * speed), r.x + 104, y, 10, used ? kText : kDim,
            Align::Right);
        if (output > 0) {
            cairo_arc(cr, r.x + 130, y - 4, 2 + 4 * output, 0, 2 * kPi);
            colour(cr, kHeard);
            cairo_fill(cr);
            // The test for output above 0 keeps the logarithm finite. Level 0.5 shows as "-6.0
            // dB", and values that would round to "0.0" or "-0.0" are written as "0 dB".
            const double db = 20 * std::log10(output);
            text(cr, std::fabs(db) < 0.05 ? "0 dB" : format("%.1f dB", db), r.x + 140, y, 10, kHeard);
        }
        if (feedback > 0)
            text(cr, feedback == 1.0 ? "↺ full" : format("↺ ×%.2f", feedback), r.x + 228, y, 10, kRecordBack,
                Align::Centre);
    }
}

// ---------------------------------------------------------- the echo map

void drawEchoMap(cairo_t* cr, const WindowModel& model)
{
    const Rect& r = layout::kMapPanel;
    panel(cr, r);
    text(cr, "one note: where every echo lands", r.x + 10, r.y + 18, 12, kDim);
    text(cr, "■ heads", r.x + r.w - 130, r.y + 18, 10, kHeard);
    text(cr, "■ repeats", r.x + r.w - 70, r.y + 18, 10, kRepeat);

    cairo_set_line_width(cr, 1);
    // Lines at 0, -20 and -40 dB use the same conversion as the bars, so the two cannot drift
    // apart. They land at y of about 86, 154 and 222, the last being the axis itself.
    for (int db = 0; db >= -40; db -= 20) {
        const double y = kMapBase - mapBarHeight(std::pow(10.0, db / 20.0));
        colour(cr, kEdge, 0.6);
        cairo_move_to(cr, kMapLeft, y);
        cairo_line_to(cr, kMapRight, y);
        cairo_stroke(cr);
        text(cr, format("%.0f", db), kMapLeft - 4, y + 3, 8, kDim, Align::Right);
    }
    // One tick every 500 ms, labelled in seconds: 1500 becomes "1.5 s".
    for (int ms = 0; ms <= kMapSpanMs; ms += 500) {
        const double x = mapX(ms);
        colour(cr, kEdge);
        cairo_move_to(cr, x, kMapBase);
        cairo_line_to(cr, x, kMapBase + 4);
        cairo_stroke(cr);
        text(cr, ms == 0 ? "0" : format("%.1f s", ms / 1000.0), x, kMapBase + 14, 9, kDim, Align::Centre);
    }
    // The note itself.
    colour(cr, kText);
    cairo_move_to(cr, mapX(0), kMapBase);
    cairo_line_to(cr, mapX(0), kMapTop - 4);
    cairo_stroke(cr);

    // Both arrays are indexed by whole milliseconds, so they must hold at least kMapSpanMs + 1
    // entries for the loops below.
    const echomap::OneNote& note = model.echoes();
    cairo_set_line_width(cr, 2);
    // Repeats are drawn before the heads, so where both land on the same millisecond the head's
    // bar lies on top. Starting at 1 loses nothing, because oneNote never puts a repeat at 0.
    for (int ms = 1; ms <= kMapSpanMs; ++ms) {
        // A repeat below 0.01 has a bar height of 0 and is skipped. This matters in long feedback
        // tails, which can fill many milliseconds with tiny values.
        if (note.repeats[ms] > 0.0 && mapBarHeight(note.repeats[ms]) > 0.0) {
            colour(cr, kRepeat, 0.85);
            cairo_move_to(cr, mapX(ms), kMapBase);
            cairo_line_to(cr, mapX(ms), kMapBase - mapBarHeight(note.repeats[ms]));
            cairo_stroke(cr);
        }
    }
    // This loop starts at 0 because a delay that rounds to 0 ms is stored there.
    for (int ms = 0; ms <= kMapSpanMs; ++ms) {
        if (note.heard[ms] > 0.0) {
            colour(cr, kHeard);
            cairo_move_to(cr, mapX(ms), kMapBase);
            cairo_line_to(cr, mapX(ms), kMapBase - mapBarHeight(note.heard[ms]));
            cairo_stroke(cr);
        }
    }
}

// -------------------------------------------------------- the mode strip

void drawModeStrip(cairo_t* cr, const WindowModel& model)
{
    // Each cell shows its own mode's heads, but all at the current speed, so the whole strip
    // shifts when the varispeed changes.
    const float speed = model.speedFactor();
    for (int mode = 0; mode < kReachableTapeModes; ++mode) {
        Rect cell = layout::modeCell(mode);
        // Trims one unit from each side of the cell. cell is a copy, so the layout's own rectangle
        // is not changed.
        cell.x += 1;
        cell.w -= 2;
        const bool selected = mode == model.tapeMode();
        panel(cr, cell, selected ? Colour { 0.30, 0.27, 0.20 } : kPanel);
        if (selected) {
            // panel() has already used up its path, so the outline is built again for the thicker
            // highlight over the thin edge.
            roundedRect(cr, cell, 6);
            colour(cr, kHeard);
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
        }
        text(cr, format("%.0f", mode), cell.x + 5, cell.y + 13, 10, selected ? kHeard : kText, Align::Left,
            true);
        // The mode's heads at the current speed: a tick per heard head,
        // as tall as its level, a dot under each head that records back.
        const double left = cell.x + 4, width = cell.w - 8, base = cell.y + cell.h - 12;
        colour(cr, kEdge);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, left, base);
        cairo_line_to(cr, left + width, base);
        cairo_stroke(cr);
        for (int head = 1; head <= 6; ++head) {
            // The same 0 to 1300 ms scale as the tape loop, clamped at the right end, so a head
            // sits at a matching place in both pictures.
            const double x = left + width * std::min(headDelayMs(mode, head) * speed / kHeadScaleMs, 1.0);
            const double output = headOutputLevel(mode, head);
            if (output > 0) {
                colour(cr, kHeard);
                cairo_set_line_width(cr, 2);
                cairo_move_to(cr, x, base);
                // A full-level head gets a tick 26 units tall, one at level 0.5 gets 13.
                cairo_line_to(cr, x, base - 26 * output);
                cairo_stroke(cr);
            }
            // Tested apart from the output level: a head can have both a tick and a dot, or a dot
            // alone when it only feeds back.
            if (headFeedbackLevel(mode, head) > 0) {
                colour(cr, kRecordBack);
                cairo_arc(cr, x, base + 5, 2.5, 0, 2 * kPi);
                cairo_fill(cr);
            }
        }
    }
}

// ------------------------------------------------------------- the knobs

void drawKnob(cairo_t* cr, double x, const char* label, double fraction, const std::string& value,
    const std::string& extra)
{
    // x and the layout's knob height give the centre of the dial. fraction is the position from 0
    // to 1, while value and extra are finished texts, so units and rounding are left to the
    // caller.
    const double y = layout::kKnobY, radius = layout::kKnobRadius;
    text(cr, label, x, y - radius - 10, 11, kText, Align::Centre);
    cairo_set_line_width(cr, 5);
    colour(cr, kEdge);
    // The full range is stroked first in the edge colour, then the part up to fraction is stroked
    // over it along the same circle.
    cairo_arc(cr, x, y, radius - 4, knobAngle(0), knobAngle(1));
    cairo_stroke(cr);
    colour(cr, kHeard);
    cairo_arc(cr, x, y, radius - 4, knobAngle(0), knobAngle(fraction));
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2.5);
    colour(cr, kText);
    // The pointer is a short line along the value's angle, starting 6 units from the centre and
    // ending 9 inside the radius, which keeps it clear of the arc.
    const double a = knobAngle(fraction);
    cairo_move_to(cr, x + std::cos(a) * 6, y + std::sin(a) * 6);
    cairo_line_to(cr, x + std::cos(a) * (radius - 9), y + std::sin(a) * (radius - 9));
    cairo_stroke(cr);
    text(cr, value, x, y + radius + 14, 11, kText, Align::Centre);
    if (!extra.empty())
        text(cr, extra, x, y + radius + 27, 9, kDim, Align::Centre);
}

// A button that is lit while on: the toggles and the feedback modes.
void drawButton(cairo_t* cr, const Rect& r, const std::string& label, bool on)
{
    roundedRect(cr, r, 5);
    colour(cr, on ? Colour { 0.30, 0.27, 0.20 } : kPanel);
    cairo_fill_preserve(cr);
    colour(cr, on ? kHeard : kEdge);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    // Text is placed by its baseline, so it goes 4 units below the centre to look centred in
    // height.
    text(cr, label, r.centerX(), r.centerY() + 4, 11, on ? kHeard : kDim, Align::Centre);
}

void drawToggle(cairo_t* cr, const Rect& r, const char* label, bool on)
{
    drawButton(cr, r, std::string(label) + (on ? " on" : " off"), on);
}

void drawControls(cairo_t* cr, const WindowModel& model)
{
    const double echo = model.value(kParamEcho);
    // A level whose decibel value is not finite is written as "off" rather than as "-inf dB".
    const double db = model.echoDecibels();
    drawKnob(cr, layout::kEchoKnobX, "echo", echo, std::isfinite(db) ? format("%.1f dB", db) : "off",
        format("level %.2f", echo));
    const double feedback = model.value(kParamFeedback);
    drawKnob(cr, layout::kFeedbackKnobX, "feedback", feedback, format("%.0f %%", feedback * 100), "");
    const double varispeed = model.value(kParamVarispeed);
    // Delay and tape speed are inverse to each other: a factor of 2 is shown as "tape ×0.50 ·
    // delays ×2.00".
    const double factor = model.speedFactor();
    drawKnob(cr, layout::kVarispeedKnobX, "varispeed", varispeed, format("%.3f", varispeed),
        "tape ×" + format("%.2f", 1.0 / factor) + " · delays ×" + format("%.2f", factor));
    drawToggle(cr, layout::kDryToggle, "dry", model.dryOn());
    drawToggle(cr, layout::kVarispeedToggle, "varispeed", model.varispeedOn());

    const Rect first = layout::feedbackModeButton(0);
    text(cr, "feedback mode", first.x, first.y - 8, 11, kText);
    // The count of three must agree with the table in feedbackModeName, which gives an empty label
    // beyond it.
    for (int mode = 0; mode < 3; ++mode)
        drawButton(
            cr, layout::feedbackModeButton(mode), feedbackModeName(mode), mode == model.feedbackMode());
}

// ------------------------------------------------------------- the tempo

void drawTempo(cairo_t* cr, const WindowModel& model)
{
    const Rect& r = layout::kTempoPanel;
    panel(cr, r);
    text(cr, "tempo", r.x + 10, r.y + 18, 12, kDim);
    const int mode = model.tapeMode();
    const float speed = model.speedFactor();
    // Heads are numbered from 1, so 0 stands for no such head, and its two lines are then left
    // out.
    const int repeat = repeatHead(mode), first = firstHead(mode);
    if (repeat != 0) {
        const double ms = headDelayMs(mode, repeat) * speed;
        text(cr, "repeats every " + milliseconds(ms) + format(" (h%.0f)", repeat), r.x + 10, r.y + 38, 11,
            kText);
        // The note description goes on its own line, right-aligned 14 units below the delay it
        // belongs to, so that a long text does not run into it.
        text(cr, describeTempo(ms), r.x + r.w - 10, r.y + 52, 11, kRepeat, Align::Right);
    }
    if (first != 0) {
        const double ms = headDelayMs(mode, first) * speed;
        text(cr, "first echo " + milliseconds(ms) + format(" (h%.0f)", first), r.x + 10, r.y + 70, 11, kText);
        text(cr, describeTempo(ms), r.x + r.w - 10, r.y + 84, 11, kHeard, Align::Right);
    }

    text(cr, "put the repeats on:", r.x + 10, layout::kTempoBpm.y - 10, 11, kText);
    for (const Rect& field : { layout::kTempoBpm, layout::kTempoNote }) {
        roundedRect(cr, field, 4);
        colour(cr, kBackground);
        cairo_fill_preserve(cr);
        colour(cr, kEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    }
    text(cr, format("%.1f BPM", model.tempoBpm()), layout::kTempoBpm.centerX(),
        layout::kTempoBpm.centerY() + 4, 12, kText, Align::Centre);
    // tempoNote() is used directly as an index into noteValues(), so the model has to keep it
    // within that table.
    text(cr, noteValues()[model.tempoNote()].name, layout::kTempoNote.centerX(),
        layout::kTempoNote.centerY() + 5, 13, kText, Align::Centre);
    roundedRect(cr, layout::kFitTempo, 5);
    colour(cr, Colour { 0.25, 0.32, 0.36 });
    cairo_fill_preserve(cr);
    colour(cr, kRepeat);
    // No line width is set here: the stroke uses the width of 1 left by the two fields above.
    cairo_stroke(cr);
    text(cr, "set speed", layout::kFitTempo.centerX(), layout::kFitTempo.centerY() + 4, 11, kText,
        Align::Centre);
    if (!model.tempoMessage().empty())
        text(cr, model.tempoMessage(), r.x + 10, r.y + r.h - 12, 10, kDim);
}

} // namespace

// Linear in time: 0 gives x 322, half the span 549 and the full span 776. Values outside the span
// are not clamped.
double mapX(double ms)
{
    return kMapLeft + (kMapRight - kMapLeft) * ms / kMapSpanMs;
}

double mapBarHeight(double level)
{
    // 0.01 is -40 dB, the bottom of the scale. Written as a negated comparison, the test also
    // catches NaN, and it keeps 0 and negative levels away from the logarithm.
    if (!(level >= 0.01))
        return 0.0;
    // -40 dB at the axis, +6 dB at the top.
    const double db = 20.0 * std::log10(level);
    // The full height is 156 units for 46 dB. Level 1 is 0 dB and gives 156 x 40 / 46, about 136,
    // while level 0.1 gives about 68. Levels above +6 dB stop at the top of the map.
    return (kMapBase - kMapTop) * std::min((db + 40.0) / 46.0, 1.0);
}

const char* feedbackModeName(int mode)
{
    static const char* const kNames[3] = { "plain", "plain + chorus", "driven + chorus" };
    // A mode outside 0 to 2 gives an empty string rather than null, so the result can always be
    // made into a std::string.
    return mode >= 0 && mode < 3 ? kNames[mode] : "";
}

void drawWindow(cairo_t* cr, const WindowModel& model, double width, double height)
{
    // Save and restore enclose the shift and scale, so the caller gets its context back with the
    // transformation it had.
    cairo_save(cr);
    cairo_set_source_rgb(cr, kBackground.r, kBackground.g, kBackground.b);
    // Painting covers the whole surface or clip, so any margin left around the fitted drawing has
    // the background colour too.
    cairo_paint(cr);
    const Fit fit = fitWindow(width, height);
    // The shift comes before the scale so that the offsets count in units of the given width and
    // height. In the other order they would be multiplied by fit.scale.
    cairo_translate(cr, fit.offsetX, fit.offsetY);
    cairo_scale(cr, fit.scale, fit.scale);

    text(cr, "Reelmirage", 12, 24, 16, kText, Align::Left, true);
    text(cr, "tape echo", 124, 24, 12, kDim);
    text(cr,
        format("tape-head mode %.0f", model.tapeMode()) + " · " + feedbackModeName(model.feedbackMode())
            + " feedback",
        kWindowWidth - 12, 24, 11, kDim, Align::Right);
    drawTape(cr, model);
    drawEchoMap(cr, model);
    drawModeStrip(cr, model);
    drawControls(cr, model);
    drawTempo(cr, model);
    cairo_restore(cr);
}

} // namespace ui
