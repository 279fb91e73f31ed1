// The plug-in window's picture: the model drawn on any cairo context (the
// X11 window, an offscreen image for the demo, the tests and the
// benchmark).  Nothing here knows about X.
#pragma once

#include <cairo.h>

#include "ui/WindowModel.h"

namespace ui {

// Draws the whole window, the logical window scaled to fit width x height
// (pixels of the context) and centred.
void drawWindow(cairo_t* cr, const WindowModel& model, double width, double height);

// Where the echo map puts a time (ms) and a level, in logical coordinates:
// the tests check the bars against the table.
double mapX(double ms);
double mapBarHeight(double level); // 0 below -40 dB

// The names of the three feedback modes, as the buttons show them.
const char* feedbackModeName(int mode);

} // namespace ui
