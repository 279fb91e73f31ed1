/*
 * Implements the plug-in base: the constructor takes the process-wide next* settings into a
 * PluginData record, and the virtual operations get neutral defaults that a concrete plug-in
 * overrides. The settings must therefore be written before construction; later changes to them do
 * not reach an existing plug-in. The record lives as long as the base, and the host accessors read
 * from it, falling back to fixed values when it could not be allocated.
 */
#include "framework/src/Plugin.hpp"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/extra/Diagnostics.hpp"

namespace WPK {

// ---- NextInstanceSettings -------------------------------------------------

uint32_t nextBufferSize = 0;
double nextSampleRate = 0.0;
const char* nextBundlePath = nullptr;
bool nextChangeRequestsSupported = false;
bool nextProbeInstance = false;

// Written as a negation so that NaN counts as not zero.
bool w_isNotZero(double value)
{
    // DBL_EPSILON is about 2.2e-16, so 1e-17 counts as zero, while 44100.0 and infinity do not.
    return !(std::fabs(value) < DBL_EPSILON);
}

// ---- records --------------------------------------------------------------

ParameterEnumeration::~ParameterEnumeration()
{
    if (ownsValues)
        delete[] values;
}

// Members are destroyed after this body, in reverse order of declaration.
PluginData::~PluginData()
{
    // delete[] runs each parameter's destructor, which in turn releases the enumeration values it
    // owns.
    delete[] parameters;
    delete[] portGroups;
    std::free(bundlePath);
}

// ---- Plugin ---------------------------------------------------------------

namespace {

// The base constructor's checks belong to the plug-in layer's internal unit
// and report its name with fixed lines.
constexpr const char* kUnit = "PluginInternal.hpp";

} // namespace

Plugin::Plugin(uint32_t parameterCount, uint32_t programCount, uint32_t stateCount)
    : fData(new (std::nothrow) PluginData)
{
    // Without data the wrapper reports "fData != nullptr" and stays inert.
    if (fData == nullptr)
        return;

    fData->changeRequestsSupported = nextChangeRequestsSupported;
    fData->probeInstance = nextProbeInstance;
    fData->bufferSize = nextBufferSize;
    fData->sampleRate = nextSampleRate;
    // The pointer is only borrowed, so the text is duplicated; strdup uses malloc, hence the free
    // in ~PluginData.
    if (nextBundlePath != nullptr)
        fData->bundlePath = strdup(nextBundlePath);

    // The checks below print their condition as written, so these local names are part of the
    // reported text.
    const uint32_t bufferSize = fData->bufferSize;
    const double sampleRate = fData->sampleRate;
    // These checks only report; construction goes on with the zero value stored.
    W_CHECK_AT(bufferSize != 0, kUnit, 220);
    W_CHECK_AT(w_isNotZero(sampleRate), kUnit, 221);

    // The four audio ports are default records already (PluginData::audioPorts).
    if (parameterCount != 0) {
        fData->parameters = new (std::nothrow) PluginParameter[parameterCount];
        // Set only once the array exists, so after a failed allocation the count stays 0 and
        // matches the null pointer.
        if (fData->parameters != nullptr)
            fData->parameterCount = parameterCount;
    }

    if (programCount != 0)
        w_logFailure("WPK warning: Plugins with programs must define `WPK_PLUGIN_WANT_PROGRAMS` to 1");
    if (stateCount != 0)
        w_logFailure("WPK warning: Plugins with state must define `WPK_PLUGIN_WANT_STATE` to 1");
}

Plugin::~Plugin()
{
    // Runs after the derived destructor, which can therefore still read pluginData().
    delete fData;
}

const char* Plugin::pluginName() const
{
    return pluginLabel();
}
const char* Plugin::pluginDescription() const
{
    return "";
}
const char* Plugin::pluginHomePage() const
{
    return "";
}

void Plugin::describeAudioPort(bool isInput, uint32_t index, PluginAudioPort& port)
{
    // Ports are numbered from 1 for display: input 0 becomes "Audio Input 1" with symbol
    // "audio_in_1", and CV output 1 becomes "CV Output 2" with "cv_out_2". The hints must be set
    // before this call, as they choose the wording.
    const String number(index + 1);
    if ((port.hints & AudioPortIsCV) != 0) {
        port.name = isInput ? "CV Input " : "CV Output ";
        port.symbol = isInput ? "cv_in_" : "cv_out_";
    } else {
        port.name = isInput ? "Audio Input " : "Audio Output ";
        port.symbol = isInput ? "audio_in_" : "audio_out_";
    }
    port.name += number;
    port.symbol += number;
}

void Plugin::describeParameter(uint32_t, PluginParameter&) { }

void Plugin::describePortGroup(uint32_t groupId, PluginPortGroup& group)
{
    switch (groupId) {
    case kPortGroupNone:
        group.name.clear();
        group.symbol.clear();
        break;
    case kPortGroupMonoId:
        group.name = "Mono";
        group.symbol = "wpk_mono";
        break;
    case kPortGroupStereoId:
        group.name = "Stereo";
        group.symbol = "wpk_stereo";
        break;
    // An id of the plug-in's own leaves the record untouched; an override has to fill in its name
    // and symbol.
    default:
        break;
    }
}

float Plugin::parameterValue(uint32_t) const
{
    return 0.0f;
}
void Plugin::applyParameterValue(uint32_t, float) { }
void Plugin::onActivate() { }
void Plugin::onDeactivate() { }
void Plugin::onBufferSizeChange(uint32_t) { }
bool Plugin::onSampleRateChange(double)
{
    return true;
}
void Plugin::onOtherNotification() { }
void Plugin::onRestart() { }

double Plugin::hostSampleRate() const
{
    return fData != nullptr ? fData->sampleRate : 0.0;
}

const PluginTimePosition& Plugin::hostTimePosition() const
{
    // The function returns a reference, so the fallback must outlive the call. Its defaults mean
    // not playing and no valid bar position.
    static const PluginTimePosition sStopped;
    return fData != nullptr ? fData->timePosition : sStopped;
}

} // namespace WPK
