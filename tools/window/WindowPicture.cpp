// reelmirage-window: the plug-in window as a PNG picture, drawn offscreen
// with the window's own drawing code.
//
//   reelmirage-window OUT.png [--size WxH] [--set SYMBOL=VALUE]...
//       the window at the parameters' defaults, changed by each --set, at
//       800x500 pixels unless --size says otherwise; writes OUT.png only
//   reelmirage-window --help | --version
//
// Exit status: 0 done, 2 bad arguments or a file that cannot be written.

#include <cairo.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "tools/ReelmirageVersion.h"
#include "ui/WindowDrawing.h"
#include "ui/WindowModel.h"

namespace {

constexpr const char* kUsage = "usage: reelmirage-window OUT.png [--size WxH] [--set SYMBOL=VALUE]...\n";

int fail(const std::string& message)
{
    // The returned 2 is the exit status, so main can end with return fail(...) in one statement.
    std::fprintf(stderr, "reelmirage-window: error: %s\n", message.c_str());
    return 2;
}

// Compares the symbol with each table entry in turn, by exact match. An unknown symbol gives -1,
// which main treats the same as a --set value with no equals sign.
int parameterIndex(const std::string& symbol)
{
    for (int i = 0; i < kParameterCount; ++i) {
        if (symbol == kPatchParameters[i].symbol)
            return i;
    }
    return -1;
}

// strtod leaves end at the first character it did not use. An empty text leaves end at the start
// and fails, and "0.5x" fails because end stops at the x.
bool parseNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version count only as the sole argument. With anything after them they reach the
    // test for an output file below and fail there.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s", kUsage);
        std::printf("Draws the Reelmirage plug-in window, as a host would show it, into a PNG file.\n"
                    "SYMBOL is a parameter's symbol (dry, echo, fdbck_mode, feedback, tapehead_mode,\n"
                    "varispeed, varispeed_enable).\n");
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("reelmirage-window %s\n", REELMIRAGE_VERSION);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-')
        return fail(std::string("no output file (") + kUsage + ")");
    const std::string out = argv[1];
    int width = static_cast<int>(ui::kWindowWidth), height = static_cast<int>(ui::kWindowHeight);
    ui::WindowModel model;
    // Options come in pairs. The body steps i on to the value and the loop steps it to the next
    // option, so a last option with no value fails before its name is looked at.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return fail(option + " needs a value");
        const std::string value = argv[++i];
        if (option == "--size") {
            if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2 || width < 16 || height < 16
                || width > 8000 || height > 8000)
                return fail("--size takes WxH, 16 ... 8000 pixels each, not " + value);
        } else if (option == "--set") {
            const size_t equals = value.find('=');
            // For "echo=0.5" equals is 4 and the symbol is "echo". Without an equals sign
            // parameter is -1, and the test below then stops before it uses equals as an offset.
            const int parameter = equals == std::string::npos ? -1 : parameterIndex(value.substr(0, equals));
            double number = 0.0;
            if (parameter < 0 || !parseNumber(value.c_str() + equals + 1, &number))
                return fail("--set takes SYMBOL=VALUE with a parameter's symbol, not " + value);
            const PatchParameter& p = kPatchParameters[parameter];
            // The range is checked on the double as typed, before it is narrowed to float for the
            // model.
            if (number < p.minimum || number > p.maximum)
                return fail(value + " is outside " + p.symbol + "'s range");
            model.setValue(parameter, static_cast<float>(number));
        } else {
            return fail("unknown option " + option);
        }
    }
    // A regular file may be overwritten, but a directory or device is refused. If stat fails the
    // run goes on, and a path that cannot be written is reported by the PNG step.
    struct stat info;
    if (stat(out.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return fail(out + " exists and is not a file");

    // Cairo returns an error surface rather than null when it cannot create one, and drawing on
    // that does nothing. The status from writing the PNG therefore covers failures here too.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    ui::drawWindow(cr, model, width, height);
    cairo_destroy(cr);
    const cairo_status_t status = cairo_surface_write_to_png(surface, out.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return fail("cannot write " + out + ": " + cairo_status_to_string(status));
    return 0;
}
