// The plug-in window's costs: the CPU time of one full redraw (offscreen,
// the drawing code the window uses) at two sizes and two settings, and the
// CPU an open window takes while nothing changes, called by its host 30
// times a second.  Prints figures, never judges them.
//
//   reelmirage_window_bench [idle seconds, default 5]
//
// The idle figure needs an X display (DISPLAY); without one it is skipped.

#include <algorithm>
#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ui/WindowDrawing.h"
#include "ui/WindowModel.h"
#include "ui/X11Window.h"

namespace {

double cpuNs(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// "cpu family F, model M (name)" and the flags, from /proc/cpuinfo.
struct Cpu {
    std::string identity;
    std::string flags;
};

Cpu cpu()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line, family = "?", model = "?", name = "?", flags = "?";
    auto value = [](const std::string& l) {
        const size_t colon = l.find(':');
        return colon == std::string::npos ? std::string() : l.substr(std::min(colon + 2, l.size()));
    };
    // The first processor's block ends at the first empty line.
    while (std::getline(in, line) && !line.empty()) {
        if (line.compare(0, 10, "cpu family") == 0)
            family = value(line);
        else if (line.compare(0, 6, "model\t") == 0)
            model = value(line);
        else if (line.compare(0, 10, "model name") == 0)
            name = value(line);
        else if (line.compare(0, 5, "flags") == 0 || line.compare(0, 8, "Features") == 0)
            flags = value(line);
    }
    return { "cpu family " + family + ", model " + model + " (" + name + ")", flags };
}

void redrawFigures(const Cpu& cpu)
{
    constexpr int kRepetitions = 7, kRedraws = 40;
    struct Setting {
        const char* name;
        float mode, feedbackMode, feedback;
    };
    const Setting settings[] = { { "defaults (mode 1)", 1, 0, 0.5f },
        { "mode 9, driven, feedback 0.9 (densest map)", 9, 2, 0.9f } };
    for (double scale : { 1.0, 2.0 }) {
        const int width = static_cast<int>(ui::kWindowWidth * scale);
        const int height = static_cast<int>(ui::kWindowHeight * scale);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        for (const Setting& setting : settings) {
            ui::WindowModel model;
            model.setValue(kParamTapeheadMode, setting.mode);
            model.setValue(kParamFeedbackMode, setting.feedbackMode);
            model.setValue(kParamFeedback, setting.feedback);
            std::vector<double> perRedraw;
            for (int r = 0; r < kRepetitions + 1; ++r) {
                const double start = cpuNs(CLOCK_THREAD_CPUTIME_ID);
                for (int i = 0; i < kRedraws; ++i) {
                    cairo_t* cr = cairo_create(surface);
                    ui::drawWindow(cr, model, width, height);
                    cairo_destroy(cr);
                    cairo_surface_flush(surface);
                }
                if (r > 0) // the first warms the font caches
                    perRedraw.push_back((cpuNs(CLOCK_THREAD_CPUTIME_ID) - start) / kRedraws);
            }
            std::sort(perRedraw.begin(), perRedraw.end());
            std::printf("full redraw %dx%d, %s: min %.0f / median %.0f / max %.0f us CPU  [%s]\n", width,
                height, setting.name, perRedraw.front() / 1e3, perRedraw[perRedraw.size() / 2] / 1e3,
                perRedraw.back() / 1e3, cpu.identity.c_str());
        }
        cairo_surface_destroy(surface);
    }
    std::printf(
        "  (%d repetitions of %d redraws each; CPU flags: %s)\n", kRepetitions, kRedraws, cpu.flags.c_str());
}

void idleFigures(const Cpu& cpu, double seconds)
{
    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("idle window: skipped, no DISPLAY (run with an X display, e.g. Xvfb)\n");
        return;
    }
    ui::X11Window window(0, 1.0, nullptr);
    if (!window.ok()) {
        std::printf("idle window: skipped, the window did not open on %s\n", std::getenv("DISPLAY"));
        return;
    }
    // Let the window map, be exposed and draw its first picture.
    for (int i = 0; i < 30; ++i) {
        window.idle();
        usleep(10000);
    }
    const long redrawsBefore = window.redraws();
    const int calls = static_cast<int>(seconds * 30);
    const double cpuStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const double wallStart = cpuNs(CLOCK_MONOTONIC);
    for (int i = 0; i < calls; ++i) {
        window.idle();
        usleep(33333);
    }
    const double cpuUsed = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    const double wall = cpuNs(CLOCK_MONOTONIC) - wallStart;
    std::printf("idle window, %d idle calls at 30 Hz over %.1f s: %.4f %% of one core, %.1f us CPU per call, "
                "%ld redraws  [%s]\n",
        calls, wall / 1e9, 100.0 * cpuUsed / wall, cpuUsed / calls / 1e3, window.redraws() - redrawsBefore,
        cpu.identity.c_str());
    std::printf("  (CPU flags: %s)\n", cpu.flags.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (!(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "reelmirage_window_bench: error: idle seconds must lie in 0 ... 600\n");
        return 2;
    }
    const Cpu info = cpu();
    redrawFigures(info);
    idleFigures(info, seconds);
    return 0;
}
