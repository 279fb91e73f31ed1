/*
 * Loads an LV2 module with dlopen, takes the descriptor at index 0 and drives the plug-in through
 * it. Lv2Host owns the module and the URID map. Lv2Instance instantiates through the host,
 * connects its own buffers and control values, and runs blocks on them. The host must outlive its
 * instances, since they run and clean up through its descriptor. run() needs a live handle, so
 * check ok() first.
 */
#include "hostkit/Lv2Host.h"

#include <cstring>

#include <dlfcn.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include "hostkit/Options.h"

Lv2Host::Lv2Host(const char* modulePath)
{
    // RTLD_NOW resolves function symbols at load, so a missing one fails here with a dlerror text
    // rather than at its first call.
    module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return;
    }
    using DescriptorFn = const LV2_Descriptor* (*)(uint32_t);
    auto entry = reinterpret_cast<DescriptorFn>(dlsym(module, "lv2_descriptor"));
    if (entry == nullptr) {
        error = "no lv2_descriptor";
        return;
    }
    lv2Descriptor = entry(0);
}

Lv2Host::~Lv2Host()
{
    if (module != nullptr)
        dlclose(module);
}

LV2_Handle Lv2Host::instantiate(double sampleRate, int32_t blockLength)
{
    if (lv2Descriptor == nullptr)
        return nullptr;
    // The options and feature structs are locals that end with this call, while the map and unmap
    // data come from the uridMap member, which lasts as long as the host.
    hostkit::OptionList options(uridMap);
    options.addInstanceOptions(blockLength, sampleRate);
    const LV2_Feature mapFeature = { LV2_URID__map, uridMap.mapFeatureData() };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, uridMap.unmapFeatureData() };
    const LV2_Feature optionsFeature
        = { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options.data()) };
    const LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };
    return lv2Descriptor->instantiate(lv2Descriptor, sampleRate, "/tmp", features);
}

const LV2_Options_Interface* Lv2Host::optionsInterface() const
{
    if (lv2Descriptor == nullptr || lv2Descriptor->extension_data == nullptr)
        return nullptr;
    return static_cast<const LV2_Options_Interface*>(lv2Descriptor->extension_data(LV2_OPTIONS__interface));
}

uint32_t Lv2Host::setSampleRate(LV2_Handle instance, float rate)
{
    const LV2_Options_Interface* iface = optionsInterface();
    if (iface == nullptr)
        return LV2_OPTIONS_ERR_UNKNOWN;
    hostkit::OptionList options(uridMap);
    options.addFloat(LV2_PARAMETERS__sampleRate, rate);
    return iface->set(instance, options.data());
}

Lv2Instance::Lv2Instance(Lv2Host& h, double sampleRate, uint32_t maxBlock)
    : host(h)
    , inL(maxBlock, 0.0f)
    , inR(maxBlock, 0.0f)
    , outL(maxBlock, 0.0f)
    , outR(maxBlock, 0.0f)
{
    const auto defaults = hostkit::defaultControls();
    // The ports are connected to &controls[i] below, so the vector gets its full size here and
    // must not be resized while the instance lives.
    controls.assign(defaults.begin(), defaults.end());
    sequenceType = host.map(LV2_ATOM__Sequence);
    handle = host.instantiate(sampleRate, static_cast<int32_t>(maxBlock));
    if (handle == nullptr)
        return;
    const LV2_Descriptor* d = host.descriptor();
    d->connect_port(handle, hostkit::kAudioInLeft, inL.data());
    d->connect_port(handle, hostkit::kAudioInRight, inR.data());
    d->connect_port(handle, hostkit::kAudioOutLeft, outL.data());
    d->connect_port(handle, hostkit::kAudioOutRight, outR.data());
    std::memset(eventBuffer, 0, sizeof eventBuffer);
    d->connect_port(handle, hostkit::kEventsIn, eventBuffer);
    // Control ports follow the four audio ports and the event input, so parameter 2 is connected
    // to port 5 + 2 = 7.
    for (uint32_t i = 0; i < hostkit::kControlPortCount; ++i)
        d->connect_port(handle, hostkit::controlPort(static_cast<int>(i)), &controls[i]);
}

Lv2Instance::~Lv2Instance()
{
    if (handle != nullptr)
        host.descriptor()->cleanup(handle);
}

void Lv2Instance::run(uint32_t frames)
{
    // An empty sequence: the body header only.
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(eventBuffer);
    seq->atom.type = sequenceType;
    // The atom size leaves out the atom's own 8-byte header and counts the 8-byte body (unit and
    // pad), so a size of 8 means no events.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    host.descriptor()->run(handle, frames);
}
