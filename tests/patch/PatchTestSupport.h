// Test support for the echo patch: read access to the graph's state, an
// owning handle, posting and block rendering.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "patch/Patch_Reelmirage.h"

// Read access to the patch's objects (the patch declares this class its friend).
class Patch_ReelmirageProbe {
public:
    explicit Patch_ReelmirageProbe(Patch_Reelmirage* patch)
        : p(*patch)
    {
    }

    const LineRamp& headDelayRamp(int head) const { return p.chain.headDelayRamp[head - 1]; }
    const LineRamp& headOutputRamp(int head) const { return p.chain.headOutputRamp[head - 1]; }
    const LineRamp& headFeedbackRamp(int head) const { return p.chain.headFeedbackRamp[head - 1]; }
    const LineRamp& directFeedbackRamp() const { return p.chain.directFeedbackRamp; }
    const LineRamp& drivenFeedbackRamp() const { return p.chain.drivenFeedbackRamp; }
    const LineRamp& compressorGainRamp() const { return p.chain.compressorGainRamp; }
    float chorusSendGain(int side) const { return p.chain.chorusSendGain[side].value; }

    float toneHighPassCoefficient(int k) const { return p.chain.toneHighPass[k].coefficient.value; }
    float toneHighPassGain(int k) const { return p.chain.toneHighPass[k].gain.value; }
    float toneLowPassCoefficient(int k) const { return p.chain.toneLowPass[k].coefficient.value; }
    float toneLowPassGain(int k) const { return p.chain.toneLowPass[k].gain.value; }
    const BiquadFilter& midBandPass() const { return p.chain.midBandPass.filter; }
    float midBandPassGain() const { return p.chain.midBandPass.gain.value; }

    const PhaseAccumulator& wowOscillator() const { return p.chain.wowOscillator; }
    const PhaseAccumulator& flutterOscillator() const { return p.chain.flutterOscillator; }
    float wowDepth() const { return p.chain.wowDepth.value; }
    float flutterDepth() const { return p.chain.flutterDepth.value; }

    struct Scales {
        float wrapLength, samplesPerMs, maximumDelay;
    };
    Scales headScales(int head) const { return scalesOf(p.chain.headRead[head - 1]); }
    Scales chorusScales(int side) const { return scalesOf(p.chain.chorusRead[side]); }

    // A level report of the feedback follower, as the block loop delivers it.
    void reportFeedbackLevel(float db)
    {
        MessageBuffer<1> m;
        initFloatMessage(m.get(), p.blockStartTime(), db);
        Patch_Reelmirage::feedbackLevelReported(&p, 0, m.get());
    }

    // Entries waiting in the schedule queue.
    // The handler the dispatch table gives receiver r, and the sender of the
    // scheduled entry stamped `timestamp` (null if none).
    MessageSender handlerOf(int r) const { return Patch_Reelmirage::kReceiverHandlers[r].handler; }
    MessageSender senderStamped(uint32_t timestamp) const
    {
        for (const ScheduledEntry* e = p.queue.head; e != nullptr; e = e->next)
            if (e->message->timestamp == timestamp)
                return e->sender;
        return nullptr;
    }

    int scheduledCount() const
    {
        int n = 0;
        for (const ScheduledEntry* e = p.queue.head; e != nullptr; e = e->next)
            ++n;
        return n;
    }

private:
    template <typename Read> static Scales scalesOf(const Read& r)
    {
        return { r.wrapLength.value, r.samplesPerMs.value, r.maximumDelay.value };
    }

    Patch_Reelmirage& p;
};

namespace patchtest {

// The value a ramp outputs at the next frame, without advancing it.
inline float rampOutput(const LineRamp& r)
{
    return r.n < 0 ? r.t : r.x;
}

struct PatchDeleter {
    void operator()(Patch_Reelmirage* p) const { destroyPatch(p); }
};
using PatchPtr = std::unique_ptr<Patch_Reelmirage, PatchDeleter>;

// The plug-in adapter's sizes: 10 KiB arena, 7 KiB input ring, 2 KiB output ring.
inline PatchPtr makePatch(double sampleRate = 48000.0)
{
    return PatchPtr(createPatch(10, 7, 2, sampleRate));
}

inline bool post(Patch_Reelmirage* p, const char* receiver, float value)
{
    return p->postFloat(hashSymbol(receiver), value);
}

// The seven parameter defaults in parameter order, as the adapter posts them.
inline void postDefaults(Patch_Reelmirage* p)
{
    for (const PatchParameter& param : kPatchParameters)
        p->postFloat(param.receiver, param.defaultValue);
}

// Stereo signal, channels kept apart.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t n = 0, float l = 0.0f, float r = 0.0f)
        : left(n, l)
        , right(n, r)
    {
    }
    size_t size() const { return left.size(); }
};

// Processes input in blocks of at most block frames; returns the output.
inline Stereo render(Patch_Reelmirage* p, const Stereo& input, int block = 64)
{
    Stereo out(input.size());
    for (size_t done = 0; done < input.size();) {
        const int n = static_cast<int>(std::min<size_t>(block, input.size() - done));
        const float* in[2] = { input.left.data() + done, input.right.data() + done };
        float* o[2] = { out.left.data() + done, out.right.data() + done };
        EXPECT_EQ(p->processBlock(in, o, n), n);
        done += static_cast<size_t>(n);
    }
    return out;
}

// Silence for frames frames.
inline Stereo run(Patch_Reelmirage* p, size_t frames, int block = 64)
{
    return render(p, Stereo(frames), block);
}

inline size_t msToFrames(double ms, double sampleRate = 48000.0)
{
    return static_cast<size_t>(ms * sampleRate / 1000.0);
}

inline uint32_t bitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace patchtest
