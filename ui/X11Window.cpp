// Xlib calls its property names Atom, as the message runtime calls its
// message atoms: here Xlib's are XAtom.
#define Atom XAtom
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Atom

#include <cmath>
#include <cstdlib>

#include "ui/X11Window.h"

#include "ui/WindowDrawing.h"

namespace ui {

namespace {

// Two presses closer than this, in time and space, are a double click.
constexpr Time kDoubleClickMs = 400;
constexpr int kDoubleClickPixels = 4;

// A window the host destroyed with its parent must not end the host
// through Xlib's default error handler when we destroy it again.
int ignoreXError(Display*, XErrorEvent*)
{
    // Xlib ignores the value returned; returning at all is what lets the process go on.
    return 0;
}

} // namespace

// Any early return leaves the later steps undone, so the destructor tests each handle before
// freeing it.
X11Window::X11Window(XWindowId parent, double scale, ChangeHandler onChange)
    : onChange_(std::move(onChange))
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr)
        return;
    // The negated test also catches a NaN; the bounds themselves, 0.25 and 8, fall back to 1 as
    // well.
    if (!(scale > 0.25 && scale < 8.0))
        scale = 1.0;
    width_ = static_cast<int>(std::lround(kWindowWidth * scale));
    height_ = static_cast<int>(std::lround(kWindowHeight * scale));
    const int screen = DefaultScreen(display_);
    // The picture goes to the window as 32-bit pixels (cairo's RGB24):
    // a display of another kind gets no window, and the host shows its own
    // controls.
    XVisualInfo wanted {};
    wanted.visualid = XVisualIDFromVisual(DefaultVisual(display_, screen));
    int found = 0;
    XVisualInfo* visual = XGetVisualInfo(display_, VisualIDMask, &wanted, &found);
    const bool trueColour = visual != nullptr && found > 0 && visual->c_class == TrueColor
        && visual->depth == 24 && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00
        && visual->blue_mask == 0xff;
    // The list belongs to the caller and is freed only after trueColour has been read from it.
    if (visual != nullptr)
        XFree(visual);
    if (!trueColour)
        return;
    const bool topLevel = parent == 0;
    window_ = XCreateSimpleWindow(display_, topLevel ? RootWindow(display_, screen) : parent, 0, 0,
        static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0, BlackPixel(display_, screen),
        BlackPixel(display_, screen));
    if (window_ == 0)
        return;
    // StructureNotify brings the resize and destroy events that handle relies on, and motion is
    // reported only while button 1 is held.
    XSelectInput(display_, window_,
        ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | StructureNotifyMask);
    if (topLevel) {
        XStoreName(display_, window_, "Reelmirage");
        // With this protocol set, the window manager's close button arrives as a ClientMessage;
        // without it the manager may cut the whole connection.
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XAtom protocols[1] = { deleteWindow_ };
        XSetWMProtocols(display_, window_, protocols, 1);
    }
    XSizeHints hints {};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = static_cast<int>(kWindowWidth / 2);
    hints.min_height = static_cast<int>(kWindowHeight / 2);
    hints.base_width = width_;
    hints.base_height = height_;
    XSetWMNormalHints(display_, window_, &hints);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    XMapRaised(display_, window_);
    XFlush(display_);
}

X11Window::~X11Window()
{
    if (surface_ != nullptr)
        cairo_surface_destroy(surface_);
    if (display_ == nullptr)
        return;
    if (gc_ != nullptr)
        XFreeGC(display_, gc_);
    if (window_ != 0 && !destroyed_) {
        // The first sync delivers errors from earlier requests to the handler they belong to. The
        // second waits until an error from XDestroyWindow has arrived before the old handler
        // returns. The handler is shared by the whole process, so the host's own must be put back.
        XSync(display_, False);
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignoreXError);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        XSetErrorHandler(previous);
    }
    // Comes last, since the calls above need the connection.
    XCloseDisplay(display_);
}

void X11Window::setValue(int parameter, float value)
{
    // Only marks the picture as stale; idle draws it, so many values set between two calls cost
    // one redraw.
    if (model_.setValue(parameter, value))
        dirty_ = true;
}

bool X11Window::idle()
{
    if (!ok() || destroyed_)
        return false;
    // Drains the queue before drawing, so a burst of events ends in a single picture.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(event);
    }
    // Tested again because handle may just have learnt that the window is gone.
    if (dirty_ && !destroyed_)
        redraw();
    return !closed_;
}

void X11Window::show()
{
    if (ok() && !destroyed_) {
        XMapRaised(display_, window_);
        // Requests wait in Xlib's buffer until something sends them, and the next idle may be some
        // way off.
        XFlush(display_);
    }
}

void X11Window::hide()
{
    if (ok() && !destroyed_) {
        XUnmapWindow(display_, window_);
        XFlush(display_);
    }
}

void X11Window::handle(XEvent& event)
{
    const Fit fit = fitWindow(width_, height_);
    switch (event.type) {
    case Expose:
        // count is the number of Expose events still to follow, so only the last of a series asks
        // for a redraw.
        if (event.xexpose.count == 0)
            dirty_ = true;
        break;
    case ConfigureNotify:
        // Moves also arrive here, so the surface is rebuilt only for a new size. It must match
        // width_ and height_, because redraw passes all three to Xlib together.
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
            width_ = event.xconfigure.width;
            height_ = event.xconfigure.height;
            cairo_surface_destroy(surface_);
            surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
            dirty_ = true;
        }
        break;
    case ButtonPress: {
        const double x = fit.toLogicalX(event.xbutton.x), y = fit.toLogicalY(event.xbutton.y);
        const bool fine = (event.xbutton.state & ShiftMask) != 0;
        bool changed = false;
        if (event.xbutton.button == Button1) {
            // A press at 10300 after one at 10000, within 4 pixels each way, is a double click;
            // one at 10400 is not.
            const bool twice = event.xbutton.time - lastPress_ < kDoubleClickMs
                && std::abs(event.xbutton.x - lastPressX_) <= kDoubleClickPixels
                && std::abs(event.xbutton.y - lastPressY_) <= kDoubleClickPixels;
            changed = twice ? model_.doubleClick(x, y) : model_.press(x, y);
            // A third press starts over.
            lastPress_ = twice ? 0 : event.xbutton.time;
            lastPressX_ = event.xbutton.x;
            lastPressY_ = event.xbutton.y;
            // A double click starts no drag, so motion is ignored until the next single press.
            pressed_ = !twice;
        } else if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
            changed = model_.wheel(x, y, event.xbutton.button == Button4 ? 1 : -1, fine);
        }
        if (changed)
            dirty_ = true;
        reportChanges();
        break;
    }
    case MotionNotify: {
        if (!pressed_)
            break;
        // Only the latest position of a burst matters.
        while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &event)) { }
        const bool fine = (event.xmotion.state & ShiftMask) != 0;
        if (model_.drag(fit.toLogicalX(event.xmotion.x), fit.toLogicalY(event.xmotion.y), fine))
            dirty_ = true;
        reportChanges();
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button == Button1) {
            model_.release();
            pressed_ = false;
        }
        break;
    case DestroyNotify:
        // The host destroyed its parent window, and ours with it.
        if (event.xdestroywindow.window == window_) {
            // destroyed_ stops further requests on the dead window, while closed_ makes idle
            // return false.
            destroyed_ = true;
            closed_ = true;
        }
        break;
    case ClientMessage:
        // The second test keeps a message carrying 0 from closing a window for which no atom was
        // made.
        if (static_cast<XAtom>(event.xclient.data.l[0]) == deleteWindow_ && deleteWindow_ != 0)
            closed_ = true;
        break;
    default:
        break;
    }
}

void X11Window::reportChanges()
{
    // takeChanges has emptied the model's list before the first callback, so a handler that calls
    // setValue does not disturb this loop.
    for (int parameter : model_.takeChanges()) {
        if (onChange_)
            onChange_(parameter, model_.value(parameter));
    }
}

void X11Window::redraw()
{
    dirty_ = false;
    // Drawn offscreen, then sent whole: the window never shows half a picture.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        return;
    cairo_t* cr = cairo_create(surface_);
    drawWindow(cr, model_, width_, height_);
    cairo_destroy(cr);
    // Finishes any pending drawing before the pixels are read directly from memory.
    cairo_surface_flush(surface_);
    const int screen = DefaultScreen(display_);
    // Wraps cairo's pixels without copying them. The row length is taken from cairo, which may pad
    // rows; at a width of 800 it is at least 3200 bytes.
    XImage* image = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
        reinterpret_cast<char*>(cairo_image_surface_get_data(surface_)), static_cast<unsigned>(width_),
        static_cast<unsigned>(height_), 32, cairo_image_surface_get_stride(surface_));
    if (image != nullptr) {
        XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(width_),
            static_cast<unsigned>(height_));
        image->data = nullptr; // cairo's, not Xlib's to free
        XDestroyImage(image);
    }
    XFlush(display_);
    ++redraws_;
}

} // namespace ui
