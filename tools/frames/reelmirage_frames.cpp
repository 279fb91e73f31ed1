// Runs stereo noise through the echo patch with the default parameters at
// 48 kHz in 256-frame blocks, with the frame loop of your choice, and prints
// a fingerprint of the output.  It measures nothing itself: it is the
// workload that tools/count-instructions.sh counts under emulation, where
// the difference between two lengths gives the instructions per frame.
//
//   reelmirage_frames FRAMES [portable|vector]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "patch/PatchNames.h"
#include "patch/Patch_Reelmirage.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Deterministic white noise in [-0.5, 0.5).
struct Noise {
    uint32_t state = 0x12345678u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f - 0.5f;
    }
};

// FNV-1a over the bit patterns of a block.
uint64_t fingerprint(const float* samples, int n, uint64_t hash)
{
    for (int i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

int usage()
{
    std::fprintf(stderr, "usage: reelmirage_frames FRAMES [portable|vector]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return usage();
    char* end = nullptr;
    const long frames = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || frames < 0)
        return usage();
    const bool vector = argc == 3 && std::strcmp(argv[2], "vector") == 0;
    if (argc == 3 && !vector && std::strcmp(argv[2], "portable") != 0)
        return usage();

    Patch_Reelmirage* patch = createPatch(10, 7, 2, kRate);
    if (patch == nullptr) {
        std::fprintf(stderr, "reelmirage_frames: cannot create the patch\n");
        return 1;
    }
    if (patch->useVectorFrames(vector) != vector) {
        std::fprintf(stderr, "reelmirage_frames: this processor has no vector frame loop\n");
        destroyPatch(patch);
        return 1;
    }
    for (const PatchParameter& param : kPatchParameters)
        patch->postFloat(param.receiver, param.defaultValue);

    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    Noise noise;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (long done = 0; done < frames;) {
        const int n = frames - done < kBlock ? static_cast<int>(frames - done) : kBlock;
        for (int i = 0; i < n; ++i) {
            inL[i] = noise.next();
            inR[i] = noise.next();
        }
        const float* in[2] = { inL.data(), inR.data() };
        float* out[2] = { outL.data(), outR.data() };
        patch->processBlock(in, out, n);
        hash = fingerprint(outL.data(), n, hash);
        hash = fingerprint(outR.data(), n, hash);
        done += n;
    }
    destroyPatch(patch);
    std::printf("%ld frames, %s loop, output fingerprint %016llx\n", frames, vector ? "vector" : "portable",
        static_cast<unsigned long long>(hash));
    return 0;
}
