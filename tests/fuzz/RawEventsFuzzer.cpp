// Fuzz target: raw bytes as the event port's contents.  Where the transport
// target writes well-formed sequences, this one hands run whatever bytes it
// gets: sizes that run past the sequence, objects that run past their
// event, properties that run past their object, sequences larger than the
// buffer.  Each block's bytes sit in a heap buffer of exactly the port's
// size, so AddressSanitizer reports any read past it.  The host states that
// size (buf-size:sequenceSize) or does not; without it the declared size is
// trusted up to the largest a sequence may be, so the target then keeps the
// declared size within the buffer unless it is beyond that largest size
// (which run must refuse unread).  Outputs must be finite (default controls,
// finite input); a block that does not end is caught by -timeout.
//
// URIDs are mapped in a fixed order before the first input, so that seeds
// can name them: 1 atom:Sequence, 2 atom:Object, 3 atom:Blank,
// 4 time:Position, 5 ticksPerBeat, 6 speed, 7 bar, 8 barBeat, 9 beatUnit,
// 10 beatsPerBar, 11 beatsPerMinute, 12 frame, 13 atom:Double, 14 atom:Float,
// 15 atom:Int, 16 atom:Long, 17 atom:String, 18 atom:Chunk.
//
// Input layout (ByteReader, little-endian; missing bytes read as 0):
//   u8 flags (bit 0: the host states the buffer's size)
//   up to 8 blocks until the data ends:
//     u16 frames (% 1025), u16 bytes n (% 8193), n bytes: the port's
//     contents from its first byte (the sequence's atom header) on.  The
//     buffer holds max(n rounded up to 8, 2048) bytes (the port's declared
//     minimum size is 2048), zeros after the n bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzEcho.h"
#include "framework/src/PluginLV2.hpp"

namespace {

using fuzzinput::ByteReader;

constexpr uint32_t kMinimumPortBytes = 2048;

const char* const kFixedUris[] = {
    LV2_ATOM__Sequence,
    LV2_ATOM__Object,
    LV2_ATOM__Blank,
    LV2_TIME__Position,
    "http://kxstudio.sf.net/ns/lv2ext/props#TimePositionTicksPerBeat",
    LV2_TIME__speed,
    LV2_TIME__bar,
    LV2_TIME__barBeat,
    LV2_TIME__beatUnit,
    LV2_TIME__beatsPerBar,
    LV2_TIME__beatsPerMinute,
    LV2_TIME__frame,
    LV2_ATOM__Double,
    LV2_ATOM__Float,
    LV2_ATOM__Int,
    LV2_ATOM__Long,
    LV2_ATOM__String,
    LV2_ATOM__Chunk,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* uri : kFixedUris)
        fuzzecho::urid(uri);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in(data, size);
    const bool statesSize = (in.u8() & 1) != 0;
    constexpr double kRate = 48000.0;

    // One buffer of the largest size any block uses: the host allocates its
    // port buffer once and states that size.
    struct Block {
        uint32_t frames;
        std::vector<uint8_t> bytes;
    };
    std::vector<Block> blocks;
    size_t capacity = kMinimumPortBytes;
    for (int b = 0; b < 8 && !in.empty(); ++b) {
        Block block;
        block.frames = in.u16() % (fuzzecho::kMaxBlock / 4 + 1);
        block.bytes.resize(in.u16() % 8193);
        if (!block.bytes.empty())
            in.read(block.bytes.data(), block.bytes.size());
        capacity = std::max(capacity, (block.bytes.size() + 7) / 8 * 8);
        blocks.push_back(std::move(block));
    }

    fuzzecho::OptionList options;
    options.addInt(LV2_BUF_SIZE__maxBlockLength, static_cast<int32_t>(fuzzecho::kMaxBlock));
    options.addFloat(LV2_PARAMETERS__sampleRate, static_cast<float>(kRate));
    if (statesSize)
        options.addInt(LV2_BUF_SIZE__sequenceSize, static_cast<int32_t>(capacity));
    fuzzecho::Instance echo(kRate, options.options);
    if (!echo.ok())
        fuzzinput::propertyFailed("no instance at a plain sample rate", kRate);

    // new[] of uint8_t is aligned for any scalar type, so 8 bytes at least.
    std::vector<uint8_t> port(capacity);
    echo.descriptor->connect_port(echo.handle, 4, port.data());
    uint64_t phase = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::fill(port.begin(), port.end(), 0);
        std::copy(blocks[b].bytes.begin(), blocks[b].bytes.end(), port.begin());
        if (!statesSize) {
            // The host's promise: a sequence it declares fits its buffer.
            uint32_t declared;
            std::memcpy(&declared, port.data(), sizeof declared);
            if (uint64_t(declared) + sizeof(LV2_Atom) <= WPK::kLargestSequenceBytes
                && declared + sizeof(LV2_Atom) > capacity) {
                declared = static_cast<uint32_t>(capacity - sizeof(LV2_Atom));
                std::memcpy(port.data(), &declared, sizeof declared);
            }
        }
        echo.sineInput(blocks[b].frames, 0.5f, phase);
        phase += blocks[b].frames;
        echo.run(blocks[b].frames);
        if (!echo.outputsFinite(blocks[b].frames))
            fuzzinput::propertyFailed("non-finite output with finite input and default controls", int(b));
    }
    return 0;
}
