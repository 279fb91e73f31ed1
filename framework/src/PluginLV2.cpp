// The LV2 binding: descriptor, instance lifecycle and the options interface.
// The per-block run is in PluginLV2run.cpp.
//
// Threading follows the LV2 rules: instantiate, cleanup, activate, deactivate
// and the options functions never overlap with any other function of the same
// instance; connect_port only stores a pointer, so a host may call it from its
// audio thread between blocks.  The functions outside run write out what the
// audio thread reported since the last of them (ReportsWrittenOut).

#include "framework/src/PluginLV2.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/midi/midi.h"
#include "lv2/options/options.h"
#include "lv2/parameters/parameters.h"
#include "lv2/patch/patch.h"
#include "lv2/time/time.h"

#include "framework/extra/Diagnostics.hpp"

namespace WPK {

namespace {

constexpr const char* kPluginUri = "urn:wirekiln:Reelmirage";
constexpr const char* kChangeRequestUri
    = "http://kxstudio.sf.net/ns/lv2ext/control-input-port-change-request";
constexpr const char* kTicksPerBeatUri = "http://kxstudio.sf.net/ns/lv2ext/props#TimePositionTicksPerBeat";
constexpr const char* kKeyValueStateUri = "urn:wpk:KeyValueState";

// Used when the host gives no usable block length.
constexpr uint32_t kFallbackBufferSize = 2048;

// NextInstanceSettings are process-wide: instantiations are serialised from
// writing them until the wrapper has read them.
std::mutex sInstantiateLock;

LV2_URID mapUri(const LV2_URID_Map* map, const char* uri)
{
    return map->map(map->handle, uri);
}

bool isUri(const char* uri, const char* expected)
{
    return uri != nullptr && std::strcmp(uri, expected) == 0;
}

bool isUsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

// On entry and on exit of a call outside the audio thread: the lines run
// stored are written before this call's own, and lines a run on another
// thread stored while this call went on are written before it returns.
class ReportsWrittenOut {
public:
    ReportsWrittenOut() { w_writeDeferredReports(); }
    ~ReportsWrittenOut() { w_writeDeferredReports(); }
    ReportsWrittenOut(const ReportsWrittenOut&) = delete;
    ReportsWrittenOut& operator=(const ReportsWrittenOut&) = delete;
};

void mapUrids(Lv2Urids& urids, const LV2_URID_Map* map)
{
    urids.map = map;
    urids.atomBlank = mapUri(map, LV2_ATOM__Blank);
    urids.atomObject = mapUri(map, LV2_ATOM__Object);
    urids.atomDouble = mapUri(map, LV2_ATOM__Double);
    urids.atomFloat = mapUri(map, LV2_ATOM__Float);
    urids.atomInt = mapUri(map, LV2_ATOM__Int);
    urids.atomLong = mapUri(map, LV2_ATOM__Long);
    urids.atomPath = mapUri(map, LV2_ATOM__Path);
    urids.atomSequence = mapUri(map, LV2_ATOM__Sequence);
    urids.atomString = mapUri(map, LV2_ATOM__String);
    urids.atomURID = mapUri(map, LV2_ATOM__URID);
    urids.wpkKeyValueState = mapUri(map, kKeyValueStateUri);
    urids.midiEvent = mapUri(map, LV2_MIDI__MidiEvent);
    urids.patchSet = mapUri(map, LV2_PATCH__Set);
    urids.patchProperty = mapUri(map, LV2_PATCH__property);
    urids.patchValue = mapUri(map, LV2_PATCH__value);
    urids.timePosition = mapUri(map, LV2_TIME__Position);
    urids.timeBar = mapUri(map, LV2_TIME__bar);
    urids.timeBarBeat = mapUri(map, LV2_TIME__barBeat);
    urids.timeBeatUnit = mapUri(map, LV2_TIME__beatUnit);
    urids.timeBeatsPerBar = mapUri(map, LV2_TIME__beatsPerBar);
    urids.timeBeatsPerMinute = mapUri(map, LV2_TIME__beatsPerMinute);
    urids.timeTicksPerBeat = mapUri(map, kTicksPerBeatUri);
    urids.timeFrame = mapUri(map, LV2_TIME__frame);
    urids.timeSpeed = mapUri(map, LV2_TIME__speed);
}

// An option of the given type whose value can be read.
bool hasValueOfType(const LV2_Options_Option& option, LV2_URID type)
{
    return option.type == type && option.value != nullptr;
}

// Block length from the instantiation options: a nominal length ends the
// walk, a maximum length is taken unless a nominal one follows.  Leaves
// nextBufferSize 0 when none is usable.
void readBlockLength(
    const LV2_Options_Option* options, const LV2_URID_Map* map, bool& usingNominalBlockLength)
{
    nextBufferSize = 0;
    usingNominalBlockLength = false;
    for (const LV2_Options_Option* option = options; option->key != 0; ++option) {
        if (option->key == mapUri(map, LV2_BUF_SIZE__nominalBlockLength)) {
            if (hasValueOfType(*option, mapUri(map, LV2_ATOM__Int))) {
                nextBufferSize = static_cast<uint32_t>(*static_cast<const int32_t*>(option->value));
                usingNominalBlockLength = true;
            } else {
                w_logMessage("Host provides nominalBlockLength but has wrong value type");
            }
            break;
        }
        if (option->key == mapUri(map, LV2_BUF_SIZE__maxBlockLength)) {
            if (hasValueOfType(*option, mapUri(map, LV2_ATOM__Int)))
                nextBufferSize = static_cast<uint32_t>(*static_cast<const int32_t*>(option->value));
            else
                w_logMessage("Host provides maxBlockLength but has wrong value type");
        }
    }
}

// A stated event-buffer size, as the bound for the sequences run reads:
// false for a value that is not a positive Int.
bool readSequenceCapacity(const LV2_Options_Option& option, LV2_URID intType, uint32_t& capacity)
{
    if (!hasValueOfType(option, intType))
        return false;
    const int32_t bytes = *static_cast<const int32_t*>(option.value);
    if (bytes <= 0)
        return false;
    capacity = std::min(static_cast<uint32_t>(bytes), kLargestSequenceBytes);
    return true;
}

} // namespace

Lv2PluginInstance::~Lv2PluginInstance()
{
    delete[] controlPorts;
    delete[] lastControlValues;
    delete[] parameterRoles;
}

namespace {

// ---- instantiate ----------------------------------------------------------

LV2_Handle instantiate(
    const LV2_Descriptor*, double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
{
    const ReportsWrittenOut reports;
    const LV2_Options_Option* options = nullptr;
    const LV2_URID_Map* uridMap = nullptr;
    bool changeRequestsSupported = false;
    for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const LV2_Feature& feature = *features[i];
        if (isUri(feature.URI, LV2_OPTIONS__options))
            options = static_cast<const LV2_Options_Option*>(feature.data);
        else if (isUri(feature.URI, LV2_URID__map))
            uridMap = static_cast<const LV2_URID_Map*>(feature.data);
        else if (isUri(feature.URI, kChangeRequestUri))
            changeRequestsSupported = true;
    }

    if (options == nullptr) {
        w_logMessage("Options feature missing, cannot continue!");
        return nullptr;
    }
    if (uridMap == nullptr || uridMap->map == nullptr) {
        w_logMessage("URID Map feature missing, cannot continue!");
        return nullptr;
    }

    Lv2PluginInstance* instance = nullptr;
    {
        const std::lock_guard<std::mutex> settingsGuard(sInstantiateLock);

        bool usingNominalBlockLength = false;
        readBlockLength(options, uridMap, usingNominalBlockLength);
        if (nextBufferSize == 0) {
            w_logMessage("Host does not provide nominalBlockLength or maxBlockLength options");
            nextBufferSize = kFallbackBufferSize;
        }

        nextChangeRequestsSupported = changeRequestsSupported;
        nextBundlePath = bundlePath;
        nextSampleRate = sampleRate;
        if (std::getenv("RUNNING_UNDER_LV2LINT") != nullptr)
            nextProbeInstance = true;

        // The wrapper creates the plug-in, whose constructor reads the settings.
        instance = new (std::nothrow) Lv2PluginInstance;
        nextBundlePath = nullptr; // borrowed from the host for this call only
        if (instance == nullptr)
            return nullptr;

        instance->usingNominalBlockLength = usingNominalBlockLength;
        instance->sampleRate = sampleRate;
        instance->timePosition = PluginTimePosition();
        instance->positionCache = Lv2PositionCache();
        mapUrids(instance->urids, uridMap);
        instance->uridMap = uridMap;
    }

    const LV2_URID sequenceSizeKey = mapUri(uridMap, LV2_BUF_SIZE__sequenceSize);
    for (const LV2_Options_Option* option = options; option->key != 0; ++option)
        if (option->key == sequenceSizeKey)
            readSequenceCapacity(*option, instance->urids.atomInt, instance->sequenceCapacity);

    // Refuse an instance that could never work: without a plug-in every call
    // would be a reported no-op, and no plug-in can run at such a rate.
    if (!instance->wrapper.isValid()) {
        delete instance;
        return nullptr;
    }
    if (!isUsableSampleRate(sampleRate)) {
        w_logMessage("Host sample rate %g is not usable, cannot continue!", sampleRate);
        delete instance;
        return nullptr;
    }

    const uint32_t count = instance->wrapper.parameterCount();
    if (count != 0) {
        instance->controlPorts = new (std::nothrow) float*[count]();
        instance->lastControlValues = new (std::nothrow) float[count];
        instance->parameterRoles = new (std::nothrow) uint8_t[count];
        if (instance->controlPorts == nullptr || instance->lastControlValues == nullptr
            || instance->parameterRoles == nullptr) {
            delete instance;
            return nullptr;
        }
        for (uint32_t i = 0; i < count; ++i) {
            instance->lastControlValues[i] = instance->wrapper.parameterValue(i);
            uint8_t role = 0;
            if (instance->wrapper.isParameterOutput(i))
                role |= kRoleOutput;
            if (instance->wrapper.parameterDesignation(i) == DesignationEnabled)
                role |= kRoleInverted;
            instance->parameterRoles[i] = role;
            instance->hasOutputParameters |= (role & kRoleOutput) != 0;
        }
        instance->parameterCount = count;
    }
    return instance;
}

// ---- connect_port ---------------------------------------------------------

void connect_port(LV2_Handle handle, uint32_t port, void* data)
{
    Lv2PluginInstance* const instance = static_cast<Lv2PluginInstance*>(handle);
    switch (port) {
    case kPortAudioIn1:
    case kPortAudioIn2:
        instance->audioInputs[port - kPortAudioIn1] = static_cast<const float*>(data);
        break;
    case kPortAudioOut1:
    case kPortAudioOut2:
        instance->audioOutputs[port - kPortAudioOut1] = static_cast<float*>(data);
        break;
    case kPortEventsIn:
        instance->eventInput = static_cast<const LV2_Atom_Sequence*>(data);
        break;
    default: {
        const uint32_t index = port - kPortFirstParameter;
        if (index < instance->wrapper.parameterCount())
            instance->controlPorts[index] = static_cast<float*>(data);
        break;
    }
    }
}

// ---- activate -------------------------------------------------------------

// The working copy starts at a stopped 4/4 position at 120 beats per minute;
// the position cache and the plug-in's copy stay as they are until the next
// transport event.  After a deactivate the plug-in restarts as new, and its
// parameter ports are then applied as to a new instance: the next block
// hands over each port value that differs from what the plug-in now has.
// A parameter without a port keeps the value it had.
void activate(LV2_Handle handle)
{
    const ReportsWrittenOut reports;
    Lv2PluginInstance* const instance = static_cast<Lv2PluginInstance*>(handle);
    PluginTimePosition& position = instance->timePosition;
    position.playing = false;
    position.frame = 0;
    position.bbtValid = false;
    position.bar = 1;
    position.beat = 1;
    position.tick = 0.0;
    position.barStartTick = 0.0;
    position.beatsPerBar = 4.0f;
    position.beatUnit = 4.0f;
    position.ticksPerBeat = 1920.0;
    position.beatsPerMinute = 120.0;
    PluginWrapper& wrapper = instance->wrapper;
    if (!wrapper.activate())
        return;
    const uint32_t count = wrapper.parameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        if (wrapper.isParameterOutput(i))
            continue;
        const float kept = instance->lastControlValues[i];
        instance->lastControlValues[i] = wrapper.parameterValue(i);
        if (instance->controlPorts[i] == nullptr && kept != instance->lastControlValues[i]) {
            instance->lastControlValues[i] = kept;
            wrapper.setParameterValue(i, kept);
        }
    }
}

// ---- deactivate -----------------------------------------------------------

void deactivate(LV2_Handle handle)
{
    const ReportsWrittenOut reports;
    static_cast<Lv2PluginInstance*>(handle)->wrapper.deactivate();
}

// ---- cleanup --------------------------------------------------------------

// Destroys the plug-in without deactivating it.
void cleanup(LV2_Handle handle)
{
    const ReportsWrittenOut reports;
    delete static_cast<Lv2PluginInstance*>(handle);
}

// ---- options interface ----------------------------------------------------

// Answers the sample rate the plug-in runs at (an atom:Float the instance
// keeps, valid until the next options call).  The block lengths are not
// answered: the binding keeps one size, not the host's nominal and maximum
// apart.  The result is LV2_OPTIONS_ERR_BAD_KEY for a key not answered and
// LV2_OPTIONS_ERR_BAD_SUBJECT for a subject other than the instance, OR-ed;
// such entries are left as they were.
uint32_t options_get(LV2_Handle handle, LV2_Options_Option* options)
{
    const ReportsWrittenOut reports;
    Lv2PluginInstance* const instance = static_cast<Lv2PluginInstance*>(handle);
    if (options == nullptr)
        return LV2_OPTIONS_SUCCESS;

    uint32_t result = LV2_OPTIONS_SUCCESS;
    for (LV2_Options_Option* option = options; option->key != 0; ++option) {
        if (option->key != mapUri(instance->uridMap, LV2_PARAMETERS__sampleRate)) {
            result |= LV2_OPTIONS_ERR_BAD_KEY;
        } else if (option->context != LV2_OPTIONS_INSTANCE) {
            result |= LV2_OPTIONS_ERR_BAD_SUBJECT;
        } else {
            instance->answeredSampleRate = static_cast<float>(instance->sampleRate);
            option->type = instance->urids.atomFloat;
            option->size = sizeof(float);
            option->value = &instance->answeredSampleRate;
        }
    }
    return result;
}

// A new block length for the plug-in; false, with the size kept, for a
// length below the wrapper's bound of 2 frames (negative ones included,
// which as unsigned sizes would read as about 4.29e9).
bool setBlockLength(Lv2PluginInstance& instance, int32_t frames)
{
    if (frames < 2)
        return false;
    instance.wrapper.setBufferSize(static_cast<uint32_t>(frames));
    return true;
}

// Applies block-length, sample-rate and event-buffer-size changes.  The
// result is the options interface's: 0 when every option was applied, else
// LV2_OPTIONS_ERR_BAD_KEY for keys this binding does not handle OR-ed with
// LV2_OPTIONS_ERR_BAD_VALUE for values it refused or ignored (a wrong type,
// no value, a block length below 2, a rate the plug-in cannot run at, a
// maximum length while the block size came from a nominal one).  The walk always goes on to the end.
uint32_t options_set(LV2_Handle handle, const LV2_Options_Option* options)
{
    const ReportsWrittenOut reports;
    Lv2PluginInstance* const instance = static_cast<Lv2PluginInstance*>(handle);
    if (options == nullptr)
        return LV2_OPTIONS_SUCCESS;

    uint32_t result = LV2_OPTIONS_SUCCESS;
    const LV2_URID_Map* const map = instance->uridMap;
    for (const LV2_Options_Option* option = options; option->key != 0; ++option) {
        if (option->key == mapUri(map, LV2_BUF_SIZE__nominalBlockLength)) {
            if (!hasValueOfType(*option, instance->urids.atomInt)) {
                w_logMessage("Host changed nominalBlockLength but with wrong value type");
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
            } else if (!setBlockLength(*instance, *static_cast<const int32_t*>(option->value))) {
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
            }
        } else if (option->key == mapUri(map, LV2_BUF_SIZE__maxBlockLength)) {
            if (instance->usingNominalBlockLength) {
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
            } else if (hasValueOfType(*option, instance->urids.atomInt)) {
                if (!setBlockLength(*instance, *static_cast<const int32_t*>(option->value)))
                    result |= LV2_OPTIONS_ERR_BAD_VALUE;
            } else {
                w_logMessage("Host changed maxBlockLength but with wrong value type");
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
            }
        } else if (option->key == mapUri(map, LV2_PARAMETERS__sampleRate)) {
            if (!hasValueOfType(*option, instance->urids.atomFloat)) {
                w_logMessage("Host changed sampleRate but with wrong value type");
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
                continue;
            }
            const double sampleRate = *static_cast<const float*>(option->value);
            if (!std::isfinite(sampleRate))
                w_logMessage("Host changed sampleRate to %g, ignored", sampleRate);
            // Reports a rate that is not above 0; refuses every unusable
            // rate and every rate the plug-in cannot run at.  The binding
            // keeps the rate the plug-in runs at.
            if (instance->wrapper.setSampleRate(sampleRate))
                instance->sampleRate = sampleRate;
            else
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
        } else if (option->key == mapUri(map, LV2_BUF_SIZE__sequenceSize)) {
            if (!readSequenceCapacity(*option, instance->urids.atomInt, instance->sequenceCapacity))
                result |= LV2_OPTIONS_ERR_BAD_VALUE;
        } else {
            result |= LV2_OPTIONS_ERR_BAD_KEY;
        }
    }
    return result;
}

const LV2_Options_Interface sOptionsInterface = { options_get, options_set };

// ---- extension data -------------------------------------------------------

const void* extension_data(const char* uri)
{
    if (isUri(uri, LV2_OPTIONS__interface))
        return &sOptionsInterface;
    return nullptr;
}

// ---- descriptor -----------------------------------------------------------

const LV2_Descriptor sDescriptor = {
    kPluginUri,
    instantiate,
    connect_port,
    activate,
    lv2Run,
    deactivate,
    cleanup,
    extension_data,
};

} // namespace

} // namespace WPK

extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index == 0 ? &WPK::sDescriptor : nullptr;
}
