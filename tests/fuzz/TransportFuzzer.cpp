// Fuzz target: the event input of run.  Every input is a run of blocks, each
// with a well-formed atom sequence on the event port whose events are
// time:Position objects (as Object or Blank) with any subset of the eight
// transport keys, repeated keys, values of every type (wrong ones included,
// and nested objects), other object types and non-object events.  The
// control ports stay at their defaults and the input is a finite sine, so
// the outputs must be finite in every block; a block that does not end is
// caught by the fuzzer's -timeout.
//
// Input layout (ByteReader, little-endian; missing bytes read as 0):
//   u8 rate (% 4: 44100, 48000, 8000, 96000 Hz)
//   up to 16 blocks until the data ends:
//     u16 frames (% 4097), u8 input amplitude (/ 127), u8 events (% 9)
//     per event: u8 body kind (% 7: 0-2 Object, 3 Blank, 4 Int, 5 String,
//       6 any non-container type: u32 type, u8 size % 17, bytes)
//       Object / Blank: u8 object type (% 5: 0-2 time:Position, 3 any
//         mapped URID (u8), 4 u32), u8 properties (% 13), per property:
//         u8 key (% 12: 0 ticksPerBeat, 1 speed, 2 bar, 3 barBeat,
//           4 beatUnit, 5 beatsPerBar, 6 beatsPerMinute, 7 frame,
//           8-9 any mapped URID (u8), 10 u32, 11 the previous key again)
//         u8 value type (% 10: 0 Double f64, 1 Float f32, 2 Int u32,
//           3 Long 8 bytes, 4 Double from a hostile float, 5 Bool u32,
//           6 URID u32, 7 String (u8 % 16 bytes), 8 nested object with one
//           Double speed, 9 any type: u32 type, u8 size % 17, bytes)

#include <cstddef>
#include <cstdint>

#include "AtomWriter.h"
#include "FuzzEcho.h"

namespace {

using fuzzatom::AtomWriter;
using fuzzinput::ByteReader;

const char* const kTransportKeys[8] = {
    "http://kxstudio.sf.net/ns/lv2ext/props#TimePositionTicksPerBeat",
    LV2_TIME__speed,
    LV2_TIME__bar,
    LV2_TIME__barBeat,
    LV2_TIME__beatUnit,
    LV2_TIME__beatsPerBar,
    LV2_TIME__beatsPerMinute,
    LV2_TIME__frame,
};

void rawBytes(AtomWriter& w, ByteReader& in, uint32_t n)
{
    uint8_t bytes[32];
    in.read(bytes, n);
    w.raw(bytes, n);
}

// An atom of any type but the container types, whose bodies would need
// structure to stay well-formed.
void anyTypedAtom(AtomWriter& w, ByteReader& in)
{
    using fuzzecho::urid;
    uint32_t type = in.u32();
    if (type == urid(LV2_ATOM__Object) || type == urid(LV2_ATOM__Blank) || type == urid(LV2_ATOM__Tuple)
        || type == urid(LV2_ATOM__Sequence) || type == urid(LV2_ATOM__Vector))
        type = 0;
    const uint32_t size = in.u8() % 17;
    const uint32_t at = w.beginAtom(type);
    rawBytes(w, in, size);
    w.endAtom(at);
}

void value(AtomWriter& w, ByteReader& in)
{
    using fuzzecho::urid;
    switch (in.u8() % 10) {
    case 0: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Double));
        rawBytes(w, in, 8);
        w.endAtom(at);
        break;
    }
    case 1: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Float));
        rawBytes(w, in, 4);
        w.endAtom(at);
        break;
    }
    case 2: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Int));
        rawBytes(w, in, 4);
        w.endAtom(at);
        break;
    }
    case 3: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Long));
        rawBytes(w, in, 8);
        w.endAtom(at);
        break;
    }
    case 4: {
        const double d = fuzzinput::hostileFloat(in);
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Double));
        w.raw(&d, 8);
        w.endAtom(at);
        break;
    }
    case 5: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Bool));
        rawBytes(w, in, 4);
        w.endAtom(at);
        break;
    }
    case 6: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__URID));
        rawBytes(w, in, 4);
        w.endAtom(at);
        break;
    }
    case 7: {
        char text[17] = {};
        in.read(text, in.u8() % 16);
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__String));
        w.raw(text, static_cast<uint32_t>(std::strlen(text)) + 1);
        w.endAtom(at);
        break;
    }
    case 8: {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Object));
        w.u32(0);
        w.u32(urid(LV2_TIME__Position));
        w.u32(urid(LV2_TIME__speed));
        w.u32(0);
        const uint32_t inner = w.beginAtom(urid(LV2_ATOM__Double));
        rawBytes(w, in, 8);
        w.endAtom(inner);
        w.endAtom(at);
        break;
    }
    default:
        anyTypedAtom(w, in);
        break;
    }
}

void objectBody(AtomWriter& w, ByteReader& in)
{
    using fuzzecho::urid;
    w.u32(in.u8()); // id
    const uint8_t otype = in.u8() % 5;
    w.u32(otype < 3 ? urid(LV2_TIME__Position) : otype == 3 ? fuzzecho::anyMapped(in.u8()) : in.u32());
    const int properties = in.u8() % 13;
    uint32_t key = 0;
    for (int p = 0; p < properties && w.hasRoom(256); ++p) {
        const uint8_t k = in.u8() % 12;
        if (k < 8)
            key = urid(kTransportKeys[k]);
        else if (k < 10)
            key = fuzzecho::anyMapped(in.u8());
        else if (k == 10)
            key = in.u32();
        w.u32(key);
        w.u32(0); // context
        value(w, in);
        w.pad();
    }
}

void event(AtomWriter& w, ByteReader& in)
{
    using fuzzecho::urid;
    w.i64(0); // time stamps are ignored
    const uint8_t kind = in.u8() % 7;
    if (kind <= 3) {
        const uint32_t at = w.beginAtom(urid(kind == 3 ? LV2_ATOM__Blank : LV2_ATOM__Object));
        objectBody(w, in);
        w.endAtom(at);
    } else if (kind == 4) {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__Int));
        rawBytes(w, in, 4);
        w.endAtom(at);
    } else if (kind == 5) {
        const uint32_t at = w.beginAtom(urid(LV2_ATOM__String));
        w.raw("play", 5);
        w.endAtom(at);
    } else {
        anyTypedAtom(w, in);
    }
    w.pad();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const double kRates[4] = { 44100.0, 48000.0, 8000.0, 96000.0 };
    ByteReader in(data, size);
    const double rate = kRates[in.u8() % 4];

    fuzzecho::OptionList options;
    options.addInt(LV2_BUF_SIZE__maxBlockLength, static_cast<int32_t>(fuzzecho::kMaxBlock));
    options.addFloat(LV2_PARAMETERS__sampleRate, static_cast<float>(rate));
    fuzzecho::Instance echo(rate, options.options);
    if (!echo.ok())
        fuzzinput::propertyFailed("no instance at a plain sample rate", rate);

    uint64_t phase = 0;
    for (int block = 0; block < 16 && !in.empty(); ++block) {
        const uint32_t frames = in.u16() % (fuzzecho::kMaxBlock + 1);
        echo.sineInput(frames, in.u8() / 127.0f, phase);
        phase += frames;

        AtomWriter w(echo.events, fuzzecho::Instance::kEventBytes);
        const uint32_t sequence = w.beginAtom(fuzzecho::urid(LV2_ATOM__Sequence));
        w.u32(0); // unit
        w.u32(0); // pad
        const int events = in.u8() % 9;
        for (int e = 0; e < events && w.hasRoom(4096); ++e)
            event(w, in);
        w.endAtom(sequence);

        echo.run(frames);
        if (!echo.outputsFinite(frames))
            fuzzinput::propertyFailed("non-finite output with finite input and default controls", block);
    }
    return 0;
}
