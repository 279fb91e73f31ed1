// The LV2 description writer.
//
// A packaging step loads the module and calls lv2_generate_ttl once; it
// writes "manifest.ttl" and "<base name>.ttl" into the current directory.
// The plug-in's ports, parameters and groups are read from a description-only
// instance behind a PluginWrapper.  Each file's text is assembled in one
// String and written in one piece.  Build time only: nothing here is meant for
// an audio thread.
//
// Text conventions of both files: lines end with a single line feed, no tabs;
// 4 spaces indent a property of the plug-in, 8 a property of a port or of the
// maintainer, 12 a property inside a port's nested node.  Real numbers go
// through String(float), which formats with "%.12g" in the "C" locale, so the
// decimal separator is always a point.

#include "framework/src/PluginLV2export.hpp"

#include "framework/extra/Diagnostics.hpp"
#include "framework/src/Plugin.hpp"
#include "framework/src/PluginInternal.hpp"

#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/midi/midi.h"
#include "lv2/options/options.h"
#include "lv2/parameters/parameters.h"
#include "lv2/patch/patch.h"
#include "lv2/port-groups/port-groups.h"
#include "lv2/port-props/port-props.h"
#include "lv2/resize-port/resize-port.h"
#include "lv2/time/time.h"
#include "lv2/units/units.h"
#include "lv2/urid/urid.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace WPK {
namespace {

// ---------------------------------------------------------------------------
// Constants of this build

constexpr const char* kPluginUri = "urn:wirekiln:Reelmirage";
constexpr const char* kModBrand = "Wirekiln";
constexpr const char* kModLabel = "Reelmirage";

constexpr const char* kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRdfsNamespace = "http://www.w3.org/2000/01/rdf-schema#";
constexpr const char* kDoapNamespace = "http://usefulinc.com/ns/doap#";
constexpr const char* kFoafNamespace = "http://xmlns.com/foaf/0.1/";
constexpr const char* kSpdxNamespace = "http://spdx.org/rdf/terms#";
constexpr const char* kModNamespace = "http://moddevices.com/ns/mod#";
constexpr const char* kDarkglassNamespace = "http://www.darkglass.com/lv2/ns#";
constexpr const char* kKxPortPropsNamespace = "http://kxstudio.sf.net/ns/lv2ext/props#";

constexpr const char* kSpdxSite = "https://spdx.org";
constexpr const char* kOsiSite = "https://opensource.org";

// Port layout of the LV2 binding: audio inputs, audio outputs, the event
// input, then one control port per parameter.
constexpr uint32_t kAudioInputCount = 2;
constexpr uint32_t kAudioOutputCount = 2;
// With two inputs and two outputs the event port gets index 4, and the first parameter gets 5. A
// host connects ports by these numbers, so the order in which the ports are counted here is part
// of the plug-in's contract.
constexpr uint32_t kEventInputIndex = kAudioInputCount + kAudioOutputCount;
constexpr uint32_t kFirstControlPortIndex = kEventInputIndex + 1;
constexpr int32_t kEventBufferMinimumSize = 2048;

// Settings of the instance created only to be described.
constexpr uint32_t kDescriptionBufferSize = 512;
constexpr double kDescriptionSampleRate = 44100.0;

// Feature and option lists: a full URI or a prefixed name per entry.
const char* const kOptionalFeatures[]
    = { LV2_CORE__hardRTCapable, LV2_BUF_SIZE__boundedBlockLength, nullptr };
// Lists end with a null entry, which appendListStatement relies on to stop. "opts:options" is a
// prefixed name, so it needs the "opts" row of the prefix table to mean anything in the finished
// file.
const char* const kRequiredFeatures[] = { "opts:options", LV2_URID__map, nullptr };
const char* const kSupportedOptions[]
    = { LV2_BUF_SIZE__nominalBlockLength, LV2_BUF_SIZE__maxBlockLength, LV2_PARAMETERS__sampleRate, nullptr };

// The label is stored without its colon, which lv2AppendPluginHead adds. A prefix used anywhere in
// the plug-in's text needs a row in the table below, or a Turtle parser rejects the file.
struct NamespacePrefix {
    const char* label;
    const char* uri;
};

// All fifteen are written, used or not.
const NamespacePrefix kPluginFilePrefixes[] = {
    { "atom", LV2_ATOM_PREFIX },
    { "dg", kDarkglassNamespace },
    { "doap", kDoapNamespace },
    { "foaf", kFoafNamespace },
    { "lv2", LV2_CORE_PREFIX },
    { "midi", LV2_MIDI_PREFIX },
    { "mod", kModNamespace },
    { "opts", LV2_OPTIONS_PREFIX },
    { "pg", LV2_PORT_GROUPS_PREFIX },
    { "patch", LV2_PATCH_PREFIX },
    { "rdf", kRdfNamespace },
    { "rdfs", kRdfsNamespace },
    { "rsz", LV2_RESIZE_PORT_PREFIX },
    { "spdx", kSpdxNamespace },
    { "unit", LV2_UNITS_PREFIX },
};

// Upper-case spellings of licence names, matched exactly, and the SPDX
// identifier of the page each one links to.
struct LicenceRow {
    // Room for five spellings and the terminator. The "GPL-2.0-or-later" row already uses all six
    // places, so a sixth spelling there needs a larger array.
    const char* variants[6]; // null-terminated
    const char* spdxIdentifier;
};

// Row order does not matter, because the whole string is compared: "GPL2" cannot catch "GPL2+". A
// new spelling must be entered in upper case, since appendLicence compares it with an upper-cased
// copy.
const LicenceRow kLicenceTable[] = {
    { { "AGPL-1.0-ONLY", "AGPL1", "AGPLV1", nullptr }, "AGPL-1.0-only" },
    { { "AGPL-1.0-OR-LATER", "AGPL1+", "AGPLV1+", nullptr }, "AGPL-1.0-or-later" },
    { { "AGPL-3.0-ONLY", "AGPL3", "AGPLV3", nullptr }, "AGPL-3.0-only" },
    { { "AGPL-3.0-OR-LATER", "AGPL3+", "AGPLV3+", nullptr }, "AGPL-3.0-or-later" },
    { { "APACHE-2.0", "APACHE2", "APACHE-2", nullptr }, "Apache-2.0" },
    { { "BSD-2-CLAUSE", "BSD2", "BSD-2", nullptr }, "BSD-2-Clause" },
    { { "BSD-3-CLAUSE", "BSD3", "BSD-3", nullptr }, "BSD-3-Clause" },
    { { "GPL-2.0-ONLY", "GPL2", "GPLV2", nullptr }, "GPL-2.0-only" },
    { { "GPL-2.0-OR-LATER", "GPL2+", "GPLV2+", "GPLV2.0+", "GPL V2+", nullptr }, "GPL-2.0-or-later" },
    { { "GPL-3.0-ONLY", "GPL3", "GPLV3", nullptr }, "GPL-3.0-only" },
    { { "GPL-3.0-OR-LATER", "GPL3+", "GPLV3+", "GPLV3.0+", "GPL V3+", nullptr }, "GPL-3.0-or-later" },
    { { "ISC", nullptr }, "ISC" },
    { { "LGPL-2.0-ONLY", "LGPL2", "LGPLV2", nullptr }, "LGPL-2.0-only" },
    { { "LGPL-2.0-OR-LATER", "LGPL2+", "LGPLV2+", nullptr }, "LGPL-2.0-or-later" },
    { { "LGPL-2.1-ONLY", "LGPL2.1", "LGPLV2.1", nullptr }, "LGPL-2.1-only" },
    { { "LGPL-2.1-OR-LATER", "LGPL2.1+", "LGPLV2.1+", nullptr }, "LGPL-2.1-or-later" },
    { { "LGPL-3.0-ONLY", "LGPL3", "LGPLV3", nullptr }, "LGPL-3.0-only" },
    { { "LGPL-3.0-OR-LATER", "LGPL3+", "LGPLV3+", nullptr }, "LGPL-3.0-or-later" },
    { { "MIT", nullptr }, "MIT" },
};

// Units with a predefined LV2 unit, by lower-case spelling.
struct UnitRow {
    // The lookup in appendUnit lower-cases the parameter's unit first, so an entry with a capital
    // letter would never match.
    const char* lowerCaseUnit;
    const char* line;
};

const UnitRow kUnitTable[] = {
    { "db", "        unit:unit unit:db ;" },
    { "hz", "        unit:unit unit:hz ;" },
    { "khz", "        unit:unit unit:khz ;" },
    { "mhz", "        unit:unit unit:mhz ;" },
    { "ms", "        unit:unit unit:ms ;" },
    { "s", "        unit:unit unit:s ;" },
    { "%", "        unit:unit unit:pc ;" },
};

// ---------------------------------------------------------------------------
// Text helpers

// Appends every piece (C text or String), then a line feed.
template <typename... Pieces> void appendLine(String& text, const Pieces&... pieces)
{
    ((void)(text += pieces), ...);
    // With no pieces this leaves just an empty line. A last piece that itself ends in a line feed,
    // such as " ;\n", therefore puts a blank line after the statement.
    text += "\n";
}

// Text values go between plain quotes, or between long quotes when they hold
// a double quote (free descriptions: also a line feed).  Nothing is escaped.
String quoted(const String& value, bool longQuotesForLineFeed)
{
    // A name like 12" Tape comes out as """12" Tape""", while Tape comes out as "Tape". The flag
    // is set for the plug-in and parameter descriptions and left off for names and labels.
    const bool longQuotes = value.contains('"') || (longQuotesForLineFeed && value.contains('\n'));
    const char* quote = longQuotes ? "\"\"\"" : "\"";
    String result(quote);
    result += value;
    result += quote;
    return result;
}

// Whole-number values: conversion toward zero, "%d".  Values beyond the int32
// range saturate and NaN gives 0, where a plain cast would be undefined.
String integerText(float value)
{
    // NaN has to be caught first: both comparisons below are false for it, so it would reach the
    // cast.
    if (std::isnan(value))
        return String(int32_t(0));
    // As a float this constant is 2147483648, one more than the int32 maximum. The test must be
    // >=, so that exactly this value saturates too; the next smaller float, 2147483520, still fits
    // the cast.
    if (value >= 2147483647.0f)
        return String(int32_t(INT32_MAX));
    if (value <= -2147483648.0f)
        return String(int32_t(INT32_MIN));
    return String(static_cast<int32_t>(value));
}

// Half away from zero: move half a unit outwards, then convert toward zero.
String roundedIntegerText(float value)
{
    // For example 2.5 becomes 3.0 and gives 3, 2.4 becomes 2.9 and gives 2, and -2.5 becomes -3.0
    // and gives -3. NaN takes the second branch, stays NaN and ends as 0 in integerText.
    return integerText(value >= 0.0f ? value + 0.5f : value - 0.5f);
}

bool isFullUri(const char* entry)
{
    // The "urn:" form needs its own test because it has no "://". A prefixed name such as
    // "opts:options" fails both tests and is written without angle brackets, which is how Turtle
    // tells the two apart.
    return std::strstr(entry, "://") != nullptr || std::strncmp(entry, "urn:", 4) == 0;
}

// "    K e0 ,\n" + aligned further entries; the last ends with " ;" and an
// empty line.
void appendListStatement(String& text, const char* keyword, const char* const* entries)
{
    // The indent covers the 4 leading spaces, the keyword and one space, so further entries line
    // up under the first. For "lv2:optionalFeature", 19 characters long, that is 24 spaces.
    String indent;
    for (size_t i = 0, width = 4 + std::strlen(keyword) + 1; i < width; ++i)
        indent += " ";

    // A list whose first entry is null writes nothing at all, not even the keyword.
    for (size_t i = 0; entries[i] != nullptr; ++i) {
        if (i == 0) {
            text += "    ";
            text += keyword;
            text += " ";
        } else {
            text += indent;
        }
        if (isFullUri(entries[i])) {
            text += "<";
            text += entries[i];
            text += ">";
        } else {
            text += entries[i];
        }
        // Looking one entry ahead stays inside the array, because the current entry is not the
        // terminator. It decides between a comma, which continues the list, and the semicolon that
        // ends the statement.
        text += entries[i + 1] != nullptr ? " ,\n" : " ;\n\n";
    }
}

String portGroupReference(const PluginWrapper& wrapper, uint32_t groupId)
{
    // The address between the brackets must match, character for character, the subject that
    // appendPortGroup writes for the same group. Both are built from kPluginUri, "#portGroup_" and
    // the group's symbol; change one and the ports point to a group that is not described.
    String line("        pg:group <");
    line += kPluginUri;
    line += "#portGroup_";
    line += wrapper.portGroupSymbol(groupId);
    line += "> ;";
    return line;
}

// ---------------------------------------------------------------------------
// Port statements

// Opens the port with the given position in its statement.
void openPort(String& text, uint32_t position)
{
    // Only the first port of a statement names the property. The later ones are further objects of
    // the same lv2:port, which is why closePort must end the port before them with a comma.
    appendLine(text, position == 0 ? "    lv2:port [" : "    [");
}

void closePort(String& text, bool isLast)
{
    // The last port ends the statement with a semicolon and adds a blank line, leaving the
    // plug-in's subject open for the next property. A wrong isLast breaks the syntax of everything
    // that follows.
    appendLine(text, isLast ? "    ] ;\n" : "    ] ,");
}

void appendAudioPortStatement(String& text, const PluginWrapper& wrapper, bool isInput)
{
    const uint32_t count = isInput ? kAudioInputCount : kAudioOutputCount;
    // Outputs are numbered after the inputs: output 0 gets index 2 and output 1 gets index 3. The
    // loop counter k starts again at 0 for each direction.
    const uint32_t firstIndex = isInput ? 0 : kAudioInputCount;
    const char* direction = isInput ? "lv2:InputPort" : "lv2:OutputPort";

    for (uint32_t k = 0; k < count; ++k) {
        const PluginAudioPort& port = wrapper.audioPort(isInput, k);
        const uint32_t hints = port.hints;
        const bool scaled = (hints & CVPortScaled) != 0;

        openPort(text, k);

        // The scaled bit is tested first and is enough by itself: such a port is typed as a CV
        // port even when AudioPortIsCV is not set. The mod:CVPort type goes with the wider ranges
        // below.
        if (scaled)
            appendLine(text, "        a ", direction, ", lv2:CVPort, mod:CVPort ;");
        else if ((hints & AudioPortIsCV) != 0)
            appendLine(text, "        a ", direction, ", lv2:CVPort ;");
        else
            appendLine(text, "        a ", direction, ", lv2:AudioPort ;");

        appendLine(text, "        lv2:index ", String(uint32_t(firstIndex + k)), " ;");
        appendLine(text, "        lv2:symbol \"lv2_", port.symbol, "\" ;");
        appendLine(text, "        lv2:name \"", port.name, "\" ;");

        if ((hints & AudioPortIsSidechain) != 0)
            appendLine(text, "        lv2:portProperty lv2:isSideChain;");

        // A group reference is written for whatever group the port is in, but only the two
        // predefined groups add a designation. In the stereo group the position within the
        // direction decides: the first port is left, the other right.
        if (port.groupId != kPortGroupNone) {
            appendLine(text, portGroupReference(wrapper, port.groupId));
            if (port.groupId == kPortGroupStereoId)
                appendLine(text,
                    k == 0 ? "        lv2:designation pg:left ;" : "        lv2:designation pg:right ;");
            else if (port.groupId == kPortGroupMonoId)
                appendLine(text, "        lv2:designation pg:center ;");
        }

        // The first range bit set decides; the scaled ranges are the MOD ones.
        if ((hints & CVPortBipolar) != 0) {
            // A scaled bipolar port spans -5 to 5, a plain one -1 to 1. The unipolar cases below
            // span 10 or 1 on their side of zero, and a port with none of the three range bits
            // gets no minimum or maximum.
            appendLine(text, scaled ? "        lv2:minimum -5.0 ;" : "        lv2:minimum -1.0 ;");
            appendLine(text, scaled ? "        lv2:maximum 5.0 ;" : "        lv2:maximum 1.0 ;");
        } else if ((hints & CVPortNegativeUnipolar) != 0) {
            appendLine(text, scaled ? "        lv2:minimum -10.0 ;" : "        lv2:minimum -1.0 ;");
            appendLine(text, "        lv2:maximum 0.0 ;");
        } else if ((hints & CVPortPositiveUnipolar) != 0) {
            appendLine(text, "        lv2:minimum 0.0 ;");
            appendLine(text, scaled ? "        lv2:maximum 10.0 ;" : "        lv2:maximum 1.0 ;");
        }

        // All three conditions are needed, so the optional bit has no effect on an output or on an
        // input that is not marked as CV.
        if (isInput && (hints & AudioPortIsCV) != 0 && (hints & CVPortOptional) != 0)
            appendLine(text, "        lv2:portProperty lv2:connectionOptional;");

        closePort(text, k + 1 == count);
    }
}

void appendEventPortStatement(String& text)
{
    // The event port has an lv2:port statement to itself, hence position 0 here and isLast set at
    // the end.
    openPort(text, 0);
    appendLine(text, "        a lv2:InputPort, atom:AtomPort ;");
    appendLine(text, "        lv2:index ", String(kEventInputIndex), " ;");
    appendLine(text, "        lv2:name \"Events Input\" ;");
    appendLine(text, "        lv2:symbol \"lv2_events_in\" ;");
    // The size is in bytes and tells the host the smallest buffer it may connect to this port.
    appendLine(text, "        rsz:minimumSize ", String(kEventBufferMinimumSize), " ;");
    appendLine(text, "        atom:bufferType atom:Sequence ;");
    // The URI macro is a string literal and is joined to the text around it at compile time.
    // Position is the one event type this port declares.
    appendLine(text, "        atom:supports <" LV2_TIME__Position "> ;");
    closePort(text, true);
}

// The host's enable switch and the reset trigger are fixed ports: nothing of
// the parameter but its direction and index shows.
void appendEnabledPortLines(String& text)
{
    appendLine(text, "        lv2:name \"Enabled\" ;");
    appendLine(text, "        lv2:symbol \"", "lv2_enabled", "\" ;");
    // Unlike the reset port, this one defaults to 1, so a host that applies the defaults starts
    // with the plug-in enabled.
    appendLine(text, "        lv2:default 1 ;");
    appendLine(text, "        lv2:minimum 0 ;");
    appendLine(text, "        lv2:maximum 1 ;");
    appendLine(text, "        lv2:portProperty lv2:toggled , lv2:integer ;");
    appendLine(text, "        lv2:designation lv2:enabled ;");
}

void appendResetPortLines(String& text)
{
    appendLine(text, "        lv2:name \"Reset\" ;");
    appendLine(text, "        lv2:symbol \"", "wpk_reset", "\" ;");
    appendLine(text, "        lv2:default 0 ;");
    appendLine(text, "        lv2:minimum 0 ;");
    appendLine(text, "        lv2:maximum 1 ;");
    // The trigger property marks a momentary control: the host is expected to put the port back to
    // its default, 0, after the plug-in has run. This is what tells it apart from the enable
    // switch.
    appendLine(text, "        lv2:portProperty lv2:toggled , lv2:integer , <" LV2_PORT_PROPS__trigger "> ;");
    appendLine(text, "        lv2:designation <", kKxPortPropsNamespace, "Reset> ;");
}

// A logarithmic scale cannot include zero: values within FLT_EPSILON of zero
// are written as fixed texts just off zero.
void appendRangeLines(String& text, uint32_t hints, const ParameterRange& range)
{
    // Outputs get a minimum and a maximum but no default in the three branches below, since the
    // plug-in, not the host, sets their value.
    const bool isOutput = (hints & ParamOutput) != 0;

    // The integer bit is tested before the logarithmic one, so a parameter with both is written in
    // whole numbers. The conversion drops the fraction: a maximum of 2.9 is written as 2.
    if ((hints & ParamInteger) != 0) {
        if (!isOutput)
            appendLine(text, "        lv2:default ", integerText(range.defaultValue), " ;");
        appendLine(text, "        lv2:minimum ", integerText(range.minimum), " ;");
        appendLine(text, "        lv2:maximum ", integerText(range.maximum), " ;");
    } else if ((hints & ParamLogarithmic) != 0) {
        if (!isOutput) {
            // A default at zero moves to the side on which the range lies. With a range of -10 to
            // 0 and default 0 it equals the maximum, so -0.0001 is written; with 0 to 1 and
            // default 0 it becomes 0.0001.
            if (std::fabs(range.defaultValue) >= FLT_EPSILON)
                appendLine(text, "        lv2:default ", String(range.defaultValue), " ;");
            else if (std::fabs(range.defaultValue - range.maximum) < FLT_EPSILON)
                appendLine(text, "        lv2:default -0.0001 ;");
            else
                appendLine(text, "        lv2:default 0.0001 ;");
        }
        // A minimum at zero means that the range lies above it, so the replacement is positive. A
        // maximum at zero, below, is the mirror case and gets the negative text, which keeps both
        // ends on one side of zero.
        if (std::fabs(range.minimum) < FLT_EPSILON)
            appendLine(text, "        lv2:minimum 0.0001 ;");
        else
            appendLine(text, "        lv2:minimum ", String(range.minimum), " ;");
        if (std::fabs(range.maximum) < FLT_EPSILON)
            appendLine(text, "        lv2:maximum -0.0001 ;");
        else
            appendLine(text, "        lv2:maximum ", String(range.maximum), " ;");
    } else {
        if (!isOutput)
            appendLine(text, "        lv2:default ", String(range.defaultValue), " ;");
        appendLine(text, "        lv2:minimum ", String(range.minimum), " ;");
        appendLine(text, "        lv2:maximum ", String(range.maximum), " ;");
    }
}

void appendScalePoints(String& text, uint32_t hints, const ParameterEnumeration& enumeration)
{
    // The count and the pointer are both checked, so an enumeration with a count but no values
    // writes nothing instead of reading through null.
    const uint32_t count = enumeration.valueCount;
    if (count == 0 || enumeration.values == nullptr)
        return;

    // The enumeration property tells the host that only the listed values are meant to be used.
    // Without it, for a single point or an unrestricted list, the points are just labels on an
    // otherwise free range.
    if (count >= 2 && enumeration.restricted)
        appendLine(text, "        lv2:portProperty lv2:enumeration ;");

    for (uint32_t k = 0; k < count; ++k) {
        const EnumerationValue& point = enumeration.values[k];
        appendLine(text, k == 0 ? "        lv2:scalePoint [" : "        [");
        appendLine(text, "            rdfs:label  ", quoted(point.label, false), " ;");
        // Points are rounded where appendRangeLines truncates: a point stored as 2.9999 is written
        // as 3, while the same number as a maximum would be written as 2.
        if ((hints & ParamInteger) != 0)
            appendLine(text, "            rdf:value ", roundedIntegerText(point.value), " ;");
        else
            appendLine(text, "            rdf:value ", String(point.value), " ;");
        appendLine(text, k + 1 == count ? "        ] ;" : "        ] ,");
    }
}

void appendMidiBinding(String& text, uint8_t controller)
{
    // Controller 0 stands for no binding, so a parameter cannot be bound to that controller
    // number.
    if (controller == 0)
        return;
    appendLine(text, "        midi:binding [");
    appendLine(text, "            a midi:Controller ;");
    appendLine(text, "            midi:controllerNumber ", String(int32_t(controller)), " ;");
    appendLine(text, "        ] ;");
}

// A unit with a space in it is not a unit LV2 can name: nothing is written.
void appendUnit(String& text, uint32_t hints, const String& unit)
{
    if (unit.isEmpty() || unit.contains(' '))
        return;

    // The lookup works on a copy, because the custom unit further down must keep the spelling of
    // the plug-in. "dB", "DB" and "db" all end at the predefined unit:db.
    String lowerCaseUnit(unit);
    lowerCaseUnit.toLower();
    for (const UnitRow& row : kUnitTable) {
        if (lowerCaseUnit == row.lowerCaseUnit) {
            appendLine(text, row.line);
            return;
        }
    }

    // "%d" and "%f" are printf patterns for the host, literal in the file.
    appendLine(text, "        unit:unit [");
    appendLine(text, "            a unit:Unit ;");
    appendLine(text, "            rdfs:label  \"", unit, "\" ;");
    appendLine(text, "            unit:symbol \"", unit, "\" ;");
    // The space belongs to the pattern: unit "st" gives "%f st", or "%d st" for an integer
    // parameter, which a host shows as a value followed by the unit.
    appendLine(text, "            unit:render \"", (hints & ParamInteger) != 0 ? "%d " : "%f ", unit, "\" ;");
    appendLine(text, "        ] ;");
}

void appendPortProperties(String& text, uint32_t hints)
{
    if ((hints & ParamBoolean) != 0) {
        // The combined mask is compared as a whole, so the trigger property needs every bit of
        // both constants. An ordinary switch gets only lv2:toggled, and a parameter without the
        // boolean bit gets neither.
        if ((hints & (ParamTrigger | ParamBoolean)) == (ParamTrigger | ParamBoolean))
            appendLine(text, "        lv2:portProperty <" LV2_PORT_PROPS__trigger "> ;");
        appendLine(text, "        lv2:portProperty lv2:toggled ;");
    }
    if ((hints & ParamInteger) != 0)
        appendLine(text, "        lv2:portProperty lv2:integer ;");
    if ((hints & ParamLogarithmic) != 0)
        appendLine(text, "        lv2:portProperty <" LV2_PORT_PROPS__logarithmic "> ;");
    if ((hints & ParamHidden) != 0)
        appendLine(text, "        lv2:portProperty <" LV2_PORT_PROPS__notOnGUI "> ;");
    // This holds for inputs that are not marked automatable; an output is left out because a host
    // does not automate it. The two URIs are objects of one property, so the first line ends with
    // a comma and the second is only aligned under it.
    if ((hints & (ParamAutomatable | ParamOutput)) == 0) {
        appendLine(text, "        lv2:portProperty <" LV2_PORT_PROPS__expensive "> ,");
        appendLine(text, "                         <", kKxPortPropsNamespace, "NonAutomatable> ;");
    }
}

void appendControlPort(String& text, const PluginWrapper& wrapper, uint32_t parameter)
{
    // Parameter 0 is port 5 and parameter 3 is port 8. Inserting a parameter in the middle
    // therefore renumbers the ports after it.
    const uint32_t index = kFirstControlPortIndex + parameter;
    const uint32_t hints = wrapper.parameterHints(parameter);

    if ((hints & ParamOutput) != 0)
        appendLine(text, "        a lv2:OutputPort, lv2:ControlPort ;");
    else
        appendLine(text, "        a lv2:InputPort, lv2:ControlPort ;");
    appendLine(text, "        lv2:index ", String(index), " ;");

    // The designated ports return before the parameter's own name, range, unit and group are read.
    // Returning early leaves nothing open, since the caller closes the port. There is no default
    // label, so a compiler can warn when a new designation is not handled.
    switch (wrapper.parameterDesignation(parameter)) {
    case DesignationEnabled:
        appendEnabledPortLines(text);
        return;
    case DesignationReset:
        appendResetPortLines(text);
        return;
    case DesignationNone:
        break;
    }

    appendLine(text, "        lv2:name ", quoted(wrapper.parameterName(parameter), false), " ;");

    const String& symbol = wrapper.parameterSymbol(parameter);
    // LV2 requires a symbol on every port, so an empty one is replaced by a numbered text. It
    // counts from the port index less one: parameter 0, at index 5, becomes "lv2_port_4".
    if (symbol.isNotEmpty())
        appendLine(text, "        lv2:symbol \"", symbol, "\" ;");
    else
        appendLine(text, "        lv2:symbol \"lv2_port_", String(uint32_t(index - 1)), "\" ;");

    // The short name is optional, and it is put between long quotes whatever it contains, without
    // passing through quoted().
    const String& shortName = wrapper.parameterShortName(parameter);
    if (shortName.isNotEmpty())
        appendLine(text, "        lv2:shortName \"\"\"", shortName, "\"\"\" ;");

    appendRangeLines(text, hints, wrapper.parameterRange(parameter));
    appendScalePoints(text, hints, wrapper.parameterEnumeration(parameter));
    appendMidiBinding(text, wrapper.parameterMidiController(parameter));
    appendUnit(text, hints, wrapper.parameterUnit(parameter));

    const String& description = wrapper.parameterDescription(parameter);
    if (description.isNotEmpty())
        appendLine(text, "        rdfs:comment ", quoted(description, true), " ;");

    appendPortProperties(text, hints);

    const uint32_t groupId = wrapper.parameterGroupId(parameter);
    if (groupId != kPortGroupNone)
        appendLine(text, portGroupReference(wrapper, groupId));
}

void appendControlPortStatement(String& text, const PluginWrapper& wrapper)
{
    const uint32_t count = wrapper.parameterCount();
    for (uint32_t i = 0; i < count; ++i) {
        // Position and last-port flag come from the parameter index, so the commas and the final
        // semicolon come out right for any count. With no parameters the loop writes nothing and
        // no empty lv2:port is left behind.
        openPort(text, i);
        appendControlPort(text, wrapper, i);
        closePort(text, i + 1 == count);
    }
}

// ---------------------------------------------------------------------------
// Metadata

void appendLicence(String& text, const char* licence)
{
    const String declared(licence);
    if (declared.isEmpty())
        return;

    // An address is tested for before everything else and becomes a link exactly as declared. Text
    // with a double quote follows, because it can only be written as long-quoted text.
    if (std::strstr(declared.buffer(), "://") != nullptr) {
        appendLine(text, "    doap:license <", declared, "> ;\n");
        return;
    }
    if (declared.contains('"')) {
        appendLine(text, "    doap:license \"\"\"", declared, "\"\"\" ;\n");
        return;
    }

    // Upper-casing a copy makes the table lookup independent of case: "gpl v2+" becomes "GPL V2+"
    // and links to GPL-2.0-or-later. The declared spelling is kept for the log message and the
    // plain-text fallback.
    String upperCase(declared);
    upperCase.toUpper();
    for (const LicenceRow& row : kLicenceTable) {
        for (const char* const* variant = row.variants; *variant != nullptr; ++variant) {
            if (upperCase == *variant) {
                appendLine(
                    text, "    doap:license <", kSpdxSite, "/licenses/", row.spdxIdentifier, ".html> ;\n");
                return;
            }
        }
    }
    // Reached only when no row matched, so "GPL-2", which the table does not list, gets the
    // general GPL page. The LGPL test can stand after this one because a name starting with "LGPL"
    // does not start with "GPL".
    if (upperCase.hasPrefix("GPL")) {
        appendLine(text, "    doap:license <", kOsiSite, "/licenses/gpl-license> ;\n");
        return;
    }
    if (upperCase.hasPrefix("LGPL")) {
        appendLine(text, "    doap:license <", kOsiSite, "/licenses/lgpl-license> ;\n");
        return;
    }

    // An unknown name does not stop the export: it is reported and then written as plain text in
    // place of a link.
    w_logMessage("Unknown license string '%s'", declared.buffer());
    appendLine(text, "    doap:license \"", declared, "\" ;\n");
}

// Port groups

void appendPortGroup(String& text, const PluginWrapper& wrapper, const PluginPortGroup& portGroup)
{
    // Line numbers are fixed so that the reports do not move with the code.
    W_CHECK_RETURN_AT(portGroup.groupId != kPortGroupNone, "PluginLV2export.cpp", 1232, );
    // The symbol is part of the group's address and is also its lv2:symbol, so a group without one
    // could not be referred to by its ports.
    W_CHECK_RETURN_AT(portGroup.symbol.isNotEmpty(), "PluginLV2export.cpp", 1233, );

    // The group's direction is not stored anywhere; it is worked out from its members. Both audio
    // directions and all parameters are searched for this group's id.
    bool hasInputs = false;
    bool hasOutputs = false;
    for (uint32_t k = 0; k < kAudioInputCount; ++k)
        hasInputs = hasInputs || wrapper.audioPort(true, k).groupId == portGroup.groupId;
    for (uint32_t k = 0; k < kAudioOutputCount; ++k)
        hasOutputs = hasOutputs || wrapper.audioPort(false, k).groupId == portGroup.groupId;
    for (uint32_t i = 0, count = wrapper.parameterCount(); i < count; ++i) {
        if (wrapper.parameterGroupId(i) != portGroup.groupId)
            continue;
        if (wrapper.isParameterOutput(i))
            hasOutputs = true;
        else
            hasInputs = true;
    }

    // The general type stays for a group with members in both directions and also for one with no
    // members. A group holding both the input pair and the output pair is therefore a pg:Group,
    // not an input or output group.
    const char* type = "pg:Group";
    if (hasInputs && !hasOutputs)
        type = "pg:InputGroup";
    else if (hasOutputs && !hasInputs)
        type = "pg:OutputGroup";

    // This is added as a second type in the same list, so a stereo group used in both directions
    // reads "a pg:Group , pg:StereoGroup ;". For other groups it stays empty and the first type
    // stands alone.
    const char* channelConfiguration = "";
    if (portGroup.groupId == kPortGroupStereoId)
        channelConfiguration = " , pg:StereoGroup";
    else if (portGroup.groupId == kPortGroupMonoId)
        channelConfiguration = " , pg:MonoGroup";

    // A group is a subject of its own, ended by its own full stop. It can only follow once the
    // plug-in's statement has been closed by lv2AppendMetadata.
    appendLine(text);
    appendLine(text, "<", kPluginUri, "#portGroup_", portGroup.symbol, ">");
    appendLine(text, "    a ", type, channelConfiguration, " ;");
    appendLine(text, "    lv2:name \"", portGroup.name, "\" ;");
    appendLine(text, "    lv2:symbol \"", portGroup.symbol, "\" .");
}

// ---------------------------------------------------------------------------
// Writing

// The bundle folder: the module's directory, else the working directory.
String bundleDirectory()
{
    // An empty path means that the module could not be located, and the working directory is used
    // further down. The pointer belongs to sharedLibraryPath, so the folder is copied out instead
    // of being cut in place.
    const char* libraryPath = sharedLibraryPath();
    if (libraryPath[0] != '\0') {
        const char* lastSlash = std::strrchr(libraryPath, '/');
        if (lastSlash == nullptr)
            return String(libraryPath);
        // The length stops before the slash, so "/a/b/x.so" gives "/a/b" without a trailing slash.
        // The extra byte in the allocation is for the terminator.
        const size_t length = static_cast<size_t>(lastSlash - libraryPath);
        char* directory = static_cast<char*>(std::malloc(length + 1));
        if (directory == nullptr)
            return String();
        std::memcpy(directory, libraryPath, length);
        directory[length] = '\0';
        String result(directory);
        std::free(directory);
        return result;
    }

    // Called with a null buffer and size 0, getcwd allocates the result itself, an extension that
    // the C library has to support. The memory is ours, so it is copied into a String and then
    // freed.
    char* workingDirectory = getcwd(nullptr, 0);
    if (workingDirectory == nullptr)
        return String();
    String result(workingDirectory);
    std::free(workingDirectory);
    return result;
}

// Write errors are not reported: the stream's error state is left as it is.
void writeFile(const char* fileName, const String& text)
{
    // An existing file of that name is replaced. Binary mode keeps the line feeds as they are, and
    // the stream closes when it goes out of scope, so the data has been handed over before the
    // caller reports "done".
    std::ofstream file(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
    file.write(text.buffer(), static_cast<std::streamsize>(text.length()));
}

void printProgress(const char* first, const char* second = "", const char* third = "")
{
    // The texts go through fputs and not printf, so a percent sign in a file name is printed as it
    // is.
    std::fputs(first, stdout);
    std::fputs(second, stdout);
    std::fputs(third, stdout);
    // The first message of each pair has no line feed, so without the flush it could stay in the
    // buffer until the file is already written.
    std::fflush(stdout);
}

} // namespace

// ---------------------------------------------------------------------------
// The writer's steps

const char* sharedLibraryPath()
{
    // Created on first use (thread-safe), destroyed at process exit.
    static String libraryPath;
    // Only a successful lookup is kept; after a failure the path is still empty and the next call
    // tries again. The text no longer changes once set, so callers may hold the pointer while the
    // process runs, but must not free it.
    if (libraryPath.isNotEmpty())
        return libraryPath.buffer();

    Dl_info info;
    // Passing the address of a function in this module makes dladdr report the file that contains
    // this code, not the program that loaded it.
    if (dladdr(reinterpret_cast<void*>(&sharedLibraryPath), &info) != 0 && info.dli_fname != nullptr) {
        char resolved[4096];
        // Resolving gives an absolute path without symbolic links, so the cached text stays right
        // if the working directory changes later. If it fails, the path is left empty and
        // bundleDirectory falls back.
        if (realpath(info.dli_fname, resolved) != nullptr)
            libraryPath = resolved;
        else
            libraryPath = "";
    }
    return libraryPath.buffer();
}

// The manifest holds just enough for a host to find the plug-in: its address, the binary and the
// file with the full description. The address must be the one lv2AppendPluginHead uses, or the two
// files describe different plug-ins. It needs no plug-in instance.
String lv2ManifestText(const char* baseName)
{
    const char* base = baseName != nullptr ? baseName : "";
    String text;
    appendLine(text, "@prefix lv2:  <" LV2_CORE_PREFIX "> .");
    appendLine(text, "@prefix rdfs: <", kRdfsNamespace, "> .");
    appendLine(text);
    appendLine(text, "<", kPluginUri, ">");
    appendLine(text, "    a lv2:Plugin ;");
    // Both names are relative, so a host resolves them against the place of the manifest. The
    // binary must therefore lie beside it, named with the same base name.
    appendLine(text, "    lv2:binary <", base, ".so> ;");
    appendLine(text, "    rdfs:seeAlso <", base, ".ttl> .");
    appendLine(text);
    return text;
}

// Opens the plug-in's statement and leaves it open: what follows must be properties ending in
// semicolons until lv2AppendMetadata writes the full stop. The prefixes have to come first, as
// Turtle needs them declared before use.
void lv2AppendPluginHead(String& text)
{
    for (const NamespacePrefix& prefix : kPluginFilePrefixes) {
        // The label and its ':' fill a field of 7 characters.
        String label(prefix.label);
        label += ":";
        // "dg" becomes "dg:" and four spaces. The longest label, "patch", takes six characters
        // with its colon, so at least one space is left before the address.
        while (label.length() < 7)
            label += " ";
        appendLine(text, "@prefix ", label, "<", prefix.uri, "> .");
    }
    appendLine(text);
    appendLine(text, "<", kPluginUri, ">");
    appendLine(text, "    a lv2:Plugin, doap:Project ;");
    appendLine(text);
    appendLine(text, "    lv2:extensionData opts:interface ;");
    appendLine(text);
    appendListStatement(text, "lv2:optionalFeature", kOptionalFeatures);
    appendListStatement(text, "lv2:requiredFeature", kRequiredFeatures);
    appendListStatement(text, "opts:supportedOption", kSupportedOptions);
}

// The calls follow the port indices: audio inputs 0 and 1, outputs 2 and 3, events 4, parameters
// from 5. Each call writes a complete lv2:port statement that ends in a semicolon.
void lv2AppendPortStatements(String& text, const PluginWrapper& wrapper)
{
    appendAudioPortStatement(text, wrapper, true);
    appendAudioPortStatement(text, wrapper, false);
    appendEventPortStatement(text);
    appendControlPortStatement(text, wrapper);
}

// This has to be the last step on the plug-in's own statement, because its final line ends with
// the full stop. Properties added after it would belong to no subject.
void lv2AppendMetadata(String& text, const PluginWrapper& wrapper)
{
    const String description(wrapper.pluginDescription());
    if (description.isNotEmpty())
        appendLine(text, "    rdfs:comment ", quoted(description, true), " ;\n");

    // Brand and label are constants of this build, while the name, maker, licence and description
    // below and above are asked from the plug-in.
    appendLine(text, "    mod:brand \"", kModBrand, "\" ;");
    appendLine(text, "    mod:label \"", kModLabel, "\" ;\n");

    appendLine(text, "    doap:name ", quoted(String(wrapper.pluginName()), false), " ;");

    appendLicence(text, wrapper.pluginLicense());

    appendLine(text, "    doap:maintainer [");
    appendLine(text, "        foaf:name ", quoted(String(wrapper.pluginMaker()), false), " ;");
    const String homePage(wrapper.pluginHomePage());
    if (homePage.isNotEmpty())
        appendLine(text, "        foaf:homepage <", homePage, "> ;");
    appendLine(text, "    ] ;\n");

    // Version: major in bits 16-23, minor 8-15, micro 0-7.  LV2 knows only
    // minor and micro, so a non-zero major lifts the minor version by 2.
    const uint32_t version = wrapper.pluginVersion();
    const uint32_t micro = version & 0xFF;
    uint32_t minor = (version >> 8) & 0xFF;
    // For example 0x010203 has major 1, minor 2 and micro 3, and is written as minor 4, micro 3;
    // 0x000203 stays at minor 2. Adding an even number keeps the minor version odd or even, which
    // LV2 hosts read as development or release.
    if (((version >> 16) & 0xFF) != 0)
        minor += 2;
    appendLine(text, "    lv2:microVersion ", String(micro), " ;");
    appendLine(text, "    lv2:minorVersion ", String(minor), " .");
}

void lv2AppendPortGroups(String& text, const PluginWrapper& wrapper)
{
    // With no groups nothing is added, and the file ends at the plug-in's full stop.
    for (uint32_t i = 0, count = wrapper.portGroupCount(); i < count; ++i)
        appendPortGroup(text, wrapper, wrapper.portGroupByIndex(i));
}

} // namespace WPK

// ---------------------------------------------------------------------------
// Entry point

extern "C" __attribute__((visibility("default"))) void lv2_generate_ttl(const char* baseName)
{
    using namespace WPK;

    const String base(baseName != nullptr ? baseName : "");
    // The name has no folder, so the file goes to the current directory and not to the bundle path
    // found below.
    const String pluginFileName = base + ".ttl";

    // The description-only instance.  Only the plug-in's base constructor
    // reads these settings, so they are cleared right after; the bundle path
    // too, as its text does not outlive this call.
    const String bundlePath = bundleDirectory();
    // The setting points into bundlePath without copying it, so that String must stay alive while
    // the setting is in use. The four settings have to be in place before the wrapper is
    // constructed, since its constructor creates the plug-in that reads them.
    nextBundlePath = bundlePath.buffer();
    nextBufferSize = kDescriptionBufferSize;
    nextSampleRate = kDescriptionSampleRate;
    nextProbeInstance = true;
    const PluginWrapper wrapper;
    // The settings outlive this function, so leaving the probe flag or the sizes set would carry
    // them over to an instance created later in the same process.
    nextBufferSize = 0;
    nextSampleRate = 0.0;
    nextProbeInstance = false;
    nextBundlePath = nullptr;

    printProgress("Writing manifest.ttl...");
    writeFile("manifest.ttl", lv2ManifestText(base.buffer()));
    printProgress(" done!\n");

    printProgress("Writing ", pluginFileName.buffer(), "...");
    {
        // The order of these four calls is fixed by the syntax: the head opens the plug-in's
        // statement, the ports continue it, the metadata closes it, and the groups follow as
        // separate subjects. The block frees the text once it is written.
        String text;
        lv2AppendPluginHead(text);
        lv2AppendPortStatements(text, wrapper);
        lv2AppendMetadata(text, wrapper);
        lv2AppendPortGroups(text, wrapper);
        writeFile(pluginFileName.buffer(), text);
    }
    printProgress(" done!\n");
    // The wrapper, and with it the plug-in, goes on return.
}
