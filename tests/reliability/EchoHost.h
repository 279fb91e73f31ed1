// Host-side helpers for the reliability tests that load the shipping module:
// an instance with the echo's seven control ports, blocks with transport
// events forged into its event port, and a capture of the diagnostics.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>
#include <unistd.h>

#include "hostkit/Lv2Host.h"

namespace echohost {

constexpr uint32_t kControlCount = hostkit::kControlPortCount;

// Forges time:Position events for one block into an instance's event port.
class TransportWriter {
public:
    TransportWriter(Lv2Host& host, uint8_t* buffer, uint32_t capacity)
        : host(host)
    {
        map = { this, &TransportWriter::mapUri };
        lv2_atom_forge_init(&forge, &map);
        lv2_atom_forge_set_buffer(&forge, buffer, capacity);
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    }
    ~TransportWriter() { lv2_atom_forge_pop(&forge, &sequence); }

    LV2_URID urid(const char* uri) { return host.map(uri); }

    // One position object; body writes its properties with key() and the forge.
    void position(const std::function<void(TransportWriter&)>& body)
    {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, urid(LV2_TIME__Position));
        body(*this);
        lv2_atom_forge_pop(&forge, &object);
    }
    void key(const char* uri) { lv2_atom_forge_key(&forge, urid(uri)); }

    // A playing 4/4 transport at the given tempo and speed.
    void playing(float beatsPerMinute, double speed = 1.0)
    {
        position([&](TransportWriter& w) {
            w.key(LV2_TIME__speed);
            lv2_atom_forge_double(&w.forge, speed);
            w.key(LV2_TIME__beatsPerMinute);
            lv2_atom_forge_float(&w.forge, beatsPerMinute);
            w.key(LV2_TIME__beatsPerBar);
            lv2_atom_forge_float(&w.forge, 4.0f);
            w.key(LV2_TIME__beatUnit);
            lv2_atom_forge_int(&w.forge, 4);
            w.key(LV2_TIME__bar);
            lv2_atom_forge_long(&w.forge, 0);
            w.key(LV2_TIME__barBeat);
            lv2_atom_forge_float(&w.forge, 0.0f);
            w.key(LV2_TIME__frame);
            lv2_atom_forge_long(&w.forge, 0);
        });
    }

    LV2_Atom_Forge forge;

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        return static_cast<TransportWriter*>(handle)->host.map(uri);
    }

    Lv2Host& host;
    LV2_URID_Map map;
    LV2_Atom_Forge_Frame sequence;
};

// An instance with every port connected and the controls at their defaults.
struct Echo {
    Echo(Lv2Host& host, double rate, uint32_t maxBlock)
        : instance(host, rate, maxBlock)
    {
    }

    bool ok() const { return instance.ok(); }
    float& control(ParameterIndex c) { return instance.controls[c]; }

    // One block of n frames of the current input buffers, with the events
    // events() forges (none when empty).
    void run(uint32_t n, const std::function<void(TransportWriter&)>& events = nullptr)
    {
        if (!events) {
            instance.run(n);
            return;
        }
        {
            TransportWriter writer(instance.host, instance.eventBuffer, sizeof instance.eventBuffer);
            events(writer);
        }
        instance.host.descriptor()->run(instance.handle, n);
    }

    // Runs input (both channels) through in blocks; appends the left output.
    void render(const std::vector<float>& input, uint32_t block, std::vector<float>* left)
    {
        for (size_t start = 0; start < input.size(); start += block) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, input.size() - start));
            std::copy_n(input.begin() + start, n, instance.inL.begin());
            std::copy_n(input.begin() + start, n, instance.inR.begin());
            run(n);
            if (left != nullptr)
                left->insert(left->end(), instance.outL.begin(), instance.outL.begin() + n);
        }
    }

    Lv2Instance instance;
};

// Everything written to standard error (where the diagnostics go unless
// WPK_CAPTURE_CONSOLE_OUTPUT is set) while it is alive.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        file = std::tmpfile();
        saved = dup(2);
        if (file != nullptr)
            dup2(fileno(file), 2);
    }
    ~StderrCapture()
    {
        restore();
        if (file != nullptr)
            std::fclose(file);
    }

    std::string text()
    {
        restore();
        std::string out;
        if (file == nullptr)
            return out;
        std::rewind(file);
        char chunk[512];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            out.append(chunk, n);
        return out;
    }

private:
    void restore()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(saved, 2);
            close(saved);
            saved = -1;
        }
    }

    std::FILE* file = nullptr;
    int saved = -1;
};

} // namespace echohost
