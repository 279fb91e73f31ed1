// The host kit's dlopen host, for tests, tools and benchmarks that drive a
// module through its descriptor: loads the module, offers the URID map and
// unmap, the options and bounded-block-length features, and instantiates
// the way a host does.
//
// Not real-time: mapping allocates.  The plug-in maps its URIs at
// instantiation, so run() never reaches this map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "hostkit/Ports.h"
#include "hostkit/UridMap.h"

class Lv2Host {
public:
    explicit Lv2Host(const char* modulePath);
    ~Lv2Host();

    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // The descriptor at index 0, or null when the module did not load.
    const LV2_Descriptor* descriptor() const { return lv2Descriptor; }
    const std::string& loadError() const { return error; }

    LV2_URID map(const char* uri) { return uridMap.map(uri); }
    const char* unmap(LV2_URID urid) const { return uridMap.unmap(urid); }
    hostkit::UridMap& urids() { return uridMap; }

    // Instantiates with options {nominal and max block length (Int),
    // sample rate (Float)} and the URID map.
    LV2_Handle instantiate(double sampleRate, int32_t blockLength);

    // Options set on an instance: a new sample rate (Float).
    uint32_t setSampleRate(LV2_Handle instance, float rate);

    const LV2_Options_Interface* optionsInterface() const;

private:
    void* module = nullptr;
    const LV2_Descriptor* lv2Descriptor = nullptr;
    std::string error;
    hostkit::UridMap uridMap;
};

// A plug-in instance with its buffers connected: the echo's port table
// (hostkit/Ports.h), the event input an empty sequence unless events are
// added, and the control ports at the parameter defaults.
struct Lv2Instance {
    Lv2Instance(Lv2Host& host, double sampleRate, uint32_t maxBlock);
    ~Lv2Instance();

    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool ok() const { return handle != nullptr; }
    void run(uint32_t frames); // runs with the current buffers and an empty event sequence

    Lv2Host& host;
    LV2_Handle handle = nullptr;
    LV2_URID sequenceType = 0;
    std::vector<float> inL, inR, outL, outR;
    std::vector<float> controls; // by parameter index
    alignas(8) uint8_t eventBuffer[4096];
};
