/*
 * Loads an LV2 module, lends it a URID map and options, and runs instances on fixed buffers.
 * Lv2Host keeps the URI table and the option values that the plug-in reaches through pointers, so
 * the host object has to stay alive while the plug-in is in use. Lv2Instance goes through the
 * host's descriptor to connect ports, run and clean up, and has to be destroyed first because the
 * host's destructor closes the module. A failed load or instantiation shows up as a null
 * descriptor or handle, not as an exception.
 */
#include "Lv2Host.h"

#include <cstring>

#include <dlfcn.h>

Lv2Host::Lv2Host(const char* modulePath)
{
    // The handle in both structs is this object, which is how the static callbacks get back to the
    // URI table.
    uridMap = { this, mapUri };
    uridUnmap = { this, unmapUri };
    // RTLD_NOW binds the module's functions here, so an unresolved one becomes a load error
    // instead of ending a later call.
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

LV2_URID Lv2Host::map(const char* uri)
{
    // A URID is the index plus one, which keeps 0 free, as LV2 reserves it. The first URI gets 1,
    // and mapping it again finds it at index 0 and returns 1 again.
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return static_cast<LV2_URID>(i + 1);
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

const char* Lv2Host::unmap(LV2_URID urid) const
{
    // Testing for 0 first keeps urid - 1 from wrapping.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

LV2_URID Lv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Host*>(handle)->map(uri);
}

const char* Lv2Host::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<Lv2Host*>(handle)->unmap(urid);
}

LV2_Handle Lv2Host::instantiate(double sampleRate, int32_t blockLength)
{
    if (lv2Descriptor == nullptr)
        return nullptr;
    // The options carry pointers, not values, so the values sit in members that outlive this call.
    // A later instantiate overwrites both, and setSampleRate the rate.
    blockLengthValue = blockLength;
    sampleRateValue = static_cast<float>(sampleRate);
    const LV2_URID intType = map(LV2_ATOM__Int);
    const LV2_URID floatType = map(LV2_ATOM__Float);
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
            &blockLengthValue },
        { LV2_OPTIONS_INSTANCE, 0, map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
            &blockLengthValue },
        { LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType,
            &sampleRateValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature = { LV2_URID__map, &uridMap };
    const LV2_Feature unmapFeature = { LV2_URID__unmap, &uridUnmap };
    const LV2_Feature optionsFeature = { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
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
    sampleRateValue = rate;
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, map(LV2_PARAMETERS__sampleRate), sizeof(float), map(LV2_ATOM__Float),
            &sampleRateValue },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    return iface->set(instance, options);
}

Lv2Instance::Lv2Instance(Lv2Host& h, double sampleRate, uint32_t maxBlock, uint32_t controlPorts)
    : host(h)
    , inL(maxBlock, 0.0f)
    , inR(maxBlock, 0.0f)
    , outL(maxBlock, 0.0f)
    , outR(maxBlock, 0.0f)
    , controls(controlPorts, 0.0f)
{
    sequenceType = host.map(LV2_ATOM__Sequence);
    handle = host.instantiate(sampleRate, static_cast<int32_t>(maxBlock));
    if (handle == nullptr)
        return;
    const LV2_Descriptor* d = host.descriptor();
    // The plug-in keeps these addresses, so the vectors must not be resized afterwards; changing
    // their contents is fine.
    d->connect_port(handle, 0, inL.data());
    d->connect_port(handle, 1, inR.data());
    d->connect_port(handle, 2, outL.data());
    d->connect_port(handle, 3, outR.data());
    std::memset(eventBuffer, 0, sizeof eventBuffer);
    d->connect_port(handle, 4, eventBuffer);
    for (uint32_t i = 0; i < controlPorts; ++i)
        d->connect_port(handle, 5 + i, &controls[i]);
}

Lv2Instance::~Lv2Instance()
{
    if (handle != nullptr)
        host.descriptor()->cleanup(handle);
}

// Needs ok() to be true and frames no larger than maxBlock, the length of each audio buffer.
void Lv2Instance::run(uint32_t frames)
{
    // An empty sequence: the body header only.
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(eventBuffer);
    seq->atom.type = sequenceType;
    // An atom's size leaves out its own header, so a sequence without events counts just the 8
    // bytes of unit and pad.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->body.unit = 0;
    seq->body.pad = 0;
    host.descriptor()->run(handle, frames);
}
