// lv2_generate_ttl as a packaging step calls it: files in the working
// directory, progress on standard output.

#include "framework/src/PluginLV2export.hpp"
#include "tests/export/TestPlugin.hpp"
#include "tests/export/TextCompare.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace exporttest {
namespace {

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

// Runs each test inside a fresh, empty working directory.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolve the module path while the working directory is still the
        // one the test program started in: a relative program name only
        // resolves there.
        WPK::sharedLibraryPath();

        char pattern[] = "/tmp/export_tests.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        char* previous = getcwd(nullptr, 0);
        ASSERT_NE(previous, nullptr);
        previousDirectory = previous;
        std::free(previous);
        ASSERT_EQ(chdir(directory.c_str()), 0);
    }

    void TearDown() override
    {
        if (!previousDirectory.empty()) {
            EXPECT_EQ(chdir(previousDirectory.c_str()), 0);
        }
        if (!directory.empty()) {
            EXPECT_EQ(std::system(("rm -rf '" + directory + "'").c_str()), 0);
        }
    }

    // Calls the writer; returns what it printed on standard output.
    static std::string generate(const char* baseName)
    {
        ::testing::internal::CaptureStdout();
        lv2_generate_ttl(baseName);
        return ::testing::internal::GetCapturedStdout();
    }

    std::string file(const std::string& name) const { return readFile(directory + "/" + name); }

    std::string directory;
    std::string previousDirectory;
};

TEST_F(WriterTest, WritesTheReferenceFilesForTheEchoPlugin)
{
    generate("Reelmirage");
    EXPECT_SAME_TEXT(expectedFile("manifest.ttl"), file("manifest.ttl"));
    EXPECT_SAME_TEXT(expectedFile("Reelmirage.ttl"), file("Reelmirage.ttl"));
}

TEST_F(WriterTest, PrintsExactlyTwoProgressLines)
{
    EXPECT_EQ("Writing manifest.ttl... done!\nWriting Reelmirage.ttl... done!\n", generate("Reelmirage"));
}

// The base name only names files: the plug-in file keeps its content.
TEST_F(WriterTest, EmptyOrNullBaseNameNamesTheFilesDotTtlAndDotSo)
{
    for (const char* baseName : { "", static_cast<const char*>(nullptr) }) {
        SCOPED_TRACE(baseName == nullptr ? "null base name" : "empty base name");
        EXPECT_EQ("Writing manifest.ttl... done!\nWriting .ttl... done!\n", generate(baseName));
        EXPECT_SAME_TEXT(expectedFile("manifest-empty-basename.ttl"), file("manifest.ttl"));
        EXPECT_SAME_TEXT(expectedFile("Reelmirage.ttl"), file(".ttl"));
    }
}

TEST_F(WriterTest, RewritesExistingFilesFromScratch)
{
    const std::string junk(20000, 'x');
    {
        std::FILE* manifest = std::fopen("manifest.ttl", "w");
        std::FILE* plugin = std::fopen("Reelmirage.ttl", "w");
        ASSERT_NE(manifest, nullptr);
        ASSERT_NE(plugin, nullptr);
        std::fputs(junk.c_str(), manifest);
        std::fputs(junk.c_str(), plugin);
        std::fclose(manifest);
        std::fclose(plugin);
    }

    generate("Reelmirage");
    const std::string firstManifest = file("manifest.ttl");
    const std::string firstPlugin = file("Reelmirage.ttl");
    EXPECT_SAME_TEXT(expectedFile("manifest.ttl"), firstManifest);
    EXPECT_SAME_TEXT(expectedFile("Reelmirage.ttl"), firstPlugin);

    generate("Reelmirage");
    EXPECT_SAME_TEXT(firstManifest, file("manifest.ttl"));
    EXPECT_SAME_TEXT(firstPlugin, file("Reelmirage.ttl"));
}

// Directories in the way of both files: opening fails (also for root, to whom
// a read-only directory is no obstacle).  Nothing is reported.
TEST_F(WriterTest, UnwritableFilesStillReportDoneAndNoError)
{
    ASSERT_EQ(mkdir("manifest.ttl", 0755), 0);
    ASSERT_EQ(mkdir("Reelmirage.ttl", 0755), 0);

    ::testing::internal::CaptureStderr();
    const std::string printed = generate("Reelmirage");
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ("Writing manifest.ttl... done!\nWriting Reelmirage.ttl... done!\n", printed);
    EXPECT_EQ("", errors);
}

TEST_F(WriterTest, DescribesAFreshProbeInstanceWithoutRunningIt)
{
    char resolved[PATH_MAX];
    ASSERT_NE(realpath("/proc/self/exe", resolved), nullptr);
    EXPECT_STREQ(resolved, WPK::sharedLibraryPath());

    WPK::nextChangeRequestsSupported = true;
    observations() = Observations();
    generate("Reelmirage");
    const Observations seen = observations();

    EXPECT_EQ(1, seen.constructed);
    EXPECT_EQ(1, seen.destroyed);
    EXPECT_EQ(0, seen.activations);
    EXPECT_EQ(0, seen.processCalls);
    EXPECT_EQ(512u, seen.bufferSize);
    EXPECT_EQ(44100.0, seen.sampleRate);
    EXPECT_TRUE(seen.probeInstance);
    EXPECT_TRUE(seen.hadBundlePath);
    EXPECT_EQ(directoryOf(resolved), seen.bundlePath);

    // Cleared for the next instance a host might create; the change-request
    // flag belongs to the host binding and stays as it was.
    EXPECT_EQ(0u, WPK::nextBufferSize);
    EXPECT_EQ(0.0, WPK::nextSampleRate);
    EXPECT_FALSE(WPK::nextProbeInstance);
    EXPECT_TRUE(WPK::nextChangeRequestsSupported);
    WPK::nextChangeRequestsSupported = false;
}

// Without a plug-in every read falls back to an empty record: the files are
// still complete, with ordinary unnamed audio ports and no control ports.
TEST_F(WriterTest, WritesCompleteFilesWhenThePluginCannotBeCreated)
{
    Declarations declarations;
    declarations.factoryFails = true;
    const ScopedDeclarations scoped(declarations);

    ::testing::internal::CaptureStderr();
    generate("Reelmirage");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
        errors.find(
            "[wpk] assertion failure: \"fPlugin != nullptr\" in file PluginInternal.hpp, line 338\n"));

    EXPECT_SAME_TEXT(expectedFile("manifest.ttl"), file("manifest.ttl"));

    const std::string reference = expectedFile("Reelmirage.ttl");
    const std::string head = reference.substr(0, reference.find("    lv2:port [\n"));
    const std::string unnamedAudioPort = R"(        lv2:symbol "lv2_" ;
        lv2:name "" ;
)";
    EXPECT_SAME_TEXT(head + R"(    lv2:port [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 0 ;
)" + unnamedAudioPort
            + R"(    ] ,
    [
        a lv2:InputPort, lv2:AudioPort ;
        lv2:index 1 ;
)" + unnamedAudioPort
            + R"(    ] ;

    lv2:port [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 2 ;
)" + unnamedAudioPort
            + R"(    ] ,
    [
        a lv2:OutputPort, lv2:AudioPort ;
        lv2:index 3 ;
)" + unnamedAudioPort
            + R"(    ] ;

    lv2:port [
        a lv2:InputPort, atom:AtomPort ;
        lv2:index 4 ;
        lv2:name "Events Input" ;
        lv2:symbol "lv2_events_in" ;
        rsz:minimumSize 2048 ;
        atom:bufferType atom:Sequence ;
        atom:supports <http://lv2plug.in/ns/ext/time#Position> ;
    ] ;

    mod:brand "Wirekiln" ;
    mod:label "Reelmirage" ;

    doap:name "" ;
    doap:maintainer [
        foaf:name "" ;
    ] ;

    lv2:microVersion 0 ;
    lv2:minorVersion 0 .
)",
        file("Reelmirage.ttl"));
}

// ---------------------------------------------------------------------------
// A process locale with a decimal comma

// Makes a German locale current for the whole process, generating it into the
// test's directory when the system lacks it.  False when that is impossible.
bool useCommaLocale(const std::string& scratchDirectory)
{
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" })
        if (std::setlocale(LC_ALL, name) != nullptr)
            return *std::localeconv()->decimal_point == ',';

    const std::string localeDirectory = scratchDirectory + "/locales";
    const std::string command
        = "localedef -i de_DE -f UTF-8 '" + localeDirectory + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (mkdir(localeDirectory.c_str(), 0755) != 0 || std::system(command.c_str()) != 0)
        return false;
    setenv("LOCPATH", localeDirectory.c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        return false;
    return *std::localeconv()->decimal_point == ',';
}

TEST_F(WriterTest, DecimalCommaLocaleStillWritesPoints)
{
    const bool haveCommaLocale = useCommaLocale(directory);
    if (!haveCommaLocale) {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no locale with a decimal comma (de_DE) is available or can be generated";
    }

    generate("Reelmirage");
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");

    const std::string text = file("Reelmirage.ttl");
    EXPECT_NE(std::string::npos, text.find("        lv2:default 0.5 ;\n"));
    EXPECT_SAME_TEXT(expectedFile("Reelmirage.ttl"), text);
}

} // namespace
} // namespace exporttest
