// The window system glue of the plug-in window: an X11 window inside the
// host's parent window (or a top-level one), its events turned into model
// input, and a redraw through cairo when, and only when, something changed.
// [ui-thread]: every function runs on the host's UI thread.
#pragma once

#include <cairo.h>
#include <functional>

#include "ui/WindowModel.h"

// Xlib's own names stay in X11Window.cpp: its Atom is not the runtime's.
struct _XDisplay;
struct _XGC;

namespace ui {

using XWindowId = unsigned long; // Xlib's Window

class X11Window {
public:
    // What the window reports to its owner: a parameter the user changed.
    using ChangeHandler = std::function<void(int parameter, float value)>;

    // Opens its own display connection; parent 0 makes a top-level window.
    // ok() is false when there is no display.
    X11Window(XWindowId parent, double scale, ChangeHandler onChange);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    bool ok() const { return window_ != 0; }
    XWindowId window() const { return window_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // A value from the host: redraws on the next idle if it changed.
    void setValue(int parameter, float value);
    // Handles the pending events and redraws if needed.  False once the
    // user closed a top-level window.
    bool idle();
    void show();
    void hide();

    // How many times the window was drawn (the benchmark and the tests
    // check that an idle window is not).
    long redraws() const { return redraws_; }

private:
    void handle(union _XEvent& event);
    void reportChanges();
    void redraw();

    _XDisplay* display_ = nullptr;
    XWindowId window_ = 0;
    unsigned long deleteWindow_ = 0; // WM_DELETE_WINDOW
    _XGC* gc_ = nullptr;
    cairo_surface_t* surface_ = nullptr; // the picture, sent to the window whole
    int width_ = 0, height_ = 0;
    bool dirty_ = true;
    bool closed_ = false; // by the user, through the window manager
    bool destroyed_ = false; // with the host's parent window
    bool pressed_ = false;
    unsigned long lastPress_ = 0; // server time, ms
    int lastPressX_ = 0, lastPressY_ = 0;
    long redraws_ = 0;
    WindowModel model_;
    ChangeHandler onChange_;
};

} // namespace ui
