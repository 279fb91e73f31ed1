// A minimal LV2 host for tests and benchmarks: loads a module with dlopen,
// maps URIDs, offers the options and URID-map features, and instantiates
// through the descriptor the way a host does.
//
// Not real-time: mapping allocates.  The plug-in maps its URIs at
// instantiation, so run() never reaches this map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

class Lv2Host {
public:
    explicit Lv2Host(const char* modulePath);
    ~Lv2Host();

    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // The descriptor at index 0, or null when the module did not load.
    const LV2_Descriptor* descriptor() const { return lv2Descriptor; }
    const std::string& loadError() const { return error; }

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    // Instantiates with options {nominal and max block length (Int),
    // sample rate (Float)} and the URID map.
    LV2_Handle instantiate(double sampleRate, int32_t blockLength);

    // Options set on an instance: a new sample rate (Float).
    uint32_t setSampleRate(LV2_Handle instance, float rate);

    const LV2_Options_Interface* optionsInterface() const;

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    void* module = nullptr;
    const LV2_Descriptor* lv2Descriptor = nullptr;
    std::string error;
    std::vector<std::string> uris; // URID n is uris[n - 1]
    LV2_URID_Map uridMap;
    LV2_URID_Unmap uridUnmap;
    int32_t blockLengthValue = 0;
    float sampleRateValue = 0.0f;
};

// A plug-in instance with its buffers connected: ports 0/1 audio in, 2/3
// audio out, 4 the event input (an empty sequence unless events are
// added), 5.. the control ports.
struct Lv2Instance {
    Lv2Instance(Lv2Host& host, double sampleRate, uint32_t maxBlock, uint32_t controlPorts);
    ~Lv2Instance();

    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    bool ok() const { return handle != nullptr; }
    void run(uint32_t frames); // runs with the current buffers and an empty event sequence

    Lv2Host& host;
    LV2_Handle handle = nullptr;
    LV2_URID sequenceType = 0;
    std::vector<float> inL, inR, outL, outR;
    std::vector<float> controls;
    alignas(8) uint8_t eventBuffer[4096];
};
