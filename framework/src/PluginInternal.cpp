/*
 * Drives one plug-in instance on behalf of a binding: it creates the plug-in, has it fill in its
 * ports and parameters, then answers queries from that data and forwards calls. Declarations are
 * read from the data block borrowed from the plug-in, while identity, parameter values and
 * processing go to the plug-in itself. Two flags carry the activation state from activate,
 * deactivate and run into one another. Size and rate changes leave both flags alone, so they don't
 * count as a host deactivation. The guards lean on the two pointers set during construction, which
 * is why a failed creation still leaves an object that can be queried and destroyed.
 */
#include "framework/src/PluginInternal.hpp"

#include <cfloat>
#include <cmath>
#include <new>

#include "framework/extra/Diagnostics.hpp"

namespace WPK {

namespace {

// Every guard of the wrapper reports this unit name and a fixed line number.
constexpr const char* kUnit = "PluginInternal.hpp";

// Returned by queries whose guard fails.  Built when the library is loaded,
// released when it is unloaded; never written.
const String sFallbackString;
// The accessors return references, so these records need static storage: a fallback local to the
// accessor would dangle as soon as it returned.
const PluginAudioPort sFallbackAudioPort;
const PluginPortGroup sFallbackPortGroup;
const ParameterEnumeration sFallbackEnumeration;
const ParameterRange sFallbackRange; // default 0.0, minimum 0.0, maximum 1.0

// A throwing factory and one that returns null end up the same: the exception stops here, and the
// constructor only has to test for null.
Plugin* createPlugin()
{
    try {
        return makePlugin();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

// ---- construction ---------------------------------------------------------

PluginWrapper::PluginWrapper()
    : fPlugin(createPlugin())
    , fData(nullptr)
    , fIsActive(false)
    , fWasDeactivated(false)
{
    // The data pointer can only be read through an existing plug-in, so it stays null otherwise
    // and the guards below leave the constructor early. isValid then answers false.
    if (fPlugin != nullptr)
        fData = fPlugin->fData;
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 338, );
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 339, );

    // Fixed layout of the four slots: inputs in 0 and 1, outputs in 2 and 3. audioPort computes
    // its slot from this order, so both must change together.
    fPlugin->describeAudioPort(true, 0, fData->audioPorts[0]);
    fPlugin->describeAudioPort(true, 1, fData->audioPorts[1]);
    fPlugin->describeAudioPort(false, 0, fData->audioPorts[2]);
    fPlugin->describeAudioPort(false, 1, fData->audioPorts[3]);

    for (uint32_t i = 0; i < fData->parameterCount; ++i)
        fPlugin->describeParameter(i, fData->parameters[i]);

    // Has to come last, because it reads the group ids that the describe calls above have just
    // filled in.
    collectPortGroups();
}

PluginWrapper::~PluginWrapper()
{
    // Frees nothing else: fData is borrowed from the plug-in, and deleting a null plug-in has no
    // effect.
    delete fPlugin;
}

// One entry per distinct group id of the audio ports and parameters, ordered
// by id.  Ids below the entry count are the plug-in's own groups; larger ids
// get the predefined data of the base class (mono, stereo, or nothing).
void PluginWrapper::collectPortGroups()
{
    // Upper bound for distinct ids: one per audio port plus one per parameter, so 10 parameters
    // give 14 slots. The insertion below relies on it and does no bounds check of its own.
    const uint32_t candidateCount = 4 + fData->parameterCount;
    uint32_t* const ids = new (std::nothrow) uint32_t[candidateCount];
    if (ids == nullptr)
        return;

    uint32_t count = 0;
    // Insertion into a sorted array without duplicates. With ids {1, 5} and a new id 3, the scan
    // stops at slot 1, 5 moves to slot 2, and the result is {1, 3, 5}.
    auto insertSorted = [&](uint32_t id) {
        if (id == kPortGroupNone)
            return;
        uint32_t at = 0;
        while (at < count && ids[at] < id)
            ++at;
        if (at < count && ids[at] == id)
            return;
        // Runs from the end downwards, so an entry is copied to its new slot before its old one is
        // overwritten.
        for (uint32_t k = count; k > at; --k)
            ids[k] = ids[k - 1];
        ids[at] = id;
        ++count;
    };
    for (const PluginAudioPort& port : fData->audioPorts)
        insertSorted(port.groupId);
    for (uint32_t i = 0; i < fData->parameterCount; ++i)
        insertSorted(fData->parameters[i].groupId);

    if (count != 0) {
        fData->portGroups = new (std::nothrow) PluginPortGroup[count];
        if (fData->portGroups != nullptr) {
            // Set only once the array exists. The lookups loop up to this count, so a failed
            // allocation must not raise it.
            fData->portGroupCount = count;
            for (uint32_t i = 0; i < count; ++i) {
                PluginPortGroup& group = fData->portGroups[i];
                group.groupId = ids[i];
                // With ids {0, 1, 700} the count is 3: 0 and 1 go to the plug-in, 700 to the base
                // class. A plug-in must number its groups from 0 without gaps, since with {0, 2}
                // the count is 2 and id 2 would get base class data. The qualified call bypasses
                // the plug-in's override.
                if (ids[i] < count)
                    fPlugin->describePortGroup(ids[i], group);
                else
                    fPlugin->Plugin::describePortGroup(ids[i], group);
            }
        }
    }
    delete[] ids;
}

// ---- identity -------------------------------------------------------------

const char* PluginWrapper::pluginName() const
{
    // An empty string instead of null lets the binding use the result without a check. The other
    // text queries below follow the same rule.
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 501, "");
    return fPlugin->pluginName();
}

const char* PluginWrapper::pluginLabel() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 508, "");
    return fPlugin->pluginLabel();
}

const char* PluginWrapper::pluginDescription() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 515, "");
    return fPlugin->pluginDescription();
}

const char* PluginWrapper::pluginMaker() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 522, "");
    return fPlugin->pluginMaker();
}

const char* PluginWrapper::pluginHomePage() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 529, "");
    return fPlugin->pluginHomePage();
}

const char* PluginWrapper::pluginLicense() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 536, "");
    return fPlugin->pluginLicense();
}

uint32_t PluginWrapper::pluginVersion() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 543, 0);
    return fPlugin->pluginVersion();
}

int64_t PluginWrapper::pluginUniqueId() const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 550, 0);
    return fPlugin->pluginUniqueId();
}

// ---- declarations ---------------------------------------------------------

const PluginAudioPort& PluginWrapper::audioPort(bool isInput, uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 574, sFallbackAudioPort);
    W_CHECK_RETURN_AT(index < 2, kUnit, 575, sFallbackAudioPort);
    // Output 1 is slot 3. The guard on index keeps an input index of 2 from reaching into the
    // outputs.
    return fData->audioPorts[isInput ? index : 2 + index];
}

uint32_t PluginWrapper::parameterCount() const
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 630, 0);
    return fData->parameterCount;
}

uint32_t PluginWrapper::parameterHints(uint32_t index) const
{
    // The null test must stand first, as the second half dereferences fData. With no parameters,
    // every index fails.
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 644, 0);
    return fData->parameters[index].hints;
}

bool PluginWrapper::isParameterOutput(uint32_t index) const
{
    // An index out of range yields hints of 0 and so counts as not being an output.
    return (parameterHints(index) & ParamOutput) != 0;
}

ParameterDesignation PluginWrapper::parameterDesignation(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 651, DesignationNone);
    return static_cast<ParameterDesignation>(fData->parameters[index].designation);
}

const String& PluginWrapper::parameterName(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 690, sFallbackString);
    return fData->parameters[index].name;
}

const String& PluginWrapper::parameterShortName(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 697, sFallbackString);
    return fData->parameters[index].shortName;
}

const String& PluginWrapper::parameterSymbol(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 704, sFallbackString);
    return fData->parameters[index].symbol;
}

const String& PluginWrapper::parameterUnit(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 711, sFallbackString);
    return fData->parameters[index].unit;
}

const String& PluginWrapper::parameterDescription(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 718, sFallbackString);
    return fData->parameters[index].description;
}

const ParameterEnumeration& PluginWrapper::parameterEnumeration(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 725, sFallbackEnumeration);
    return fData->parameters[index].enumeration;
}

const ParameterRange& PluginWrapper::parameterRange(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 732, sFallbackRange);
    return fData->parameters[index].range;
}

uint8_t PluginWrapper::parameterMidiController(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 739, 0);
    return fData->parameters[index].midiController;
}

uint32_t PluginWrapper::parameterGroupId(uint32_t index) const
{
    // The fallback is not 0, because 0 can be the id of one of the plug-in's own groups.
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 746, kPortGroupNone);
    return fData->parameters[index].groupId;
}

// ---- parameter values -----------------------------------------------------

float PluginWrapper::parameterValue(uint32_t index) const
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 761, 0.0f);
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 762, 0.0f);
    // The current value lives in the plug-in, not in the declared data, so it is asked for on
    // every call.
    return fPlugin->parameterValue(index);
}

void PluginWrapper::setParameterValue(uint32_t index, float value)
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 769, );
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->parameterCount, kUnit, 770, );
    // Handed on as given: nothing here clamps the value to the parameter's declared range.
    fPlugin->applyParameterValue(index, value);
}

// ---- port groups ----------------------------------------------------------

uint32_t PluginWrapper::portGroupCount() const
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 795, 0);
    return fData->portGroupCount;
}

const PluginPortGroup& PluginWrapper::portGroupById(uint32_t groupId) const
{
    // Asking when there are no groups at all is reported, while an unknown id among existing
    // groups quietly gets the fallback at the end.
    W_CHECK_RETURN_AT(fData != nullptr && fData->portGroupCount != 0, kUnit, 802, sFallbackPortGroup);
    // Ids can be sparse, so an id is not an array index and has to be searched for.
    for (uint32_t i = 0; i < fData->portGroupCount; ++i)
        if (fData->portGroups[i].groupId == groupId)
            return fData->portGroups[i];
    return sFallbackPortGroup;
}

const PluginPortGroup& PluginWrapper::portGroupByIndex(uint32_t index) const
{
    W_CHECK_RETURN_AT(fData != nullptr && index < fData->portGroupCount, kUnit, 817, sFallbackPortGroup);
    return fData->portGroups[index];
}

const String& PluginWrapper::portGroupSymbol(uint32_t groupId) const
{
    // Unlike portGroupById, having no groups is not reported here: the loop simply finds nothing.
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 824, sFallbackString);
    for (uint32_t i = 0; i < fData->portGroupCount; ++i)
        if (fData->portGroups[i].groupId == groupId)
            return fData->portGroups[i].symbol;
    return sFallbackString;
}

// ---- host state and processing --------------------------------------------

void PluginWrapper::setTimePosition(const PluginTimePosition& position)
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 942, );
    fData->timePosition = position;
}

bool PluginWrapper::activate()
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 957, false);
    // The reported condition text is "! fIsActive", space included.
    // clang-format off
    W_CHECK_RETURN_AT(! fIsActive, kUnit, 958, false);
    // clang-format on
    fIsActive = true;
    // LV2 hosts switch a plug-in off and on, or restart their engine, with
    // deactivate and activate, and expect nothing of the audio before.
    const bool restart = fWasDeactivated;
    if (restart) {
        // Consumed before the callback, so one deactivate leads to at most one restart.
        fWasDeactivated = false;
        fPlugin->onRestart();
    }
    fPlugin->onActivate();
    // The LV2 binding uses this result to decide whether its remembered parameter values must be
    // reconciled with the restarted plug-in.
    return restart;
}

void PluginWrapper::deactivate()
{
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 966, );
    W_CHECK_RETURN_AT(fIsActive, kUnit, 967, );
    // Both flags change before the callback, so isActive already answers false while onDeactivate
    // runs.
    fIsActive = false;
    fWasDeactivated = true;
    fPlugin->onDeactivate();
}

void PluginWrapper::run(const float** inputs, float** outputs, uint32_t frames)
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 1004, );
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 1005, );

    // Covers hosts that process without activating first. fWasDeactivated is left as it is, so a
    // pending restart waits for a later explicit activate.
    if (!fIsActive) {
        fIsActive = true;
        fPlugin->onActivate();
    }
    // Marks in the shared data the span in which the plug-in is inside process.
    fData->isProcessing = true;
    fPlugin->process(inputs, outputs, frames);
    fData->isProcessing = false;
}

void PluginWrapper::setBufferSize(uint32_t bufferSize)
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 1049, );
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 1050, );
    W_CHECK_AT(bufferSize >= 2, kUnit, 1051);

    // Leaving here spares an active plug-in a needless deactivate and activate cycle.
    if (bufferSize == fData->bufferSize)
        return;
    fData->bufferSize = bufferSize;
    if (fIsActive) {
        // The callbacks are called directly, not through deactivate and activate: those would set
        // fWasDeactivated and make the plug-in restart.
        fPlugin->onDeactivate();
        fPlugin->onBufferSizeChange(bufferSize);
        fPlugin->onActivate();
    } else {
        fPlugin->onBufferSizeChange(bufferSize);
    }
}

bool PluginWrapper::setSampleRate(double sampleRate)
{
    W_CHECK_RETURN_AT(fData != nullptr, kUnit, 1070, false);
    W_CHECK_RETURN_AT(fPlugin != nullptr, kUnit, 1071, false);
    // Only reports; the test below does the refusing. NaN and -1 are reported here, whereas
    // infinity passes this check and is refused by the isfinite test.
    W_CHECK_AT(sampleRate > 0.0, kUnit, 1072);

    // No plug-in can run at such a rate: keep the current one.
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        return false;
    // In effect a test for equality: near 48000 neighbouring doubles lie about 7e-12 apart, far
    // more than DBL_EPSILON at about 2.2e-16.
    if (std::fabs(sampleRate - fData->sampleRate) < DBL_EPSILON)
        return true;
    // Kept because the new rate is stored before the plug-in is asked, so a refusal has to be
    // undone.
    const double previousRate = fData->sampleRate;
    fData->sampleRate = sampleRate;
    bool accepted;
    if (fIsActive) {
        fPlugin->onDeactivate();
        accepted = fPlugin->onSampleRateChange(sampleRate);
        fPlugin->onActivate();
    } else {
        accepted = fPlugin->onSampleRateChange(sampleRate);
    }
    // If 48000 is current and 96000 is refused, 48000 is restored. A later request for 96000 then
    // reaches the plug-in again instead of passing as unchanged.
    if (!accepted)
        fData->sampleRate = previousRate;
    return accepted;
}

} // namespace WPK
