// The LV2 binding's per-block run: transport events, parameter inputs,
// processing, transport advance, parameter outputs.
//
// Audio thread only.  Nothing here allocates, locks or calls the system: run
// holds a RealTimeSection, so what it reports (a transport value of a type
// this binding does not read) is stored and written out by the next call
// outside the audio thread.  Conversions of host numbers to integers
// saturate (NaN gives 0), so no value a host sends is undefined behaviour.
// The event port's bytes are read only where the sizes they declare keep
// every event, object and property inside the port's buffer.

#include "framework/src/PluginLV2.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "lv2/atom/atom.h"

#include "framework/extra/Diagnostics.hpp"

namespace WPK {

namespace {

// ---- number conversions ---------------------------------------------------

// Truncation toward zero; NaN gives 0, values outside the range saturate.
int64_t truncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0) // 2^63
        return INT64_MAX;
    if (value < -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Nearest integer, halves away from zero; NaN gives 0, saturating.
int32_t roundToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value);
    if (rounded >= 2147483647.0)
        return INT32_MAX;
    if (rounded <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// Rounding to single precision; beyond its range the result is infinite.
float roundToFloat(double value)
{
    if (value > static_cast<double>(FLT_MAX))
        return INFINITY;
    if (value < -static_cast<double>(FLT_MAX))
        return -INFINITY;
    return static_cast<float>(value);
}

// A bar counted from 0 as the 32-bit bar counted from 1.
int32_t barFromZeroBased(int64_t bar)
{
    return bar >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(bar + 1);
}

int64_t saturatingAdd(int64_t a, int64_t b)
{
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

// ---- transport values -----------------------------------------------------

// One property value of a transport event, readable as one of the four
// number types.  read* return false for any other type, leaving the cache
// field untouched.
struct TransportValue {
    const LV2_Atom* atom;
    const Lv2Urids& urids;

    template <typename Body> bool is(LV2_URID type) const
    {
        return atom->type == type && atom->size >= sizeof(Body);
    }
    template <typename Body> Body body() const { return reinterpret_cast<const Body*>(atom + 1)[0]; }

    bool readDouble(double& out) const
    {
        if (is<double>(urids.atomDouble))
            out = body<double>();
        else if (is<float>(urids.atomFloat))
            out = body<float>();
        else if (is<int32_t>(urids.atomInt))
            out = body<int32_t>();
        else if (is<int64_t>(urids.atomLong))
            out = static_cast<double>(body<int64_t>());
        else
            return false;
        return true;
    }

    bool readFloat(float& out) const
    {
        if (is<double>(urids.atomDouble))
            out = roundToFloat(body<double>());
        else if (is<float>(urids.atomFloat))
            out = body<float>();
        else if (is<int32_t>(urids.atomInt))
            out = static_cast<float>(body<int32_t>());
        else if (is<int64_t>(urids.atomLong))
            out = static_cast<float>(body<int64_t>());
        else
            return false;
        return true;
    }

    bool readInt64(int64_t& out) const
    {
        if (is<double>(urids.atomDouble))
            out = truncateToInt64(body<double>());
        else if (is<float>(urids.atomFloat))
            out = truncateToInt64(body<float>());
        else if (is<int32_t>(urids.atomInt))
            out = body<int32_t>();
        else if (is<int64_t>(urids.atomLong))
            out = body<int64_t>();
        else
            return false;
        return true;
    }

    // Low 32 bits of the truncated value.
    bool readUint32(uint32_t& out) const
    {
        if (is<double>(urids.atomDouble))
            out = static_cast<uint32_t>(static_cast<uint64_t>(truncateToInt64(body<double>())));
        else if (is<float>(urids.atomFloat))
            out = static_cast<uint32_t>(static_cast<uint64_t>(truncateToInt64(body<float>())));
        else if (is<int32_t>(urids.atomInt))
            out = static_cast<uint32_t>(body<int32_t>());
        else if (is<int64_t>(urids.atomLong))
            out = static_cast<uint32_t>(static_cast<uint64_t>(body<int64_t>()));
        else
            return false;
        return true;
    }
};

// The transport keys in the order their values are applied; a key's bit in
// reportedUnknownTypes is 1 << its position.
enum TransportKey : uint8_t {
    kKeyTicksPerBeat,
    kKeySpeed,
    kKeyBar,
    kKeyBarBeat,
    kKeyBeatUnit,
    kKeyBeatsPerBar,
    kKeyBeatsPerMinute,
    kKeyFrame,
    kTransportKeyCount
};

const char* const kUnknownTypeMessages[kTransportKeyCount] = {
    "Unknown lv2 ticksPerBeat value type",
    "Unknown lv2 speed value type",
    "Unknown lv2 bar value type",
    "Unknown lv2 barBeat value type",
    "Unknown lv2 beatUnit value type",
    "Unknown lv2 beatsPerBar value type",
    "Unknown lv2 beatsPerMinute value type",
    "Unknown lv2 frame value type",
};

// A value of another type keeps the cache field.  Its message is written
// once per instance: the same problem in the next block is not news.
template <typename Field, typename Reader>
void readKey(
    Lv2PluginInstance& instance, const LV2_Atom* atom, TransportKey key, Field& cacheField, Reader read)
{
    if ((TransportValue { atom, instance.urids }.*read)(cacheField))
        return;
    const uint8_t bit = static_cast<uint8_t>(1u << key);
    if ((instance.reportedUnknownTypes & bit) == 0) {
        instance.reportedUnknownTypes |= bit;
        w_logMessage("%s", kUnknownTypeMessages[key]);
    }
}

// ---- walking the event port -----------------------------------------------
//
// Every size in the port's bytes comes from the host and is checked before
// the bytes it covers are touched: the sequence must fit the buffer, each
// event (header and body) the sequence, each property (header and value)
// its object.  The first thing that does not fit ends its walk.  Offsets
// stay multiples of 8 from an 8-byte aligned buffer, so every header read is
// aligned.

uint64_t paddedSize(uint64_t bytes)
{
    return (bytes + 7) & ~uint64_t(7);
}

// Calls apply (event) for each event of the sequence that lies wholly inside
// it, in order; capacity is the buffer's size in bytes.
template <typename Apply> void forEachEvent(const LV2_Atom_Sequence* sequence, uint32_t capacity, Apply apply)
{
    const uint64_t size = sequence->atom.size;
    if (sizeof(LV2_Atom) + size > capacity)
        return;
    const uint8_t* const body = reinterpret_cast<const uint8_t*>(&sequence->body);
    uint64_t offset = sizeof(LV2_Atom_Sequence_Body);
    while (offset + sizeof(LV2_Atom_Event) <= size) {
        const LV2_Atom_Event& event = *reinterpret_cast<const LV2_Atom_Event*>(body + offset);
        const uint64_t eventSize = sizeof(LV2_Atom_Event) + uint64_t(event.body.size);
        if (offset + eventSize > size)
            return;
        apply(event);
        offset += paddedSize(eventSize);
    }
}

// The values of the eight transport keys in one object (null where absent),
// from the properties that lie wholly inside it.  For a key that occurs
// twice the first occurrence counts.
void findTransportValues(
    const Lv2Urids& urids, const LV2_Atom_Object& object, const LV2_Atom* (&values)[kTransportKeyCount])
{
    const LV2_URID keys[kTransportKeyCount]
        = { urids.timeTicksPerBeat, urids.timeSpeed, urids.timeBar, urids.timeBarBeat, urids.timeBeatUnit,
              urids.timeBeatsPerBar, urids.timeBeatsPerMinute, urids.timeFrame };
    for (const LV2_Atom*& value : values)
        value = nullptr;

    const uint64_t size = object.atom.size;
    const uint8_t* const body = reinterpret_cast<const uint8_t*>(&object.body);
    uint64_t offset = sizeof(LV2_Atom_Object_Body);
    while (offset + sizeof(LV2_Atom_Property_Body) <= size) {
        const LV2_Atom_Property_Body& property
            = *reinterpret_cast<const LV2_Atom_Property_Body*>(body + offset);
        const uint64_t propertySize = sizeof(LV2_Atom_Property_Body) + uint64_t(property.value.size);
        if (offset + propertySize > size)
            return;
        for (int k = 0; k < kTransportKeyCount; ++k)
            if (property.key == keys[k] && keys[k] != 0 && values[k] == nullptr)
                values[k] = &property.value;
        offset += paddedSize(propertySize);
    }
}

// Folds one time:Position object into the cache and the working copy.  The
// keys are applied in a fixed order because later ones use values set by
// earlier ones (ticks per beat for the tick, speed for the tempo).
void applyTransportEvent(Lv2PluginInstance& instance, const LV2_Atom_Object* object)
{
    const Lv2Urids& urids = instance.urids;
    Lv2PositionCache& cache = instance.positionCache;
    PluginTimePosition& position = instance.timePosition;

    const LV2_Atom* values[kTransportKeyCount];
    findTransportValues(urids, *object, values);

    if (const LV2_Atom* ticksPerBeat = values[kKeyTicksPerBeat]) {
        readKey(
            instance, ticksPerBeat, kKeyTicksPerBeat, cache.lastTicksPerBeat, &TransportValue::readDouble);
        if (cache.lastTicksPerBeat > 0.0)
            position.ticksPerBeat = cache.lastTicksPerBeat;
    }

    if (const LV2_Atom* speed = values[kKeySpeed]) {
        readKey(instance, speed, kKeySpeed, cache.lastSpeed, &TransportValue::readDouble);
        position.playing = std::fabs(cache.lastSpeed) >= DBL_EPSILON;
    }

    if (const LV2_Atom* bar = values[kKeyBar]) {
        readKey(instance, bar, kKeyBar, cache.lastBar, &TransportValue::readInt64);
        if (cache.lastBar >= 0)
            position.bar = barFromZeroBased(cache.lastBar);
    }

    if (const LV2_Atom* barBeat = values[kKeyBarBeat]) {
        readKey(instance, barBeat, kKeyBarBeat, cache.lastBarBeat, &TransportValue::readFloat);
        if (cache.lastBarBeat >= 0.0f) {
            const double beatPosition = cache.lastBarBeat;
            const double rem = std::fmod(beatPosition, 1.0);
            position.tick = rem * position.ticksPerBeat;
            position.beat = roundToInt32(beatPosition + 1.0 - rem);
        }
    }

    if (const LV2_Atom* beatUnit = values[kKeyBeatUnit]) {
        readKey(instance, beatUnit, kKeyBeatUnit, cache.lastBeatUnit, &TransportValue::readUint32);
        if (cache.lastBeatUnit != 0)
            position.beatUnit = static_cast<float>(cache.lastBeatUnit);
    }

    if (const LV2_Atom* beatsPerBar = values[kKeyBeatsPerBar]) {
        readKey(instance, beatsPerBar, kKeyBeatsPerBar, cache.lastBeatsPerBar, &TransportValue::readFloat);
        if (cache.lastBeatsPerBar > 0.0f)
            position.beatsPerBar = cache.lastBeatsPerBar;
    }

    if (const LV2_Atom* beatsPerMinute = values[kKeyBeatsPerMinute]) {
        readKey(instance, beatsPerMinute, kKeyBeatsPerMinute, cache.lastBeatsPerMinute,
            &TransportValue::readFloat);
        if (cache.lastBeatsPerMinute > 0.0f) {
            position.beatsPerMinute = cache.lastBeatsPerMinute;
            if (std::fabs(cache.lastSpeed) >= DBL_EPSILON)
                position.beatsPerMinute *= std::fabs(cache.lastSpeed);
        }
    }

    if (const LV2_Atom* frame = values[kKeyFrame]) {
        readKey(instance, frame, kKeyFrame, cache.lastFrame, &TransportValue::readInt64);
        if (cache.lastFrame >= 0)
            position.frame = static_cast<uint64_t>(cache.lastFrame);
    }

    position.barStartTick = static_cast<double>(position.beatsPerBar) * position.ticksPerBeat
        * (static_cast<double>(position.bar) - 1.0);
    position.bbtValid
        = cache.lastBeatsPerMinute > 0.0f && cache.lastBeatUnit != 0 && cache.lastBeatsPerBar > 0.0f;
}

// The event lies inside the sequence (forEachEvent); its object body is
// read only when it has room for the id and the object type.
bool isTransportEvent(const Lv2Urids& urids, const LV2_Atom_Event& event)
{
    if (event.body.type != urids.atomBlank && event.body.type != urids.atomObject)
        return false;
    if (event.body.size < sizeof(LV2_Atom_Object_Body))
        return false;
    return reinterpret_cast<const LV2_Atom_Object*>(&event.body)->body.otype == urids.timePosition;
}

// For hosts that report the transport only now and then: move the position on
// by one block of n frames at the last known speed and tempo.
void advanceTransport(Lv2PluginInstance& instance, uint32_t frames)
{
    Lv2PositionCache& cache = instance.positionCache;
    PluginTimePosition& position = instance.timePosition;

    if (cache.lastSpeed > 0.0) {
        cache.lastFrame = saturatingAdd(cache.lastFrame, frames);
    } else {
        cache.lastFrame = saturatingAdd(cache.lastFrame, -static_cast<int64_t>(frames));
        if (cache.lastFrame < 0)
            cache.lastFrame = 0;
    }
    position.frame = static_cast<uint64_t>(cache.lastFrame);

    if (!position.bbtValid)
        return;

    const double tempo = static_cast<double>(cache.lastBeatsPerMinute) * cache.lastSpeed;
    if (cache.lastBarBeat >= 0.0f) {
        const double added = frames * 0.016666666666666666 / instance.sampleRate * tempo;
        const double previous = cache.lastBarBeat;
        const double moved = previous + added;
        const double beatsPerBar = cache.lastBeatsPerBar;
        cache.lastBarBeat = roundToFloat(std::fmod(moved, beatsPerBar));
        const float rem = std::fmod(cache.lastBarBeat, 1.0f);
        position.beat = roundToInt32(cache.lastBarBeat - rem + 1.0f);
        position.tick = rem * position.ticksPerBeat;
        if (cache.lastBar >= 0) {
            cache.lastBar = saturatingAdd(cache.lastBar, truncateToInt64(std::floor(moved / beatsPerBar)));
            if (cache.lastBar < 0)
                cache.lastBar = 0;
            position.bar = barFromZeroBased(cache.lastBar);
            position.barStartTick = static_cast<double>(position.beatsPerBar) * position.ticksPerBeat
                * static_cast<double>(cache.lastBar);
        }
    }
    position.beatsPerMinute = std::fabs(tempo);
}

} // namespace

void lv2Run(LV2_Handle handle, uint32_t sampleCount)
{
    const RealTimeSection reportsWait;
    Lv2PluginInstance& instance = *static_cast<Lv2PluginInstance*>(handle);
    PluginWrapper& wrapper = instance.wrapper;

    // 1. Transport events.  Their time stamps are ignored: each takes effect
    // for the whole block.
    forEachEvent(instance.eventInput, instance.sequenceCapacity, [&](const LV2_Atom_Event& event) {
        if (!isTransportEvent(instance.urids, event))
            return;
        applyTransportEvent(instance, reinterpret_cast<const LV2_Atom_Object*>(&event.body));
        wrapper.setTimePosition(instance.timePosition);
    });

    // 2. Parameter inputs: only a change of at least FLT_EPSILON, taken in
    // single precision, reaches the plug-in.  Output flags and designations
    // were read at instantiation (parameterRoles).
    const uint32_t count = instance.parameterCount;
    float* const* const ports = instance.controlPorts;
    const uint8_t* const roles = instance.parameterRoles;
    float* const lastValues = instance.lastControlValues;
    for (uint32_t i = 0; i < count; ++i) {
        if (ports[i] == nullptr)
            continue;
        float value = *ports[i];
        if ((roles[i] & kRoleInverted) != 0)
            value = 1.0f - value;
        if ((roles[i] & kRoleOutput) != 0)
            continue;
        if (std::fabs(lastValues[i] - value) >= FLT_EPSILON) {
            lastValues[i] = value;
            wrapper.setParameterValue(i, value);
        }
    }

    if (sampleCount > 0) {
        // 3. Processing; the wrapper activates the plug-in on its first block.
        wrapper.run(instance.audioInputs, instance.audioOutputs, sampleCount);

        // 4. Transport advance while the transport is known to move.
        if (std::fabs(instance.positionCache.lastSpeed) >= DBL_EPSILON) {
            advanceTransport(instance, sampleCount);
            wrapper.setTimePosition(instance.timePosition);
        }
    }

    // 5. Parameter outputs back to their ports.
    if (!instance.hasOutputParameters)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        if ((roles[i] & kRoleOutput) == 0)
            continue;
        const float value = wrapper.parameterValue(i);
        lastValues[i] = value;
        if (ports[i] != nullptr)
            *ports[i] = (roles[i] & kRoleInverted) != 0 ? 1.0f - value : value;
    }
}

} // namespace WPK
