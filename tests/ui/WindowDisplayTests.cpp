// The plug-in window on a display (run by with-display.sh under a virtual
// X server of its own): the module as a host loads it, what it does without
// a display, opening and closing it many times, redrawing only on change,
// scaling and resizing.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

// Xlib's Atom is not the message runtime's (see ui/X11Window.cpp).
#define Atom XAtom
#include <X11/Xlib.h>
#undef Atom

#include "ui/X11Window.h"

namespace {

int openDescriptors()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

// A host of the window: its module, the features, the ports it was sent.
class UiHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through with-display.sh";
        module_ = dlopen(REELMIRAGE_UI_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(module_, "lv2ui_descriptor"));
        ASSERT_NE(entry, nullptr);
        descriptor_ = entry(0);
        ASSERT_NE(descriptor_, nullptr);
        EXPECT_EQ(entry(1), nullptr);
        EXPECT_STREQ(descriptor_->URI, "urn:wirekiln:Reelmirage:ui");
    }
    void TearDown() override
    {
        if (module_ != nullptr)
            dlclose(module_);
    }

    static void write(
        LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        UiHost* host = static_cast<UiHost*>(controller);
        float value = NAN;
        if (size == sizeof(float))
            std::memcpy(&value, buffer, sizeof value);
        host->writes_.push_back({ port, protocol, value });
    }
    static int resize(LV2UI_Feature_Handle handle, int width, int height)
    {
        static_cast<UiHost*>(handle)->size_ = { width, height };
        return 0;
    }
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        std::vector<std::string>& uris = static_cast<UiHost*>(handle)->uris_;
        for (size_t i = 0; i < uris.size(); ++i) {
            if (uris[i] == uri)
                return static_cast<LV2_URID>(i + 1);
        }
        uris.push_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }

    // Instantiates the window as a top-level window at a scale factor
    // (0: no options feature).
    LV2UI_Handle open(float scale)
    {
        scale_ = scale;
        options_[0] = { LV2_OPTIONS_INSTANCE, 0, map(this, LV2_UI__scaleFactor), sizeof(float),
            map(this, LV2_ATOM__Float), &scale_ };
        options_[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        std::vector<const LV2_Feature*> features = { &mapFeature_, &resizeFeature_ };
        if (scale > 0)
            features.push_back(&optionsFeature_);
        features.push_back(nullptr);
        LV2UI_Widget widget = nullptr;
        LV2UI_Handle handle = descriptor_->instantiate(
            descriptor_, "urn:wirekiln:Reelmirage", "/nowhere/", write, this, &widget, features.data());
        if (handle != nullptr) {
            EXPECT_NE(widget, nullptr);
        }
        return handle;
    }

    int idle(LV2UI_Handle handle)
    {
        auto idle
            = static_cast<const LV2UI_Idle_Interface*>(descriptor_->extension_data(LV2_UI__idleInterface));
        return idle->idle(handle);
    }

    struct Write {
        uint32_t port, protocol;
        float value;
    };
    struct Size {
        int width, height;
    };
    void* module_ = nullptr;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    std::vector<Write> writes_;
    Size size_ { 0, 0 };
    std::vector<std::string> uris_;
    float scale_ = 1.0f;
    LV2_URID_Map map_ { this, map };
    LV2UI_Resize resizer_ { this, resize };
    LV2_Options_Option options_[2] {};
    LV2_Feature mapFeature_ { LV2_URID__map, &map_ };
    LV2_Feature resizeFeature_ { LV2_UI__resize, &resizer_ };
    LV2_Feature optionsFeature_ { LV2_OPTIONS__options, options_ };
};

TEST_F(UiHost, OffersIdleAndShowAndNothingElse)
{
    EXPECT_NE(descriptor_->extension_data(LV2_UI__idleInterface), nullptr);
    auto show = static_cast<const LV2UI_Show_Interface*>(descriptor_->extension_data(LV2_UI__showInterface));
    ASSERT_NE(show, nullptr);
    EXPECT_EQ(descriptor_->extension_data(LV2_UI__resize), nullptr);
    EXPECT_EQ(descriptor_->extension_data("urn:nothing"), nullptr);

    LV2UI_Handle handle = open(1.0f);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(show->hide(handle), 0);
    EXPECT_EQ(show->show(handle), 0);
    EXPECT_EQ(idle(handle), 0);
    descriptor_->cleanup(handle);
}

TEST_F(UiHost, ScaleFactorSizesTheWindowAndTheHostIsAskedForIt)
{
    struct Case {
        float scale;
        int width, height;
    };
    const Case cases[] = { { 0.0f, 800, 500 }, { 1.0f, 800, 500 }, { 2.0f, 1600, 1000 }, { 1.5f, 1200, 750 },
        { 100.0f, 800, 500 } /* nonsense: ignored */ };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        size_ = { 0, 0 };
        LV2UI_Handle handle = open(c.scale);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(size_.width, c.width);
        EXPECT_EQ(size_.height, c.height);
        descriptor_->cleanup(handle);
    }
}

TEST_F(UiHost, RefusesAnotherPluginAndPortEventsItCannotRead)
{
    LV2UI_Widget widget = nullptr;
    const LV2_Feature* none[] = { nullptr };
    EXPECT_EQ(descriptor_->instantiate(descriptor_, "urn:other", "/", write, this, &widget, none), nullptr);

    LV2UI_Handle handle = open(1.0f);
    ASSERT_NE(handle, nullptr);
    const float value = 0.25f;
    const double wide = 0.25;
    // Audio ports, the event port, one past the last parameter, another
    // protocol, another size, no buffer: all ignored without harm.
    for (uint32_t port : { 0u, 4u, 12u, 1000u })
        descriptor_->port_event(handle, port, sizeof value, 0, &value);
    descriptor_->port_event(handle, 6, sizeof value, 1, &value);
    descriptor_->port_event(handle, 6, sizeof wide, 0, &wide);
    descriptor_->port_event(handle, 6, sizeof value, 0, nullptr);
    for (uint32_t port = 5; port <= 11; ++port)
        descriptor_->port_event(handle, port, sizeof value, 0, &value);
    EXPECT_EQ(idle(handle), 0);
    // Host values never go back to the host.
    EXPECT_TRUE(writes_.empty());
    descriptor_->cleanup(handle);
}

// Without an X server the window cannot open; the host gets null and
// shows its own controls.
TEST_F(UiHost, NoDisplayGivesNoWindowAndNoHarm)
{
    const std::string display = std::getenv("DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(open(1.0f), nullptr);
    setenv("DISPLAY", ":65000", 1); // a display nobody serves
    EXPECT_EQ(open(1.0f), nullptr);
    setenv("DISPLAY", display.c_str(), 1);
    LV2UI_Handle handle = open(1.0f);
    EXPECT_NE(handle, nullptr);
    if (handle != nullptr)
        descriptor_->cleanup(handle);
}

// A hundred windows opened, drawn, closed: no file descriptor (the X
// connection) stays open and the heap does not grow with them.
TEST_F(UiHost, OpeningAndClosingAHundredTimesLeaksNothing)
{
    auto cycle = [this] {
        LV2UI_Handle handle = open(1.0f);
        ASSERT_NE(handle, nullptr);
        const float mode = 9.0f;
        descriptor_->port_event(handle, 9, sizeof mode, 0, &mode);
        idle(handle);
        descriptor_->cleanup(handle);
    };
    // Warm up the font and surface caches of cairo and fontconfig.
    for (int i = 0; i < 10; ++i)
        cycle();
    const int descriptors = openDescriptors();
    const size_t heap = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i)
        cycle();
    EXPECT_EQ(openDescriptors(), descriptors);
    // A leak of even the smallest heap block (32 bytes) per window shows
    // as 3200 bytes; the caches' noise is a few hundred.
    const long grown = static_cast<long>(mallinfo2().uordblks) - static_cast<long>(heap);
    EXPECT_LT(grown, 100 * 16) << grown << " bytes more after 100 windows";
}

// The window itself: drawn once when it opens, then only when a value
// changes or the window is exposed or resized.
TEST(X11Window, RedrawsOnlyOnChange)
{
    std::vector<int> reported;
    ui::X11Window window(0, 1.0, [&](int parameter, float) { reported.push_back(parameter); });
    ASSERT_TRUE(window.ok());
    // Until the server has mapped and exposed the window, idle may draw
    // more than once; then it settles.
    for (int i = 0; i < 20; ++i) {
        window.idle();
        usleep(10000);
    }
    const long settled = window.redraws();
    EXPECT_GE(settled, 1);
    for (int i = 0; i < 50; ++i)
        window.idle();
    EXPECT_EQ(window.redraws(), settled);
    window.setValue(kParamEcho, 0.5f); // the value it has
    window.idle();
    EXPECT_EQ(window.redraws(), settled);
    window.setValue(kParamEcho, 0.25f);
    window.setValue(kParamFeedback, 0.75f);
    window.idle();
    EXPECT_EQ(window.redraws(), settled + 1);
    window.idle();
    EXPECT_EQ(window.redraws(), settled + 1);
    EXPECT_TRUE(reported.empty());
}

TEST(X11Window, FollowsAResizeByTheHost)
{
    ui::X11Window window(0, 1.0, nullptr);
    ASSERT_TRUE(window.ok());
    EXPECT_EQ(window.width(), 800);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XResizeWindow(display, window.window(), 1000, 400);
    XSync(display, False);
    for (int i = 0; i < 50 && window.width() != 1000; ++i) {
        window.idle();
        usleep(10000);
    }
    EXPECT_EQ(window.width(), 1000);
    EXPECT_EQ(window.height(), 400);
    XCloseDisplay(display);
}

} // namespace
