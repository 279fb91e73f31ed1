// The plug-in window's model: the seven control values as the patch reads
// them, where each control sits, what a press, a drag or the wheel does to
// it, the tempo read-out and solver, and the echo map.  No display needed:
// the drawing layer reads it, the X11 layer feeds it pointer events in the
// window's logical coordinates, and the tests drive it directly.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "patch/PatchParameters.h"
#include "ui/EchoMap.h"

namespace ui {

// The window's logical size; the drawing scales it to the real one.
constexpr double kWindowWidth = 800.0;
constexpr double kWindowHeight = 500.0;

// The first parameter's LV2 port: ports 5 ... 11 are the seven parameters
// in parameter order.
constexpr int kFirstParameterPort = 5;

// The echo map's time axis, 0 ... kMapSpanMs.
constexpr int kMapSpanMs = 4000;

struct Rect {
    double x, y, w, h;
    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    double centerX() const { return x + w / 2.0; }
    double centerY() const { return y + h / 2.0; }
};

// From the real window to logical coordinates and back: uniform scale,
// the logical window centred.
struct Fit {
    double scale;
    double offsetX, offsetY;
    double toLogicalX(double x) const { return (x - offsetX) / scale; }
    double toLogicalY(double y) const { return (y - offsetY) / scale; }
};
Fit fitWindow(double width, double height);

// What a point of the window controls.
enum class Control {
    Empty, // nothing there
    Dry, // toggle
    Echo, // knob
    FeedbackMode, // one button per mode: index 0, 1, 2
    Feedback, // knob
    TapeheadMode, // one cell per mode: index 0 ... 14
    Varispeed, // knob
    VarispeedEnable, // toggle
    TempoBpm, // the tempo asked for, dragged like a knob
    TempoNote, // the note value asked for: a press picks the next
    FitTempo, // a button: set the tape speed for the tempo asked for
};

struct Hit {
    Control control;
    int index; // the mode cell or feedback-mode button, else 0
};

// Where the controls are, in logical coordinates.
namespace layout {
constexpr Rect kTapePanel { 10, 36, 280, 210 };
constexpr Rect kMapPanel { 300, 36, 490, 210 };
constexpr Rect kModeStrip { 10, 254, 780, 60 };
constexpr double kKnobRadius = 30.0;
constexpr double kKnobY = 392.0;
constexpr double kEchoKnobX = 60.0, kFeedbackKnobX = 160.0, kVarispeedKnobX = 260.0;
constexpr Rect kDryToggle { 15, 458, 90, 24 };
constexpr Rect kVarispeedToggle { 215, 458, 90, 24 };
constexpr Rect kTempoPanel { 500, 322, 290, 170 };
constexpr Rect kTempoBpm { 510, 438, 96, 28 };
constexpr Rect kTempoNote { 614, 438, 56, 28 };
constexpr Rect kFitTempo { 678, 438, 102, 28 };
Rect modeCell(int mode); // 0 ... 14
Rect feedbackModeButton(int mode); // 0 ... 2
} // namespace layout

// Knobs turn over 300 degrees, from 7 o'clock (the minimum) clockwise to
// 5 o'clock; angles in radians as cairo counts them (0 at 3 o'clock,
// clockwise positive).
double knobAngle(double fraction); // fraction of the range, 0 ... 1
double knobFraction(double angle); // the inverse, clamped to 0 ... 1

// A knob or the tempo field follows a vertical drag: the whole range over
// kDragPixels, a tenth of that with the fine modifier (Shift).
constexpr double kDragPixels = 200.0;
constexpr double kFineFactor = 0.1;

// Note values for the tempo read-out and the tempo asked for.
struct NoteValue {
    const char* name; // "¼", "⅛." (dotted), "¼T" (triplet)
    double quarters; // its length in quarter notes
};
const std::vector<NoteValue>& noteValues();

// A delay as a note value at a tempo: the straight note (whole ... 1/16)
// whose tempo lies in 75 ... 150 BPM.  Empty name for a delay <= 0.
struct TempoReading {
    const char* note;
    double bpm;
};
TempoReading tempoOf(double ms);
std::string describeTempo(double ms); // "¼ at 118.2 BPM"

// The varispeed that makes repeats every `targetMs` out of a head of
// `headMs` at speed factor 1.
struct TempoFit {
    bool reachable; // within the varispeed range
    double factor; // the speed factor needed
    float varispeed; // the value to set (when reachable)
    double landsMs; // where the repeats then land, as the patch computes it
};
TempoFit fitTempo(double headMs, double targetMs);

// The head whose feedback the repeats follow: the strongest feeding-back
// head of a mode (the first of equals); 0 when no head feeds back.
int repeatHead(int mode);
// The first echo: the shortest heard head; 0 when none is heard.
int firstHead(int mode);

class WindowModel {
public:
    WindowModel(); // every parameter at its default

    // ---- the seven values, as the host reports them (port_event)
    float value(int parameter) const { return values_[parameter]; }
    // Takes a value from the host; true when the window must be redrawn.
    bool setValue(int parameter, float value);

    // What the patch makes of the values: the mode and feedback mode it
    // last selected (a value without a case selects nothing and leaves the
    // previous one), the enable switch (any value but +0 is on) and the
    // tape speed factor.
    int tapeMode() const { return tapeMode_; }
    int feedbackMode() const { return feedbackMode_; }
    bool varispeedOn() const;
    bool dryOn() const { return values_[kParamDry] != 0.0f; }
    float speedFactor() const;
    double echoDecibels() const; // -inf for 0

    // Every head of the mode at the current speed.
    const std::vector<echomap::HeadTap>& heads() const { return heads_; }
    // The echoes of one note for the current mode, feedback, feedback
    // mode and speed.
    const echomap::OneNote& echoes() const { return echoes_; }

    // ---- pointer input, in logical coordinates
    Hit hitTest(double x, double y) const;
    // A press: buttons, toggles and cells act at once; knobs and the tempo
    // field start a drag.  True when anything changed.
    bool press(double x, double y);
    bool drag(double x, double y, bool fine); // while the button is held
    void release();
    bool wheel(double x, double y, int steps, bool fine); // steps > 0: up
    bool doubleClick(double x, double y); // back to the default

    // The parameters the user changed since the last call, for the host
    // (write_function); cleared by the call.
    std::vector<int> takeChanges();

    // ---- the tempo asked for
    double tempoBpm() const { return tempoBpm_; }
    int tempoNote() const { return tempoNote_; }
    const std::string& tempoMessage() const { return tempoMessage_; }
    // Sets varispeed and varispeed enable so that the repeats land on the
    // tempo asked for; says so in tempoMessage() when it cannot.
    bool applyTempo();

    static constexpr double kMinBpm = 30.0, kMaxBpm = 300.0;

private:
    bool setFromUser(int parameter, double value);
    bool adjust(Hit hit, double fractionOfRange);
    void recompute();

    std::array<float, kParameterCount> values_ {};
    int tapeMode_ = 1;
    int feedbackMode_ = 0;
    std::vector<echomap::HeadTap> heads_;
    echomap::OneNote echoes_;

    Hit dragging_ { Control::Empty, 0 };
    double dragY_ = 0.0;
    double dragValue_ = 0.0; // unrounded, for the integer controls
    std::vector<int> changes_;

    double tempoBpm_ = 120.0;
    int tempoNote_ = 2; // ¼
    std::string tempoMessage_;
};

} // namespace ui
