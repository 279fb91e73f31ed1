// Fuzz target: messages posted to the echo patch.  Every input creates the
// patch, posts the parameter defaults as the plug-in does, then interleaves
// posts to any of the patch's 40 receivers (or to hashes it does not know)
// of up to 12 atoms of any kind (floats of every sort, bangs, symbols among
// the selectors the objects know and raw texts, hashes) with any delay, and
// blocks of 0 to 1024 frames through any of the three block entry points.
//
// Checked: nothing trips the sanitizers and no block hangs (-timeout); and
// as long as every float posted has been sane (finite and at most 1e6 in
// magnitude), the outputs are finite.  Insane values sent straight to the
// patch's internal receivers can leave a filter unstable for good, which no
// host can do through the parameters, so no recovery is demanded here.
//
// Input layout (ByteReader, little-endian; missing bytes read as 0):
//   u8 rate (% 3: 8000, 22050, 48000 Hz), u8 entry point (% 3: processBlock,
//   processBlockContiguous, processBlockInterleaved)
//   up to 64 steps until the data ends: u8 step (% 4):
//     0, 1: post now; 3: post with an f64 delay in ms read next:
//       u8 receiver (< 40 the receiver of that index, else a u32 hash),
//       u8 atoms (% 13), per atom u8 kind (% 4):
//         0 Float: a hostile float (FuzzInput.h)   1 Bang
//         2 Symbol: u8 (% 12; 11: u8 length % 12 and raw text)
//         3 Hash: u8 (% 12; 11: a u32)
//     2: a block of u16 (% 1025) frames

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "patch/Patch_Reelmirage.h"

namespace {

using fuzzinput::ByteReader;

constexpr int kMaxAtoms = 12;
constexpr int kMaxFrames = 1024;

// Selectors and names the objects and the patch react to.
const char* const kTexts[11] = { "symbol", "stop", "flush", "clear", "resize", "mirror", "set", "floatatom",
    "samplerate", "table", "del-1001-delayA" };

struct Poster {
    MessageBuffer<kMaxAtoms> message;
    char texts[kMaxAtoms][16] = {}; // the longest known text, "del-1001-delayA", and raw ones of 11
    bool sane = true;

    // Builds a message from the input; false when it holds an insane float.
    void build(ByteReader& in, uint32_t timestamp)
    {
        const int atoms = in.u8() % (kMaxAtoms + 1);
        initMessage(message.get(), static_cast<uint16_t>(atoms), timestamp);
        for (int a = 0; a < atoms; ++a) {
            switch (in.u8() % 4) {
            case 0: {
                const float f = fuzzinput::hostileFloat(in);
                sane = sane && fuzzinput::isSane(f);
                setFloatAtom(message.get(), a, f);
                break;
            }
            case 1:
                setBangAtom(message.get(), a);
                break;
            case 2: {
                const uint8_t pick = in.u8() % 12;
                if (pick < 11) {
                    std::strcpy(texts[a], kTexts[pick]);
                } else {
                    const uint8_t n = in.u8() % 12;
                    in.read(texts[a], n);
                    texts[a][n] = '\0';
                }
                setSymbolAtom(message.get(), a, texts[a]);
                break;
            }
            default: {
                const uint8_t pick = in.u8() % 12;
                setHashAtom(message.get(), a, pick < 11 ? hashSymbol(kTexts[pick]) : in.u32());
                break;
            }
            }
        }
    }
};

void runBlock(Patch_Reelmirage* patch, uint8_t entry, int n, uint64_t phase, bool sane)
{
    static float in[2 * kMaxFrames], out[2 * kMaxFrames];
    for (int i = 0; i < 2 * n; ++i)
        in[i] = 0.8f * static_cast<float>(std::sin(0.02 * static_cast<double>(phase + i)));
    std::memset(out, 0, sizeof out);
    if (entry == 0) {
        const float* inputs[2] = { in, in + n };
        float* outputs[2] = { out, out + n };
        patch->processBlock(inputs, outputs, n);
    } else if (entry == 1) {
        patch->processBlockContiguous(in, out, n);
    } else {
        patch->processBlockInterleaved(in, out, n);
    }
    if (!sane)
        return;
    for (int i = 0; i < 2 * n; ++i)
        if (!std::isfinite(out[i]))
            fuzzinput::propertyFailed("non-finite output after sane messages only", i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const double kRates[3] = { 8000.0, 22050.0, 48000.0 };
    ByteReader in(data, size);
    const double rate = kRates[in.u8() % 3];
    const uint8_t entry = in.u8() % 3;

    Patch_Reelmirage* patch = createPatch(10, 7, 2, rate);
    if (patch == nullptr)
        fuzzinput::propertyFailed("no patch at a plain sample rate", rate);
    for (const PatchParameter& p : kPatchParameters)
        patch->postFloat(p.receiver, p.defaultValue);

    Poster poster;
    uint64_t phase = 0;
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t kind = in.u8() % 4;
        if (kind == 2) {
            const int n = in.u16() % (kMaxFrames + 1);
            runBlock(patch, entry, n, phase, poster.sane);
            phase += static_cast<uint64_t>(n);
            continue;
        }
        const double delayMs = kind == 3 ? in.f64() : 0.0;
        const uint8_t r = in.u8();
        const uint32_t receiver = r < kReceiverCount ? kReceivers[r].hash : in.u32();
        poster.build(in, patch->blockStartTime());
        patch->postMessage(receiver, delayMs, poster.message.get());
    }
    // Let everything posted arrive and act.
    for (int b = 0; b < 8; ++b) {
        runBlock(patch, entry, kMaxFrames, phase, poster.sane);
        phase += kMaxFrames;
    }
    destroyPatch(patch);
    return 0;
}
