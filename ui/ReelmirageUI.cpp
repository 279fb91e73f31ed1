// The LV2 UI module ReelmirageUI.so: the plug-in window as a host sees it,
// in the order the host calls it: identity, instantiate, port events, idle
// and show, clean-up, extension data, the descriptor.  It talks to the
// plug-in only through its seven control ports.  [ui-thread] throughout.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include "ui/UiIdentity.h"
#include "ui/X11Window.h"

namespace {

// The window's callback holds a pointer to this object and reads write and controller through it,
// so an Instance must stay at its address while the window lives. window is declared last and so
// is destroyed first, while the other two members still exist.
struct Instance {
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    std::unique_ptr<ui::X11Window> window;
};

// ui:scaleFactor from the host's options, 1 when it gives none.
double scaleFactorOf(const LV2_Feature* const* features)
{
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    // Both features are collected before either is used, because the host may list them in any
    // order. Option keys are numbers that only the host's map can give, so options without a map
    // are of no use.
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    if (map == nullptr || options == nullptr)
        return 1.0;
    const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID atomFloat = map->map(map->handle, LV2_ATOM__Float);
    // An entry with key 0 ends the array. Type and size must both match before the value is read
    // as a float.
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->key == scaleFactor && o->type == atomFloat && o->size == sizeof(float) && o->value != nullptr)
            return *static_cast<const float*>(o->value);
    }
    return 1.0;
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*,
    LV2UI_Write_Function writeFunction, LV2UI_Controller controller, LV2UI_Widget* widget,
    const LV2_Feature* const* features)
{
    // Returning null refuses the window: for another plug-in's URI, or when there is no function
    // to send control changes with.
    if (pluginUri == nullptr || std::strcmp(pluginUri, ui::kPluginUri) != 0 || writeFunction == nullptr)
        return nullptr;
    // The parent window's id is carried in the data pointer itself, not in memory it points to. It
    // stays 0 when the host gives no parent.
    ui::XWindowId parent = 0;
    const LV2UI_Resize* resize = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, LV2_UI__parent) == 0)
            parent = static_cast<ui::XWindowId>(reinterpret_cast<uintptr_t>(features[i]->data));
        else if (std::strcmp(features[i]->URI, LV2_UI__resize) == 0)
            resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    }
    // The Instance is created with no window first, because the callback passed to the window
    // needs the Instance's address.
    Instance* instance = new (std::nothrow) Instance { writeFunction, controller, nullptr };
    if (instance == nullptr)
        return nullptr;
    instance->window.reset(new (std::nothrow)
            ui::X11Window(parent, scaleFactorOf(features), [instance](int parameter, float value) {
                // Format 0 means a plain float for a control port. Parameter 2 goes to port
                // kFirstParameterPort + 2, and portEvent subtracts the same offset on the way
                // back.
                instance->write(instance->controller,
                    static_cast<uint32_t>(ui::kFirstParameterPort + parameter), sizeof(float), 0, &value);
            }));
    // No display (or no memory): the host falls back to its own controls.
    if (!instance->window || !instance->window->ok()) {
        // Deleting the Instance also destroys a window that was created but is not ok.
        delete instance;
        return nullptr;
    }
    // The host learns the size from the finished window, so this has to come after the ok() check.
    if (resize != nullptr)
        resize->ui_resize(resize->handle, instance->window->width(), instance->window->height());
    *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(instance->window->window()));
    return instance;
}

// Takes only a plain float for one of the parameter ports and ignores other events. port is
// unsigned, so it must be known to be at least first before first is subtracted.
void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    Instance* instance = static_cast<Instance*>(handle);
    const uint32_t first = ui::kFirstParameterPort;
    if (format != 0 || size != sizeof(float) || buffer == nullptr || port < first
        || port >= first + kParameterCount)
        return;
    float value;
    // Copying the bytes makes no assumption about how the host aligned the buffer.
    std::memcpy(&value, buffer, sizeof value);
    instance->window->setValue(static_cast<int>(port - first), value);
}

int idle(LV2UI_Handle handle)
{
    // LV2 reads a non-zero result as "the window has been closed", so the window's true becomes 0.
    return static_cast<Instance*>(handle)->window->idle() ? 0 : 1;
}

int show(LV2UI_Handle handle)
{
    static_cast<Instance*>(handle)->window->show();
    return 0;
}

int hide(LV2UI_Handle handle)
{
    static_cast<Instance*>(handle)->window->hide();
    return 0;
}

void cleanup(LV2UI_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

const void* extensionData(const char* uri)
{
    // The host keeps using the returned pointers after this call, so the two tables are static.
    static const LV2UI_Idle_Interface kIdle = { idle };
    static const LV2UI_Show_Interface kShow = { show, hide };
    if (uri != nullptr && std::strcmp(uri, LV2_UI__idleInterface) == 0)
        return &kIdle;
    if (uri != nullptr && std::strcmp(uri, LV2_UI__showInterface) == 0)
        return &kShow;
    return nullptr;
}

const LV2UI_Descriptor kDescriptor = { ui::kUiUri, instantiate, cleanup, portEvent, extensionData };

} // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    // Hosts count the index up from 0 until they get null, so index 1 ends the list after this one
    // window.
    return index == 0 ? &kDescriptor : nullptr;
}
