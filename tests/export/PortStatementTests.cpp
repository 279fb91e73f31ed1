// The port statements: audio and CV ports, the event input, control ports.

#include "framework/src/PluginLV2export.hpp"
#include "tests/export/TestPlugin.hpp"
#include "tests/export/TextCompare.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exporttest {
namespace {

using namespace WPK;

// Checks the generated port statements against complete literal texts, so the order of the lines
// counts as much as their content. The helpers start from the common echo declarations, change
// some fields and cut the part under test out of portStatementsText: what precedes the event input
// for audio, what parameters add at the end for controls. Table rows pair declarations with
// expected text and are run by one loop each. Port indices are fixed by position: audio ports 0 to
// 3, the event input 4, parameters from 5 on.
const char* const kEventStatement = R"(    lv2:port [
        a lv2:InputPort, atom:AtomPort ;
        lv2:index 4 ;
        lv2:name "Events Input" ;
        lv2:symbol "lv2_events_in" ;
        rsz:minimumSize 2048 ;
        atom:bufferType atom:Sequence ;
        atom:supports <http://lv2plug.in/ns/ext/time#Position> ;
    ] ;

)";

// The two audio statements, up to the event input.
std::string audioStatements(const Declarations& declarations)
{
    const std::string text = portStatementsText(declarations);
    // The marker includes the atom:AtomPort line because the audio statements also open with
    // "lv2:port [". If it is not found, substr gets npos and returns the whole text, which then
    // shows up in the failed comparison.
    return text.substr(0, text.find("    lv2:port [\n        a lv2:InputPort, atom:AtomPort ;\n"));
}

// The control statement: what the parameters add behind the fixed statements.
std::string controlStatement(const Declarations& declarations)
{
    // Works by difference: the same declarations are exported without and with their parameters,
    // and whatever the second text has beyond the first is the control statement. The copy leaves
    // the caller's declarations as they were.
    Declarations withoutParameters = declarations;
    withoutParameters.parameters.clear();
    const std::string fixed = portStatementsText(withoutParameters);
    const std::string text = portStatementsText(declarations);
    // Parameters must not alter the audio and event statements, otherwise cutting by length would
    // cut in the wrong place. The check is non-fatal because fatal googletest assertions cannot be
    // used in a function that returns a value.
    EXPECT_EQ(fixed, text.substr(0, fixed.size()));
    return text.substr(fixed.size());
}

Declarations withParameters(std::vector<ParameterDeclaration> parameters)
{
    // Replaces the parameters of the echo plug-in instead of adding to them, so the first one
    // passed gets port index 5.
    Declarations declarations = echoDeclarations();
    declarations.parameters = std::move(parameters);
    return declarations;
}

// The default comes before the minimum and maximum. Fields not listed here, such as unit, group
// and scale points, keep the defaults of ParameterDeclaration, and tests set them afterwards where
// needed.
ParameterDeclaration parameter(
    uint32_t hints, const char* name, const char* symbol, float defaultValue, float minimum, float maximum)
{
    ParameterDeclaration declared;
    declared.hints = hints;
    declared.name = name;
    declared.symbol = symbol;
    declared.defaultValue = defaultValue;
    declared.minimum = minimum;
    declared.maximum = maximum;
    return declared;
}

// ---------------------------------------------------------------------------
// Audio and CV ports

struct AudioCase {
    const char* title;
    // In the order of Declarations::audioPorts, which is also the order of the port indices.
    uint32_t hints[4]; // input 0, input 1, output 0, output 1
    // The same order as hints. Zero is a real group id here, so a port without a group needs
    // kNone.
    uint32_t groups[4];
    // Both statements, inputs then outputs, up to and including the empty line before the event
    // input.
    const char* expected;
};

constexpr uint32_t kNone = kPortGroupNone;
constexpr uint32_t kStereo = kPortGroupStereoId;
constexpr uint32_t kMono = kPortGroupMonoId;

// The rows fix the range rules for CV ports. Unscaled, bipolar is -1 to 1, negative -1 to 0 and
// positive 0 to 1; scaled, they become -5 to 5, -10 to 0 and 0 to 10, and the type mod:CVPort is
// added. CVPortScaled alone makes the port a CV port, yet its name and symbol stay "Audio Input
// 2", as those follow the AudioPortIsCV bit. Of the ports with CVPortOptional, only the unscaled
// input expects connectionOptional.
const AudioCase kAudioCases[] = {
    { "optional bipolar CV: connection-optional on the input only",
        { AudioPortIsCV | CVPortOptional | CVPortBipolar, 0, AudioPortIsCV | CVPortOptional | CVPortBipolar,
            0 },
        { kNone, kNone, kNone, kNone },
        R"(    lv2:port [
        a lv2:InputPort, lv2:CVPort ;
        lv2:index 0 ;
        lv2:symbol "lv2_cv_in_1" ;
        lv2:name "CV Input 1" ;
        lv2:minimum -1.0 ;
        lv2:maximum 1.0 ;
        lv2:portProperty lv2:connectionOptional;
    ] ,
    [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 1 ;
        lv2:symbol "lv2_audio_in_2" ;
        lv2:name "Audio Input 2" ;
    ] ;

    lv2:port [
        a lv2:OutputPort, lv2:CVPort ;
        lv2:index 2 ;
        lv2:symbol "lv2_cv_out_1" ;
        lv2:name "CV Output 1" ;
        lv2:minimum -1.0 ;
        lv2:maximum 1.0 ;
    ] ,
    [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 3 ;
        lv2:symbol "lv2_audio_out_2" ;
        lv2:name "Audio Output 2" ;
    ] ;

)" },
    { "scaled ranges; bipolar wins over unipolar; scaled without the CV bit is still a CV port",
        { AudioPortIsCV | CVPortScaled | CVPortBipolar | CVPortPositiveUnipolar,
            CVPortScaled | CVPortNegativeUnipolar | CVPortOptional,
            AudioPortIsCV | CVPortScaled | CVPortPositiveUnipolar,
            AudioPortIsCV | CVPortNegativeUnipolar | CVPortOptional },
        { kNone, kNone, kNone, kNone },
        R"(    lv2:port [
        a lv2:InputPort, lv2:CVPort, mod:CVPort ;
        lv2:index 0 ;
        lv2:symbol "lv2_cv_in_1" ;
        lv2:name "CV Input 1" ;
        lv2:minimum -5.0 ;
        lv2:maximum 5.0 ;
    ] ,
    [
        a lv2:InputPort, lv2:CVPort, mod:CVPort ;
        lv2:index 1 ;
        lv2:symbol "lv2_audio_in_2" ;
        lv2:name "Audio Input 2" ;
        lv2:minimum -10.0 ;
        lv2:maximum 0.0 ;
    ] ;

    lv2:port [
        a lv2:OutputPort, lv2:CVPort, mod:CVPort ;
        lv2:index 2 ;
        lv2:symbol "lv2_cv_out_1" ;
        lv2:name "CV Output 1" ;
        lv2:minimum 0.0 ;
        lv2:maximum 10.0 ;
    ] ,
    [
        a lv2:OutputPort, lv2:CVPort ;
        lv2:index 3 ;
        lv2:symbol "lv2_cv_out_2" ;
        lv2:name "CV Output 2" ;
        lv2:minimum -1.0 ;
        lv2:maximum 0.0 ;
    ] ;

)" },
    { "side-chain stereo inputs, mono outputs with an unscaled positive CV range",
        { AudioPortIsSidechain, AudioPortIsSidechain, AudioPortIsCV | CVPortPositiveUnipolar, 0 },
        { kStereo, kStereo, kMono, kMono },
        R"(    lv2:port [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 0 ;
        lv2:symbol "lv2_audio_in_1" ;
        lv2:name "Audio Input 1" ;
        lv2:portProperty lv2:isSideChain;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_stereo> ;
        lv2:designation pg:left ;
    ] ,
    [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 1 ;
        lv2:symbol "lv2_audio_in_2" ;
        lv2:name "Audio Input 2" ;
        lv2:portProperty lv2:isSideChain;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_stereo> ;
        lv2:designation pg:right ;
    ] ;

    lv2:port [
        a lv2:OutputPort, lv2:CVPort ;
        lv2:index 2 ;
        lv2:symbol "lv2_cv_out_1" ;
        lv2:name "CV Output 1" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_mono> ;
        lv2:designation pg:center ;
        lv2:minimum 0.0 ;
        lv2:maximum 1.0 ;
    ] ,
    [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 3 ;
        lv2:symbol "lv2_audio_out_2" ;
        lv2:name "Audio Output 2" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_mono> ;
        lv2:designation pg:center ;
    ] ;

)" },
    { "stereo outputs get left and right; a group of the plug-in's own gets no designation", { 0, 0, 0, 0 },
        { 0, kNone, kStereo, kStereo },
        R"(    lv2:port [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 0 ;
        lv2:symbol "lv2_audio_in_1" ;
        lv2:name "Audio Input 1" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_key> ;
    ] ,
    [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 1 ;
        lv2:symbol "lv2_audio_in_2" ;
        lv2:name "Audio Input 2" ;
    ] ;

    lv2:port [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 2 ;
        lv2:symbol "lv2_audio_out_1" ;
        lv2:name "Audio Output 1" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_stereo> ;
        lv2:designation pg:left ;
    ] ,
    [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 3 ;
        lv2:symbol "lv2_audio_out_2" ;
        lv2:name "Audio Output 2" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_wpk_stereo> ;
        lv2:designation pg:right ;
    ] ;

)" },
};

// Runs each row through the audio part of the export. In a stereo group the first port of a
// direction is designated left and the second right, while in the mono group both are center.
TEST(AudioPortStatements, HintsAndGroupsShapeEachPort)
{
    for (const AudioCase& audioCase : kAudioCases) {
        SCOPED_TRACE(audioCase.title);
        Declarations declarations = echoDeclarations();
        // Overwrites hints and group on all four ports, so nothing of the echo plug-in's own
        // settings reaches the comparison.
        for (int k = 0; k < 4; ++k) {
            declarations.audioPorts[k].hints = audioCase.hints[k];
            declarations.audioPorts[k].groupId = audioCase.groups[k];
        }
        // Gives group id 0 the symbol "key", which the last row expects in its group reference.
        // Rows that do not use id 0 are unaffected by the declaration.
        declarations.portGroups = { { 0, "Key", "key", 0 } };
        EXPECT_SAME_TEXT(audioCase.expected, audioStatements(declarations));
    }
}

// Names are written as declared, between plain quotes; symbols get "lv2_".
TEST(AudioPortStatements, NamesAndSymbolsAreWrittenRaw)
{
    Declarations declarations = echoDeclarations();
    declarations.audioPorts[0].name = "Left \"dry\" in";
    // With no symbol declared only the prefix "lv2_" remains; audio ports do not fall back to a
    // number as control ports do.
    declarations.audioPorts[0].symbol = "";
    const std::string text = audioStatements(declarations);
    // The fragment runs to the closing bracket, which also proves that a port without hints or
    // group gets no further lines.
    EXPECT_NE(std::string::npos, text.find(R"(        lv2:index 0 ;
        lv2:symbol "lv2_" ;
        lv2:name "Left "dry" in" ;
    ] ,
)")) << text;
}

// Compares from the event input to the end of the text. The event statement therefore has to be
// the last one and end with an empty line, with no opened but empty control statement behind it.
TEST(PortStatements, PluginWithoutParametersHasNoControlStatement)
{
    const std::string text = portStatementsText(withParameters({}));
    const size_t event = text.find("    lv2:port [\n        a lv2:InputPort, atom:AtomPort ;\n");
    // Fatal, since substr would throw on npos.
    ASSERT_NE(std::string::npos, event);
    EXPECT_SAME_TEXT(kEventStatement, text.substr(event));
}

// ---------------------------------------------------------------------------
// Control ports

struct ControlCase {
    const char* title;
    // Become ports 5, 6 and so on in this order.
    std::vector<ParameterDeclaration> parameters;
    // Needed only where a parameter names a group; most rows leave it empty.
    std::vector<PortGroupDeclaration> portGroups;
    // The complete control statement, with its trailing empty line.
    const char* expected;
};

std::vector<ControlCase> controlCases()
{
    std::vector<ControlCase> cases;

    {
        // Every optional line at once, to pin their order.
        ParameterDeclaration mode
            = parameter(ParamAutomatable | ParamInteger | ParamHidden, "Mode", "mode", 1.6f, -0.7f, 2.9f);
        // The three values above are cut towards zero for an integer parameter: default 1.6
        // becomes 1, minimum -0.7 becomes 0 and maximum 2.9 becomes 2. The short name is expected
        // in triple quotes although it contains no quote.
        mode.shortName = "Md";
        // Scale points are rounded instead of cut, with halves going away from zero: -2.5 gives
        // -3, 0.4 gives 0 and 2.5 gives 3. A point may thus lie outside the written range, here 0
        // to 2. Each label picks its quotes by its own content.
        mode.scalePoints = { { -2.5f, "Down" }, { 0.4f, "Zero" }, { 2.5f, "Up \"high\" end" } };
        // Together with more than one scale point this brings the enumeration property; the row
        // with a single point shows the other side.
        mode.restricted = true;
        mode.midiController = 7;
        // Not a predefined unit, so a custom node is written. Its render format uses %d because
        // the parameter is an integer.
        mode.unit = "steps";
        mode.description = "Picks a mode";
        // Refers to the group declared in this row, whose symbol "modes" ends the group URI.
        mode.groupId = 0;
        cases.push_back(
            { "integer parameter with every optional line", { mode }, { { 0, "Modes", "modes", 0 } },
                R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Mode" ;
        lv2:symbol "mode" ;
        lv2:shortName """Md""" ;
        lv2:default 1 ;
        lv2:minimum 0 ;
        lv2:maximum 2 ;
        lv2:portProperty lv2:enumeration ;
        lv2:scalePoint [
            rdfs:label  "Down" ;
            rdf:value -3 ;
        ] ,
        [
            rdfs:label  "Zero" ;
            rdf:value 0 ;
        ] ,
        [
            rdfs:label  """Up "high" end""" ;
            rdf:value 3 ;
        ] ;
        midi:binding [
            a midi:Controller ;
            midi:controllerNumber 7 ;
        ] ;
        unit:unit [
            a unit:Unit ;
            rdfs:label  "steps" ;
            unit:symbol "steps" ;
            unit:render "%d steps" ;
        ] ;
        rdfs:comment "Picks a mode" ;
        lv2:portProperty lv2:integer ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#notOnGUI> ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_modes> ;
    ] ;

)" });
    }

    {
        // The enabled designation replaces everything but the port index. Default 0.5 and range -3
        // to 7 give way to 1 and 0 to 1, and name and symbol become "Enabled" and "lv2_enabled".
        ParameterDeclaration bypass
            = parameter(ParamAutomatable | ParamBoolean, "Bypass \"x\"", "bypass", 0.5f, -3.0f, 7.0f);
        bypass.designation = DesignationEnabled;
        // The fields from here to groupId would each add lines to an ordinary port. They are set
        // to show that a designated port drops them, including the reference to a group that does
        // exist.
        bypass.unit = "dB";
        bypass.description = "ignored";
        bypass.midiController = 9;
        bypass.groupId = 0;
        // The same for the reset designation: its default is 0 although 1 is declared, and the
        // empty symbol becomes "wpk_reset" instead of a numbered one. Trigger, toggled and integer
        // share one property line here, unlike on an ordinary trigger.
        ParameterDeclaration clear
            = parameter(ParamAutomatable | ParamBoolean | ParamTrigger, "Clear", "", 1.0f, 0.0f, 4.0f);
        clear.designation = DesignationReset;
        clear.shortName = "Clr";
        clear.scalePoints = { { 0.0f, "off" }, { 1.0f, "on" } };
        cases.push_back({ "enable and reset ports ignore the parameter's own fields", { bypass, clear },
            { { 0, "Main", "main", 0 } },
            R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Enabled" ;
        lv2:symbol "lv2_enabled" ;
        lv2:default 1 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        lv2:portProperty lv2:toggled , lv2:integer ;
        lv2:designation lv2:enabled ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 6 ;
        lv2:name "Reset" ;
        lv2:symbol "wpk_reset" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        lv2:portProperty lv2:toggled , lv2:integer , <http://lv2plug.in/ns/ext/port-props#trigger> ;
        lv2:designation <http://kxstudio.sf.net/ns/lv2ext/props#Reset> ;
    ] ;

)" });
    }

    // A minimum of zero becomes 0.0001 and a maximum of zero -0.0001, and a default lying on that
    // end moves with it. "Near" shows that the test for zero has a tolerance: its maximum of 1e-8
    // is replaced, and so is its equal default. "Tone" does not touch zero and stays as declared.
    // "Steps" keeps its zeros because it is an integer parameter.
    cases.push_back({ "logarithmic ranges touching zero get the fixed substitutes",
        { parameter(ParamAutomatable | ParamLogarithmic, "Up", "up", 0.0f, 0.0f, 1.0f),
            parameter(ParamAutomatable | ParamLogarithmic, "Down", "down", 0.0f, -1.0f, 0.0f),
            parameter(ParamAutomatable | ParamLogarithmic, "Tone", "tone", 1000.0f, 20.0f, 20000.0f),
            parameter(ParamAutomatable | ParamLogarithmic, "Near", "near", 1e-8f, 0.5f, 1e-8f),
            parameter(
                ParamAutomatable | ParamLogarithmic | ParamInteger, "Steps", "steps", 0.0f, 0.0f, 10.0f) },
        {},
        R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Up" ;
        lv2:symbol "up" ;
        lv2:default 0.0001 ;
        lv2:minimum 0.0001 ;
        lv2:maximum 1 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 6 ;
        lv2:name "Down" ;
        lv2:symbol "down" ;
        lv2:default -0.0001 ;
        lv2:minimum -1 ;
        lv2:maximum -0.0001 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 7 ;
        lv2:name "Tone" ;
        lv2:symbol "tone" ;
        lv2:default 1000 ;
        lv2:minimum 20 ;
        lv2:maximum 20000 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 8 ;
        lv2:name "Near" ;
        lv2:symbol "near" ;
        lv2:default -0.0001 ;
        lv2:minimum 0.5 ;
        lv2:maximum -0.0001 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 9 ;
        lv2:name "Steps" ;
        lv2:symbol "steps" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 10 ;
        lv2:portProperty lv2:integer ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ;

)" });

    {
        // The declared default of 0.5 must not appear, since output ports have no lv2:default
        // line. Equal limits are written as they are. ParamAutomatable is missing, but an output
        // gets no NonAutomatable property for that.
        ParameterDeclaration meter = parameter(ParamOutput | ParamHidden, "Meter", "meter", 0.5f, 0.0f, 0.0f);
        // The replacement of zero on logarithmic ranges applies to outputs too: the minimum
        // becomes 0.0001.
        ParameterDeclaration logMeter
            = parameter(ParamOutput | ParamLogarithmic, "Level", "level", 0.0f, 0.0f, 1.0f);
        // An input without ParamAutomatable is the case that does get the expensive and
        // NonAutomatable properties. The default also pins the number format: 0.1f is not exactly
        // 0.1, and eleven significant digits show it as 0.10000000149, while -12.5 is exact and
        // stays short.
        ParameterDeclaration drive = parameter(0, "Drive", "drive", 0.1f, -12.5f, 6.0f);
        // ParamTrigger on an ordinary port gives a property line of its own, placed before the
        // toggled one.
        ParameterDeclaration trigger
            = parameter(ParamAutomatable | ParamBoolean | ParamTrigger, "Tap", "tap", 0.0f, 0.0f, 1.0f);
        cases.push_back({ "outputs have no default and are never non-automatable; triggers precede toggled",
            { meter, logMeter, drive, trigger }, {},
            R"(    lv2:port [
        a lv2:OutputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Meter" ;
        lv2:symbol "meter" ;
        lv2:minimum 0 ;
        lv2:maximum 0 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#notOnGUI> ;
    ] ,
    [
        a lv2:OutputPort, lv2:ControlPort ;
        lv2:index 6 ;
        lv2:name "Level" ;
        lv2:symbol "level" ;
        lv2:minimum 0.0001 ;
        lv2:maximum 1 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#logarithmic> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 7 ;
        lv2:name "Drive" ;
        lv2:symbol "drive" ;
        lv2:default 0.10000000149 ;
        lv2:minimum -12.5 ;
        lv2:maximum 6 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#expensive> ,
                         <http://kxstudio.sf.net/ns/lv2ext/props#NonAutomatable> ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 8 ;
        lv2:name "Tap" ;
        lv2:symbol "tap" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        lv2:portProperty <http://lv2plug.in/ns/ext/port-props#trigger> ;
        lv2:portProperty lv2:toggled ;
    ] ;

)" });
    }

    {
        // A list of one point is not an enumeration even when restricted is set, so only the point
        // itself is written.
        ParameterDeclaration single = parameter(ParamAutomatable, "Single", "single", 0.25f, 0.0f, 1.0f);
        single.scalePoints = { { 0.25f, "Quarter" } };
        single.restricted = true;
        // Two points but restricted left unset, the other way to miss the enumeration property.
        // The second point, 2.5, lies above the maximum of 1 and is still written unchanged.
        ParameterDeclaration open = parameter(ParamAutomatable, "Open", "open", 0.0f, 0.0f, 1.0f);
        open.scalePoints = { { 0.1f, "Low" }, { 2.5f, "High" } };
        cases.push_back({ "one value or an open list: scale points without the enumeration property",
            { single, open }, {},
            R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Single" ;
        lv2:symbol "single" ;
        lv2:default 0.25 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        lv2:scalePoint [
            rdfs:label  "Quarter" ;
            rdf:value 0.25 ;
        ] ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 6 ;
        lv2:name "Open" ;
        lv2:symbol "open" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        lv2:scalePoint [
            rdfs:label  "Low" ;
            rdf:value 0.10000000149 ;
        ] ,
        [
            rdfs:label  "High" ;
            rdf:value 2.5 ;
        ] ;
    ] ;

)" });
    }

    {
        // The empty symbol is replaced by "lv2_port_" and a number that is one less than the
        // lv2:index: port 5 gets lv2_port_4 and port 6 gets lv2_port_5.
        ParameterDeclaration quoted = parameter(ParamAutomatable, "Say \"hi\" now", "", 0.0f, 0.0f, 1.0f);
        quoted.description = "Two\nlines";
        // Swaps the contents of the first port's name and comment. A quote leads to triple quotes
        // in both fields, but a line break does so only in the comment; the name with a line break
        // stays between plain quotes.
        ParameterDeclaration multiLine = parameter(ParamAutomatable, "Two\nlines", "", 0.0f, 0.0f, 1.0f);
        multiLine.description = "A \"quoted\" word";
        // Equals the name of the next parameter but is written differently, because short names
        // get triple quotes even for plain text.
        multiLine.shortName = "Plain";
        ParameterDeclaration plain = parameter(ParamAutomatable, "Plain", "plain", 0.0f, 0.0f, 1.0f);
        plain.description = "Nothing special";
        cases.push_back({ "quoting of names and comments; empty symbols take the port number",
            { quoted, multiLine, plain }, {},
            R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name """Say "hi" now""" ;
        lv2:symbol "lv2_port_4" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        rdfs:comment """Two
lines""" ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 6 ;
        lv2:name "Two
lines" ;
        lv2:symbol "lv2_port_5" ;
        lv2:shortName """Plain""" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        rdfs:comment """A "quoted" word""" ;
    ] ,
    [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 7 ;
        lv2:name "Plain" ;
        lv2:symbol "plain" ;
        lv2:default 0 ;
        lv2:minimum 0 ;
        lv2:maximum 1 ;
        rdfs:comment "Nothing special" ;
    ] ;

)" });
    }

    return cases;
}

TEST(ControlPortStatements, DeclarationsShapeEachPort)
{
    // The vector returned by controlCases lives until the loop ends, so the reference to each row
    // stays valid.
    for (const ControlCase& controlCase : controlCases()) {
        SCOPED_TRACE(controlCase.title);
        Declarations declarations = withParameters(controlCase.parameters);
        // Set on the copy made for this row, replacing the groups that echoDeclarations may have
        // brought along.
        declarations.portGroups = controlCase.portGroups;
        EXPECT_SAME_TEXT(controlCase.expected, controlStatement(declarations));
    }
}

// ---------------------------------------------------------------------------
// Units

struct UnitCase {
    const char* unit;
    // ParamInteger decides between %d and %f in the render format of a custom unit.
    uint32_t hints;
    // Empty where the port must have no unit lines at all.
    const char* expected; // the unit lines of the port
};

// Predefined units match whatever the letter case: "dB" and "DB" both give unit:db. Matching is on
// the whole text, so "sec" is not taken for "s" and gets a custom node, which keeps the declared
// spelling, as "Bars" shows. The two texts containing a space, "Hz " and "semi tones", write
// nothing, just like an empty unit.
const UnitCase kUnitCases[] = {
    { "dB", ParamAutomatable, "        unit:unit unit:db ;\n" },
    { "DB", ParamAutomatable, "        unit:unit unit:db ;\n" },
    { "Hz", ParamAutomatable, "        unit:unit unit:hz ;\n" },
    { "HZ", ParamAutomatable, "        unit:unit unit:hz ;\n" },
    { "hz", ParamAutomatable, "        unit:unit unit:hz ;\n" },
    { "kHz", ParamAutomatable, "        unit:unit unit:khz ;\n" },
    { "MHz", ParamAutomatable, "        unit:unit unit:mhz ;\n" },
    { "ms", ParamAutomatable, "        unit:unit unit:ms ;\n" },
    { "MS", ParamAutomatable, "        unit:unit unit:ms ;\n" },
    { "s", ParamAutomatable, "        unit:unit unit:s ;\n" },
    { "%", ParamAutomatable, "        unit:unit unit:pc ;\n" },
    { "Hz ", ParamAutomatable, "" },
    { "semi tones", ParamAutomatable, "" },
    { "", ParamAutomatable, "" },
    { "bpm", ParamAutomatable, R"(        unit:unit [
            a unit:Unit ;
            rdfs:label  "bpm" ;
            unit:symbol "bpm" ;
            unit:render "%f bpm" ;
        ] ;
)" },
    { "Bars", ParamAutomatable | ParamInteger, R"(        unit:unit [
            a unit:Unit ;
            rdfs:label  "Bars" ;
            unit:symbol "Bars" ;
            unit:render "%d Bars" ;
        ] ;
)" },
    { "sec", ParamAutomatable, R"(        unit:unit [
            a unit:Unit ;
            rdfs:label  "sec" ;
            unit:symbol "sec" ;
            unit:render "%f sec" ;
        ] ;
)" },
};

// Builds the whole expected port around the unit lines of each row, so a unit that writes
// something in the wrong place fails even if its own lines are right.
TEST(ControlPortStatements, UnitsMapToLv2UnitsOrACustomNode)
{
    for (const UnitCase& unitCase : kUnitCases) {
        SCOPED_TRACE(std::string("unit '") + unitCase.unit + "'");
        ParameterDeclaration declared = parameter(unitCase.hints, "Rate", "rate", 2.0f, 1.0f, 3.0f);
        declared.unit = unitCase.unit;
        // The unit lines belong between the range and the properties. The integer line follows
        // them only for rows with ParamInteger, here "Bars"; all else is the same for each row.
        const std::string expected = std::string(R"(    lv2:port [
        a lv2:InputPort, lv2:ControlPort ;
        lv2:index 5 ;
        lv2:name "Rate" ;
        lv2:symbol "rate" ;
        lv2:default 2 ;
        lv2:minimum 1 ;
        lv2:maximum 3 ;
)") + unitCase.expected
            + ((unitCase.hints & ParamInteger) != 0 ? "        lv2:portProperty lv2:integer ;\n" : "")
            + "    ] ;\n\n";
        EXPECT_SAME_TEXT(expected, controlStatement(withParameters({ declared })));
    }
}

} // namespace
} // namespace exporttest
