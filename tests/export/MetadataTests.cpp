// The metadata that ends the plug-in subject, and the port-group subjects.

#include "framework/src/PluginLV2export.hpp"
#include "tests/export/TestPlugin.hpp"
#include "tests/export/TextCompare.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace exporttest {
namespace {

using namespace WPK;

// Messages are checked on standard error; a capture file would hide them.
#define SKIP_WHEN_CONSOLE_IS_CAPTURED()                                                                      \
    do {                                                                                                     \
        if (std::getenv("WPK_CAPTURE_CONSOLE_OUTPUT") != nullptr)                                            \
            GTEST_SKIP() << "WPK_CAPTURE_CONSOLE_OUTPUT sends diagnostics to /tmp files";                    \
    } while (0)

// The echo plug-in's metadata with another licence line (which brings its
// own empty line) and no description.
std::string metadataWithLicence(const std::string& licenceLines)
{
    // The licence lines are spliced between the name and the maintainer and bring their own blank
    // line. With an empty argument the maintainer follows the name directly, which is what a
    // plug-in without a licence is expected to produce.
    return R"(    mod:brand "Wirekiln" ;
    mod:label "Reelmirage" ;

    doap:name "Reelmirage" ;
)" + licenceLines
        + R"(    doap:maintainer [
        foaf:name "Wirekiln" ;
    ] ;

    lv2:microVersion 1 ;
    lv2:minorVersion 0 .
)";
}

std::string metadataForLicence(const char* licence)
{
    // Only the licence differs between calls. Clearing the description removes the rdfs:comment
    // block, so the text starts at mod:brand as metadataWithLicence expects.
    Declarations declarations = echoDeclarations();
    declarations.description = "";
    declarations.license = licence;
    return metadataText(declarations);
}

// One declared licence text and the page it must lead to.
struct LicenceCase {
    const char* licence;
    const char* page; // the URI written in angle brackets
};

// Works by joining adjacent string literals, so id has to be a literal and not a variable.
#define SPDX(id) "https://spdx.org/licenses/" id ".html"

// The rows go from exact names through other letter cases to the fallbacks. Spelling counts beyond
// case: "GPL V2+" with one space has its own page, while "GPL  V2+" with two falls back to the
// generic GPL page. Likewise "GPLV2.0+" is known but "GPL-2.0+" is not. Rows that hold a URI
// expect it back unchanged, even when it contains quotes or ends in a known name.
const LicenceCase kLicenceCases[] = {
    { "AGPL-1.0-ONLY", SPDX("AGPL-1.0-only") },
    { "AGPL1", SPDX("AGPL-1.0-only") },
    { "AGPLV1", SPDX("AGPL-1.0-only") },
    { "AGPL-1.0-OR-LATER", SPDX("AGPL-1.0-or-later") },
    { "AGPL1+", SPDX("AGPL-1.0-or-later") },
    { "AGPLV1+", SPDX("AGPL-1.0-or-later") },
    { "AGPL-3.0-ONLY", SPDX("AGPL-3.0-only") },
    { "AGPL3", SPDX("AGPL-3.0-only") },
    { "AGPLV3", SPDX("AGPL-3.0-only") },
    { "AGPL-3.0-OR-LATER", SPDX("AGPL-3.0-or-later") },
    { "AGPL3+", SPDX("AGPL-3.0-or-later") },
    { "AGPLV3+", SPDX("AGPL-3.0-or-later") },
    { "APACHE-2.0", SPDX("Apache-2.0") },
    { "APACHE2", SPDX("Apache-2.0") },
    { "APACHE-2", SPDX("Apache-2.0") },
    { "BSD-2-CLAUSE", SPDX("BSD-2-Clause") },
    { "BSD2", SPDX("BSD-2-Clause") },
    { "BSD-2", SPDX("BSD-2-Clause") },
    { "BSD-3-CLAUSE", SPDX("BSD-3-Clause") },
    { "BSD3", SPDX("BSD-3-Clause") },
    { "BSD-3", SPDX("BSD-3-Clause") },
    { "GPL-2.0-ONLY", SPDX("GPL-2.0-only") },
    { "GPL2", SPDX("GPL-2.0-only") },
    { "GPLV2", SPDX("GPL-2.0-only") },
    { "GPL-2.0-OR-LATER", SPDX("GPL-2.0-or-later") },
    { "GPL2+", SPDX("GPL-2.0-or-later") },
    { "GPLV2+", SPDX("GPL-2.0-or-later") },
    { "GPLV2.0+", SPDX("GPL-2.0-or-later") },
    { "GPL V2+", SPDX("GPL-2.0-or-later") },
    { "GPL-3.0-ONLY", SPDX("GPL-3.0-only") },
    { "GPL3", SPDX("GPL-3.0-only") },
    { "GPLV3", SPDX("GPL-3.0-only") },
    { "GPL-3.0-OR-LATER", SPDX("GPL-3.0-or-later") },
    { "GPL3+", SPDX("GPL-3.0-or-later") },
    { "GPLV3+", SPDX("GPL-3.0-or-later") },
    { "GPLV3.0+", SPDX("GPL-3.0-or-later") },
    { "GPL V3+", SPDX("GPL-3.0-or-later") },
    { "ISC", SPDX("ISC") },
    { "LGPL-2.0-ONLY", SPDX("LGPL-2.0-only") },
    { "LGPL2", SPDX("LGPL-2.0-only") },
    { "LGPLV2", SPDX("LGPL-2.0-only") },
    { "LGPL-2.0-OR-LATER", SPDX("LGPL-2.0-or-later") },
    { "LGPL2+", SPDX("LGPL-2.0-or-later") },
    { "LGPLV2+", SPDX("LGPL-2.0-or-later") },
    { "LGPL-2.1-ONLY", SPDX("LGPL-2.1-only") },
    { "LGPL2.1", SPDX("LGPL-2.1-only") },
    { "LGPLV2.1", SPDX("LGPL-2.1-only") },
    { "LGPL-2.1-OR-LATER", SPDX("LGPL-2.1-or-later") },
    { "LGPL2.1+", SPDX("LGPL-2.1-or-later") },
    { "LGPLV2.1+", SPDX("LGPL-2.1-or-later") },
    { "LGPL-3.0-ONLY", SPDX("LGPL-3.0-only") },
    { "LGPL3", SPDX("LGPL-3.0-only") },
    { "LGPLV3", SPDX("LGPL-3.0-only") },
    { "LGPL-3.0-OR-LATER", SPDX("LGPL-3.0-or-later") },
    { "LGPL3+", SPDX("LGPL-3.0-or-later") },
    { "LGPLV3+", SPDX("LGPL-3.0-or-later") },
    { "MIT", SPDX("MIT") },
    // Matching ignores case.
    { "isc", SPDX("ISC") },
    { "Mit", SPDX("MIT") },
    { "gpl v2+", SPDX("GPL-2.0-or-later") },
    { "Gpl-3.0-Or-Later", SPDX("GPL-3.0-or-later") },
    { "LGPL-3.0-only", SPDX("LGPL-3.0-only") },
    { "apache-2.0", SPDX("Apache-2.0") },
    // Not in the table: the generic GPL and LGPL pages by prefix.
    { "GPL-2.0+", "https://opensource.org/licenses/gpl-license" },
    { "GPL  V2+", "https://opensource.org/licenses/gpl-license" },
    { "gpl", "https://opensource.org/licenses/gpl-license" },
    { "LGPL-2.0", "https://opensource.org/licenses/lgpl-license" },
    { "lgplv3.0+", "https://opensource.org/licenses/lgpl-license" },
    // A URI is taken as it stands, before any table or quote test.
    { "https://example.org/licences/GPL3", "https://example.org/licences/GPL3" },
    { "file://x/\"y\"", "file://x/\"y\"" },
    { "ftp://ISC", "ftp://ISC" },
};

// Compares the complete metadata for each row, so a licence that disturbs the neighbouring lines
// fails as well as one that maps to the wrong page.
TEST(Metadata, LicenceNamesMapToTheirPages)
{
    for (const LicenceCase& licenceCase : kLicenceCases) {
        // Names the row in a failure message, since all rows share one assertion.
        SCOPED_TRACE(licenceCase.licence);
        EXPECT_SAME_TEXT(
            metadataWithLicence(std::string("    doap:license <") + licenceCase.page + "> ;\n\n"),
            metadataForLicence(licenceCase.licence));
    }
}

// Covers three outcomes besides a page: an empty licence writes no line, a text with quotes goes
// between triple quotes without a message, and another unknown text goes between plain quotes and
// is reported.
TEST(Metadata, OtherLicenceTextsAreWrittenAsLiterals)
{
    // Has to stand in the test body and before the first capture: GTEST_SKIP returns from the
    // function it is used in, and must not leave a capture open.
    SKIP_WHEN_CONSOLE_IS_CAPTURED();
    struct {
        const char* licence;
        const char* lines;
        // The exact standard error output, newline included; empty means that nothing may be
        // reported.
        const char* message;
    } const cases[] = {
        { "", "", "" },
        { "My \"own\" terms", "    doap:license \"\"\"My \"own\" terms\"\"\" ;\n\n", "" },
        { "Proprietary", "    doap:license \"Proprietary\" ;\n\n",
            "[wpk] Unknown license string 'Proprietary'\n" },
        { "cc-by 4.0", "    doap:license \"cc-by 4.0\" ;\n\n", "[wpk] Unknown license string 'cc-by 4.0'\n" },
    };
    for (const auto& literalCase : cases) {
        SCOPED_TRACE(literalCase.licence);
        ::testing::internal::CaptureStderr();
        const std::string text = metadataForLicence(literalCase.licence);
        // Ends the capture before the next row starts one, as googletest allows a single standard
        // error capture at a time.
        EXPECT_EQ(literalCase.message, ::testing::internal::GetCapturedStderr());
        EXPECT_SAME_TEXT(metadataWithLicence(literalCase.lines), text);
    }
}

// The low byte is the micro version, the next byte the minor and the third the major. A non-zero
// major adds a flat 2 to the minor, not 2 per major: 0xFFFFFF gives 255 + 2 = 257, which also
// shows that the sum is not cut to a byte. For 66051, which is 0x010203, the result is micro 3 and
// minor 2 + 2 = 4.
TEST(Metadata, VersionGivesMicroAndMinorWithTheMajorLiftingMinorByTwo)
{
    struct {
        uint32_t version;
        const char* lines;
    } const cases[] = {
        { 1, "    lv2:microVersion 1 ;\n    lv2:minorVersion 0 .\n" },
        { 66051, "    lv2:microVersion 3 ;\n    lv2:minorVersion 4 .\n" }, // 1.2.3
        { 517, "    lv2:microVersion 5 ;\n    lv2:minorVersion 2 .\n" }, // 0.2.5
        { 0x010000, "    lv2:microVersion 0 ;\n    lv2:minorVersion 2 .\n" },
        { 0xFFFFFF, "    lv2:microVersion 255 ;\n    lv2:minorVersion 257 .\n" },
        { 0xFF000102,
            "    lv2:microVersion 2 ;\n    lv2:minorVersion 1 .\n" }, // bits above the major ignored
    };
    for (const auto& versionCase : cases) {
        SCOPED_TRACE(versionCase.version);
        Declarations declarations = echoDeclarations();
        declarations.version = versionCase.version;
        const std::string text = metadataText(declarations);
        const size_t micro = text.find("    lv2:microVersion");
        // Must be fatal, because substr throws when given npos as its start.
        ASSERT_NE(std::string::npos, micro);
        // Compares from the micro version to the end of the text, so nothing may follow the two
        // version lines.
        EXPECT_SAME_TEXT(versionCase.lines, text.substr(micro));
    }
}

// A double quote in the description, name or maker switches that text to triple quotes. A line
// break does so for the description but not for the name. The brand and label lines stay the same
// throughout, so they do not come from the name or maker changed here.
TEST(Metadata, TextsChooseTheirQuotes)
{
    Declarations declarations = echoDeclarations();
    declarations.description = "Line one\nline two";
    declarations.name = "Two\nlines";
    declarations.maker = "Wire \"K\" works";
    declarations.homePage = "https://wirekiln.example/reelmirage";
    EXPECT_SAME_TEXT(R"(    rdfs:comment """Line one
line two""" ;

    mod:brand "Wirekiln" ;
    mod:label "Reelmirage" ;

    doap:name "Two
lines" ;
    doap:license <https://spdx.org/licenses/ISC.html> ;

    doap:maintainer [
        foaf:name """Wire "K" works""" ;
        foaf:homepage <https://wirekiln.example/reelmirage> ;
    ] ;

    lv2:microVersion 1 ;
    lv2:minorVersion 0 .
)",
        metadataText(declarations));

    // Second round on the same object, so each field changed above is set again. An empty maker
    // still gets a foaf:name line, while an empty home page drops its line altogether.
    declarations.description = "A \"quoted\" word";
    declarations.name = "Big \"R\" echo";
    declarations.maker = "";
    declarations.homePage = "";
    EXPECT_SAME_TEXT(R"(    rdfs:comment """A "quoted" word""" ;

    mod:brand "Wirekiln" ;
    mod:label "Reelmirage" ;

    doap:name """Big "R" echo""" ;
    doap:license <https://spdx.org/licenses/ISC.html> ;

    doap:maintainer [
        foaf:name "" ;
    ] ;

    lv2:microVersion 1 ;
    lv2:minorVersion 0 .
)",
        metadataText(declarations));
}

// ---------------------------------------------------------------------------
// Port groups

ParameterDeclaration groupedParameter(uint32_t hints, const char* symbol, uint32_t groupId)
{
    // The symbol doubles as the name, and the range keeps its defaults, because the group subjects
    // depend on the hints and the group only.
    ParameterDeclaration declared;
    declared.hints = hints;
    declared.name = symbol;
    declared.symbol = symbol;
    declared.groupId = groupId;
    return declared;
}

// A group's type follows from the direction of its members. "mix" holds an input and an output
// parameter and is a plain pg:Group; "meters" holds only an output and becomes an OutputGroup. The
// predefined stereo and mono groups add their own type and come after the plug-in's groups. "solo"
// has no group and so adds no subject.
TEST(PortGroups, OneSubjectPerGroupInIdOrderTypedByItsMembers)
{
    Declarations declarations = echoDeclarations();
    declarations.audioPorts[0].groupId = kPortGroupStereoId;
    declarations.audioPorts[1].groupId = kPortGroupStereoId;
    declarations.audioPorts[2].groupId = kPortGroupMonoId;
    declarations.parameters = {
        groupedParameter(ParamAutomatable, "send", 0),
        groupedParameter(ParamOutput, "return_level", 0),
        groupedParameter(ParamOutput, "peak", 1),
        groupedParameter(ParamAutomatable, "solo", kPortGroupNone),
    };
    declarations.portGroups = { { 0, "Mix \"A\" bus", "mix", 0 }, { 1, "Meters", "meters", 1 } };

    // The literal starts with a line break on purpose: each subject is preceded by an empty line,
    // the first one included.
    EXPECT_SAME_TEXT(R"(
<urn:wirekiln:Reelmirage#portGroup_mix>
    a pg:Group ;
    lv2:name "Mix "A" bus" ;
    lv2:symbol "mix" .

<urn:wirekiln:Reelmirage#portGroup_meters>
    a pg:OutputGroup ;
    lv2:name "Meters" ;
    lv2:symbol "meters" .

<urn:wirekiln:Reelmirage#portGroup_wpk_stereo>
    a pg:InputGroup , pg:StereoGroup ;
    lv2:name "Stereo" ;
    lv2:symbol "wpk_stereo" .

<urn:wirekiln:Reelmirage#portGroup_wpk_mono>
    a pg:OutputGroup , pg:MonoGroup ;
    lv2:name "Mono" ;
    lv2:symbol "wpk_mono" .
)",
        portGroupsText(declarations));
}

// Groups that cannot be named are reported and left out; ports still refer
// to them.
TEST(PortGroups, GroupsWithoutIdOrSymbolAreReportedAndSkipped)
{
    SKIP_WHEN_CONSOLE_IS_CAPTURED();
    // Two group ids are in use here, 7 by an audio port and 0 by a parameter, and neither leads to
    // a usable declaration.
    Declarations declarations = echoDeclarations();
    declarations.audioPorts[0].groupId = 7; // beyond the group count: nobody names it
    declarations.parameters = { groupedParameter(ParamAutomatable, "send", 0) };
    declarations.portGroups = { { 0, "Lost", "lost", kPortGroupNone } };

    ::testing::internal::CaptureStderr();
    const std::string groups = portGroupsText(declarations);
    const std::string messages = ::testing::internal::GetCapturedStderr();

    EXPECT_SAME_TEXT("", groups);
    // The messages contain the source position of each assertion, so moving those checks within
    // PluginLV2export.cpp changes the text expected here.
    EXPECT_EQ(
        "[wpk] assertion failure: \"portGroup.groupId != kPortGroupNone\" in file PluginLV2export.cpp, line "
        "1232\n"
        "[wpk] assertion failure: \"portGroup.symbol.isNotEmpty()\" in file PluginLV2export.cpp, line 1233\n",
        messages);

    // Generated after the capture has ended, so that messages from this call do not mix with those
    // compared above. The reference is still written, with nothing after "portGroup_".
    const std::string ports = portStatementsText(declarations);
    EXPECT_NE(std::string::npos, ports.find(R"(        lv2:name "Audio Input 1" ;
        pg:group <urn:wirekiln:Reelmirage#portGroup_> ;
    ] ,
)")) << ports;
}

// The whole file of a plug-in with groups ends with the last group subject.
TEST(PortGroups, FileEndsWithTheGroupSubjects)
{
    Declarations declarations = echoDeclarations();
    declarations.audioPorts[2].groupId = kPortGroupStereoId;
    declarations.audioPorts[3].groupId = kPortGroupStereoId;
    // lv2_generate_ttl takes only a base name, so the declarations have to reach it from outside
    // its arguments; this object must stay in scope until the call has returned.
    const ScopedDeclarations scoped(declarations);

    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/export_groups.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    // With a null buffer getcwd allocates the result itself, which is why it is released with free
    // below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    // The exporter writes into the current directory, so the test moves to a temporary one to keep
    // the source or build tree clear of its files.
    ASSERT_EQ(chdir(directory.c_str()), 0);
    ::testing::internal::CaptureStdout();
    lv2_generate_ttl("Grouped");
    ::testing::internal::GetCapturedStdout();
    // The working directory belongs to the whole process and must be restored for later tests. A
    // non-fatal check lets the free and the clean-up below still run.
    EXPECT_EQ(chdir(previous), 0);
    std::free(previous);

    // Read by absolute path, since the directory has been changed back, and before the files are
    // removed.
    const std::string text = readFile(directory + "/Grouped.ttl");
    EXPECT_EQ(0, std::system(("rm -rf '" + directory + "'").c_str()));

    // Starts at the version lines so that the joint between the metadata and the first group, one
    // empty line, is covered too.
    const std::string ending = R"(    lv2:microVersion 1 ;
    lv2:minorVersion 0 .

<urn:wirekiln:Reelmirage#portGroup_wpk_stereo>
    a pg:OutputGroup , pg:StereoGroup ;
    lv2:name "Stereo" ;
    lv2:symbol "wpk_stereo" .
)";
    // Without this check a shorter file would make the unsigned subtraction below wrap, and substr
    // would throw instead of reporting a failure.
    ASSERT_GE(text.size(), ending.size());
    EXPECT_SAME_TEXT(ending, text.substr(text.size() - ending.size()));
}

} // namespace
} // namespace exporttest
