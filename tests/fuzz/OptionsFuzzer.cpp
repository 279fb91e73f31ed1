// Fuzz target: instantiation options and the options interface.  Every
// input instantiates the echo at some sample rate (plain ones, 0, negative,
// NaN, infinite, huge, tiny) with an option list of any keys, types and
// values, sometimes without the options or URID-map feature; then runs
// blocks, sets further option lists (block lengths, sample rates) through
// the options interface and runs again.  A plain rate with both features
// must give an instance; whatever instance there is must give finite
// outputs for its finite input and default controls, and leak nothing.
// Options set answers only the bad-key and bad-value bits, bad key exactly
// when the list holds a key it does not handle.
//
// Input layout (ByteReader, little-endian; missing bytes read as 0):
//   u8 rate (% 8: 44100, 48000, 8000, 384000, 1, 3.3e6 Hz,
//      6: f64 from the next 8 bytes, 7: f32 from the next 4 bytes)
//   u8 features (% 16: 15 no options feature, 14 no URID map, 13 both and
//      the change-request feature, else both)
//   option list: u8 entries (% 7), per entry: u8 key (% 7: nominal, max and
//     min block length, sample rate, sequence size, any mapped URID (u8),
//     u32), u8 type (% 7: Int, Float, Double, Long, Bool, any mapped URID
//     (u8), u32), 8 value bytes, u8 (255: the value pointer is null)
//   u8 blocks (% 4), per block u16 frames (% 4097)
//   u8 option sets (% 5), per set: an option list as above, then
//     u8 blocks (% 3), per block u16 frames (% 4097)

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzEcho.h"

namespace {

using fuzzecho::urid;
using fuzzinput::ByteReader;

void readOptions(ByteReader& in, fuzzecho::OptionList& list)
{
    static const char* const kKeys[5] = {
        LV2_BUF_SIZE__nominalBlockLength,
        LV2_BUF_SIZE__maxBlockLength,
        LV2_BUF_SIZE__minBlockLength,
        LV2_PARAMETERS__sampleRate,
        LV2_BUF_SIZE__sequenceSize,
    };
    static const char* const kTypes[5]
        = { LV2_ATOM__Int, LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Long, LV2_ATOM__Bool };
    static const uint32_t kTypeSizes[5] = { 4, 4, 8, 8, 4 };

    const int entries = in.u8() % 7;
    for (int e = 0; e < entries; ++e) {
        const uint8_t k = in.u8() % 7;
        LV2_URID key = k < 5 ? urid(kKeys[k]) : k == 5 ? fuzzecho::anyMapped(in.u8()) : in.u32();
        if (key == 0)
            key = 1; // 0 ends the list
        const uint8_t t = in.u8() % 7;
        const LV2_URID type = t < 5 ? urid(kTypes[t]) : t == 5 ? fuzzecho::anyMapped(in.u8()) : in.u32();
        const uint32_t size = t < 5 ? kTypeSizes[t] : 8;
        uint8_t value[8];
        in.read(value, sizeof value);
        list.add(key, type, value, size);
        if (in.u8() == 255)
            list.clearValue(list.count - 1);
    }
}

// A key the options interface does not handle: set must answer bad key.
bool hasUnhandledKey(const fuzzecho::OptionList& list)
{
    const LV2_URID handled[4] = { urid(LV2_BUF_SIZE__nominalBlockLength), urid(LV2_BUF_SIZE__maxBlockLength),
        urid(LV2_PARAMETERS__sampleRate), urid(LV2_BUF_SIZE__sequenceSize) };
    for (int i = 0; i < list.count; ++i)
        if (std::find(handled, handled + 4, list.options[i].key) == handled + 4)
            return true;
    return false;
}

void runBlocks(ByteReader& in, fuzzecho::Instance& echo, int maxBlocks, uint64_t& phase)
{
    const int blocks = in.u8() % maxBlocks;
    for (int b = 0; b < blocks; ++b) {
        const uint32_t frames = in.u16() % (fuzzecho::kMaxBlock + 1);
        echo.sineInput(frames, 0.7f, phase);
        phase += frames;
        echo.run(frames);
        if (!echo.outputsFinite(frames))
            fuzzinput::propertyFailed("non-finite output with finite input and default controls", frames);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const double kRates[6] = { 44100.0, 48000.0, 8000.0, 384000.0, 1.0, 3.3e6 };
    ByteReader in(data, size);
    const uint8_t rateKind = in.u8() % 8;
    const double rate = rateKind < 6 ? kRates[rateKind] : rateKind == 6 ? in.f64() : in.f32();
    const uint8_t features = in.u8() % 16;

    fuzzecho::OptionList options;
    readOptions(in, options);

    LV2_Feature optionsFeature = { LV2_OPTIONS__options, options.options };
    LV2_Feature mapFeature = { LV2_URID__map, fuzzecho::uridMap().mapFeatureData() };
    LV2_Feature changeRequests
        = { "http://kxstudio.sf.net/ns/lv2ext/control-input-port-change-request", nullptr };
    const LV2_Feature* list[4] = {};
    int n = 0;
    if (features != 15)
        list[n++] = &optionsFeature;
    if (features != 14)
        list[n++] = &mapFeature;
    if (features == 13)
        list[n++] = &changeRequests;

    fuzzecho::Instance echo(rate, list);
    const bool bothFeatures = features != 15 && features != 14;
    if (!echo.ok()) {
        if (bothFeatures && rateKind < 4)
            fuzzinput::propertyFailed("no instance at a plain sample rate", rate);
        return 0;
    }
    if (!bothFeatures)
        fuzzinput::propertyFailed("an instance without the options or URID-map feature", features);

    uint64_t phase = 0;
    runBlocks(in, echo, 4, phase);
    const int sets = in.u8() % 5;
    for (int s = 0; s < sets; ++s) {
        fuzzecho::OptionList change;
        readOptions(in, change);
        const uint32_t result = echo.setOptions(change.options);
        if ((result & ~uint32_t(LV2_OPTIONS_ERR_BAD_KEY | LV2_OPTIONS_ERR_BAD_VALUE)) != 0)
            fuzzinput::propertyFailed("options set answered more than bad key and bad value", result);
        if (((result & LV2_OPTIONS_ERR_BAD_KEY) != 0) != hasUnhandledKey(change))
            fuzzinput::propertyFailed(
                "options set answered bad key for handled keys only, or not for others", s);
        runBlocks(in, echo, 3, phase);
    }
    return 0;
}
