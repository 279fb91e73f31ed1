// The host side of the fuzz targets that drive the echo through its LV2
// descriptor: the host kit's URID map, the feature list, an instance with
// every port connected, and an event port a target fills itself.
//
// The targets link the plug-in in (the same sources as the shipping module),
// so that its code is instrumented for the fuzzer's coverage.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include "FuzzInput.h"
#include "hostkit/Ports.h"
#include "hostkit/UridMap.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace fuzzecho {

constexpr uint32_t kMaxBlock = 4096;
constexpr uint32_t kControlCount = hostkit::kControlPortCount;

// URIs are mapped once and kept for the life of the process.
inline hostkit::UridMap& uridMap()
{
    static hostkit::UridMap map;
    return map;
}

// Any URID handed out so far, chosen by n.
inline LV2_URID anyMapped(uint32_t n)
{
    const size_t mapped = uridMap().size();
    return mapped == 0 ? 1 : static_cast<LV2_URID>(n % mapped + 1);
}

inline LV2_URID urid(const char* uri)
{
    return uridMap().map(uri);
}

// A well-formed options array of up to kMaxOptions entries plus the
// terminator; values point into the array's own storage.
struct OptionList {
    static constexpr int kMaxOptions = 8;
    LV2_Options_Option options[kMaxOptions + 1] = {};
    alignas(8) uint8_t values[kMaxOptions][16] = {};
    int count = 0;

    void add(LV2_URID key, LV2_URID type, const void* value, uint32_t size)
    {
        if (count == kMaxOptions)
            return;
        std::memcpy(values[count], value, size < 16 ? size : 16);
        options[count] = { LV2_OPTIONS_INSTANCE, 0, key, size, type, values[count] };
        ++count;
        options[count] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
    }
    void addInt(const char* key, int32_t v) { add(urid(key), urid(LV2_ATOM__Int), &v, sizeof v); }
    void addFloat(const char* key, float v) { add(urid(key), urid(LV2_ATOM__Float), &v, sizeof v); }
    void clearValue(int i) { options[i].value = nullptr; }
};

// An instance and its buffers; every port is connected at creation.
class Instance {
public:
    Instance(double rate, const LV2_Feature* const* features)
    {
        descriptor = lv2_descriptor(0);
        handle = descriptor->instantiate(descriptor, rate, "/tmp", features);
        if (handle == nullptr)
            return;
        descriptor->connect_port(handle, hostkit::kAudioInLeft, inL);
        descriptor->connect_port(handle, hostkit::kAudioInRight, inR);
        descriptor->connect_port(handle, hostkit::kAudioOutLeft, outL);
        descriptor->connect_port(handle, hostkit::kAudioOutRight, outR);
        descriptor->connect_port(handle, hostkit::kEventsIn, events);
        for (uint32_t i = 0; i < kControlCount; ++i) {
            controls[i] = kPatchParameters[i].defaultValue;
            descriptor->connect_port(handle, hostkit::controlPort(static_cast<int>(i)), &controls[i]);
        }
        clearEvents();
    }
    // With the options given and the URID map.
    Instance(double rate, const LV2_Options_Option* options)
        : Instance(rate, standardFeatures(options).list)
    {
    }
    ~Instance()
    {
        if (handle != nullptr)
            descriptor->cleanup(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool ok() const { return handle != nullptr; }

    // An empty event sequence.
    void clearEvents()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(events);
        seq->atom.type = urid(LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    // Both inputs: a sine of amplitude amp (finite).
    void sineInput(uint32_t n, float amp, uint64_t phase)
    {
        for (uint32_t i = 0; i < n; ++i)
            inL[i] = inR[i] = amp * std::sin(0.031 * static_cast<double>(phase + i));
    }

    void run(uint32_t n) { descriptor->run(handle, n); }

    uint32_t setOptions(const LV2_Options_Option* options)
    {
        auto* iface
            = static_cast<const LV2_Options_Interface*>(descriptor->extension_data(LV2_OPTIONS__interface));
        return iface->set(handle, options);
    }

    bool outputsFinite(uint32_t n) const
    {
        for (uint32_t i = 0; i < n; ++i)
            if (!std::isfinite(outL[i]) || !std::isfinite(outR[i]))
                return false;
        return true;
    }

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    float inL[kMaxBlock] = {}, inR[kMaxBlock] = {}, outL[kMaxBlock] = {}, outR[kMaxBlock] = {};
    float controls[kControlCount] = {};
    static constexpr uint32_t kEventBytes = 1 << 16;
    alignas(8) uint8_t events[kEventBytes] = {};

private:
    struct Features {
        LV2_Feature options, map;
        const LV2_Feature* list[3];
    };
    static Features standardFeatures(const LV2_Options_Option* options)
    {
        Features f;
        f.options = { LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options) };
        f.map = { LV2_URID__map, uridMap().mapFeatureData() };
        f.list[0] = &f.options;
        f.list[1] = &f.map;
        f.list[2] = nullptr;
        return f;
    }
};

} // namespace fuzzecho
