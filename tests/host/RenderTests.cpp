// reelmirage-render run as a user runs it: a child process with LV2_PATH
// pointing at the bundle of this build, on sound files made here.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

struct Audio {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved

    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
    float at(size_t frame, int channel) const { return samples[frame * channels + channel]; }

    // Loudest |sample| of a channel between two times after `origin` (s, ms).
    float peak(int channel, double origin, double fromMs, double toMs, double* atMs = nullptr) const
    {
        const size_t begin = static_cast<size_t>(std::lround((origin + fromMs / 1000.0) * rate));
        const size_t end
            = std::min(frames(), static_cast<size_t>(std::lround((origin + toMs / 1000.0) * rate)));
        float best = 0.0f;
        for (size_t i = begin; i < end; ++i) {
            if (std::fabs(at(i, channel)) > best) {
                best = std::fabs(at(i, channel));
                if (atMs != nullptr) {
                    *atMs = (static_cast<double>(i) / rate - origin) * 1000.0;
                }
            }
        }
        return best;
    }
};

void writeAudio(const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

Audio readAudio(const std::string& path)
{
    Audio audio;
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// Silence with single-sample clicks of 0.8: {channel, seconds} each.
Audio clicks(int channels, int rate, double seconds, const std::vector<std::pair<int, double>>& at)
{
    Audio audio;
    audio.channels = channels;
    audio.rate = rate;
    audio.samples.assign(static_cast<size_t>(std::lround(seconds * rate)) * channels, 0.0f);
    for (const auto& [channel, time] : at) {
        audio.samples[static_cast<size_t>(std::lround(time * rate)) * channels + channel] = 0.8f;
    }
    return audio;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> folderEntries(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// Starts the renderer with LV2_PATH set; stdout and stderr go to files.
pid_t startRender(
    const std::vector<std::string>& args, const std::string& lv2Path, const std::string& logBase)
{
    const pid_t child = fork();
    if (child == 0) {
        setenv("LV2_PATH", lv2Path.c_str(), 1);
        const int out = open((logBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((logBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> argv { const_cast<char*>(REELMIRAGE_RENDER) };
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(REELMIRAGE_RENDER, argv.data());
        _exit(127);
    }
    return child;
}

ToolRun finishRender(pid_t child, const std::string& logBase)
{
    ToolRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(logBase + ".out");
    run.err = readFile(logBase + ".err");
    unlink((logBase + ".out").c_str());
    unlink((logBase + ".err").c_str());
    return run;
}

class RenderTest : public ::testing::Test {
protected:
    // One folder per test for the sound files, another for the logs, and two
    // LV2 folders: one holding only this build's bundle, one empty.
    void SetUp() override
    {
        char pattern[] = "/tmp/reelmirage-render-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        dir = root + "/files";
        lv2 = root + "/lv2";
        emptyLv2 = root + "/empty";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(lv2.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(emptyLv2.c_str(), 0755), 0);
        ASSERT_EQ(symlink(REELMIRAGE_BUNDLE, (lv2 + "/Reelmirage.lv2").c_str()), 0);
    }

    void TearDown() override
    {
        const std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    ToolRun render(const std::vector<std::string>& args, const std::string& lv2Path)
    {
        return finishRender(startRender(args, lv2Path, root + "/log"), root + "/log");
    }
    ToolRun render(const std::vector<std::string>& args) { return render(args, lv2); }

    std::string root, dir, lv2, emptyLv2;
};

// Head delays of the first tape presets.  An echo of a click peaks at its
// head's delay give or take the wow (0.2 ms deep even with wow and flutter
// off) and a few ms of smear from the tone filters; a head that plays stands
// well above the level between the heads (160 ... 260 ms).
const double kHeads[] = { 122, 280, 360, 428, 603 };

struct Echoes {
    std::set<int> present; // head delays that echo the click
    std::vector<std::string> misplaced;
    float levelOf[5] = {};
};

Echoes echoesOf(const Audio& audio, int channel, double click)
{
    Echoes echoes;
    const float floor = std::max(1e-5f, audio.peak(channel, click, 160.0, 260.0));
    for (int k = 0; k < 5; ++k) {
        double atMs = 0.0;
        const float level = audio.peak(channel, click, kHeads[k] - 2.0, kHeads[k] + 15.0, &atMs);
        echoes.levelOf[k] = level;
        if (level > 8.0f * floor) {
            echoes.present.insert(static_cast<int>(kHeads[k]));
            if (atMs < kHeads[k] - 0.5 || atMs > kHeads[k] + 5.0) {
                echoes.misplaced.push_back(std::to_string(static_cast<int>(kHeads[k])) + " ms head peaks at "
                    + std::to_string(atMs) + " ms");
            }
        }
    }
    return echoes;
}

std::string listOf(const std::set<int>& values)
{
    std::string text;
    for (int v : values) {
        text += (text.empty() ? "" : ",") + std::to_string(v);
    }
    return "{" + text + "}";
}

// ------------------------------------------------------------------ errors

struct BadInputCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the files folder
    bool emptyLv2Path;
    const char* message; // must appear in the one error line; "@" as above
    const char* alsoSays = ""; // a second text the line must hold
};

std::string expand(std::string text, const std::string& dir)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
        text.replace(at, 1, dir);
    }
    return text;
}

TEST_F(RenderTest, BadInputGivesOneLineExitTwoAndLeavesNoFile)
{
    writeAudio(dir + "/mono.wav", clicks(1, 48000, 0.5, { { 0, 0.1 } }));
    writeAudio(dir + "/three.wav", clicks(3, 48000, 0.5, { { 0, 0.1 } }));
    std::ofstream(dir + "/text.wav") << "not a sound file\n";

    const std::vector<BadInputCase> cases = {
        { "missing input", { "@/missing.wav", "@/out.wav" }, false,
            "cannot read input @/missing.wav: No such file or directory" },
        { "not a sound file", { "@/text.wav", "@/out.wav" }, false, "cannot read input @/text.wav: " },
        { "three channels", { "@/three.wav", "@/out.wav" }, false,
            "input @/three.wav has 3 channels; only mono and stereo files can be rendered" },
        { "unknown symbol", { "@/mono.wav", "@/out.wav", "--set", "volume=1" }, false,
            "unknown control 'volume'; the controls are: dry, echo, fdbck_mode, feedback, tapehead_mode, "
            "varispeed, "
            "varispeed_enable" },
        { "mode above the range", { "@/mono.wav", "@/out.wav", "--mode", "15" }, false,
            "--mode: value 15 for tapehead_mode is outside its range 0 to 14" },
        { "timed value below the range", { "@/mono.wav", "@/out.wav", "--at", "0.2:feedback=-0.5" }, false,
            "--at: value -0.5 for feedback is outside its range 0 to 1" },
        { "fractional mode", { "@/mono.wav", "@/out.wav", "--mode", "2.5" }, false,
            "tapehead_mode takes whole numbers from 0 to 14, not 2.5" },
        { "plug-in not found", { "@/mono.wav", "@/out.wav" }, true,
            "plug-in urn:wirekiln:Reelmirage not found (looked in LV2_PATH=",
            "set LV2_PATH to the folder that contains Reelmirage.lv2" },
        { "output folder missing", { "@/mono.wav", "@/nowhere/out.wav" }, false,
            "cannot write output @/nowhere/out.wav: No such file or directory" },
        { "output is a folder", { "@/mono.wav", "@" }, false, "cannot write output @: it is a folder" },
        { "change after the end", { "@/mono.wav", "@/out.wav", "--tail", "0", "--at", "5:echo=0" }, false,
            "--at 5 s is after the end of the render (0.500 s)" },
        { "unknown option", { "@/mono.wav", "@/out.wav", "--gain", "2" }, false, "unknown option --gain" },
    };
    const std::set<std::string> before = folderEntries(dir);
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(expand(arg, dir));
        }
        const ToolRun run = render(args, c.emptyLv2Path ? emptyLv2 : lv2);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("reelmirage-render: error: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(expand(c.message, dir)), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.alsoSays), std::string::npos) << run.err;
        EXPECT_EQ(folderEntries(dir), before) << "a file was left behind";
    }
}

TEST_F(RenderTest, InterruptedRenderLeavesNoFile)
{
    writeAudio(dir + "/mono.wav", clicks(1, 48000, 0.5, { { 0, 0.1 } }));
    const std::set<std::string> before = folderEntries(dir);
    // An hour of tail takes far longer than the moment before the signal.
    const pid_t child
        = startRender({ dir + "/mono.wav", dir + "/out.wav", "--tail", "3600" }, lv2, root + "/log");
    for (int tries = 0; tries < 100 && folderEntries(dir) == before; ++tries) {
        usleep(100 * 1000);
    }
    EXPECT_NE(folderEntries(dir), before) << "the render should be writing its temporary file by now";
    kill(child, SIGTERM);
    const ToolRun run = finishRender(child, root + "/log");
    EXPECT_EQ(run.exitCode, 128 + SIGTERM);
    EXPECT_EQ(folderEntries(dir), before);
}

// ---------------------------------------------------------------- renders

TEST_F(RenderTest, MonoInputFeedsBothInputsAndEchoesOnThePresetHeads)
{
    // 44.1 kHz: the render runs at the file's rate, so the heads' delays in
    // ms land on different sample counts than at 48 kHz.  The click comes
    // at 2 s, when the heads have glided from 0 to their preset delays.
    const Audio input = clicks(1, 44100, 2.5, { { 0, 2.0 } });
    writeAudio(dir + "/in.wav", input);
    const std::set<std::string> before = folderEntries(dir);
    const ToolRun run = render({ dir + "/in.wav", dir + "/out.wav", "--set", "feedback=0", "--tail", "1" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, ""); // nothing from the plug-in either

    std::set<std::string> expected = before;
    expected.insert("out.wav");
    EXPECT_EQ(folderEntries(dir), expected) << "exactly the output is new";

    const Audio out = readAudio(dir + "/out.wav");
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 44100);
    EXPECT_EQ(out.frames(), input.frames() + 44100u);
    for (size_t i = 0; i < out.frames(); ++i) {
        ASSERT_EQ(out.at(i, 0), out.at(i, 1))
            << "at frame " << i << ": with no chorus a mono input gives two equal channels";
    }
    EXPECT_GT(out.peak(0, 2.0, 0.0, 0.1), 0.8f) << "the dry click";

    // Tape-head mode 1: heads 1, 4 and 5 at 122, 428 and 603 ms, levels 1, 0.79, 0.63.
    const Echoes echoes = echoesOf(out, 0, 2.0);
    EXPECT_EQ(listOf(echoes.present), "{122,428,603}");
    EXPECT_TRUE(echoes.misplaced.empty()) << echoes.misplaced.front();
    EXPECT_GT(echoes.levelOf[0], echoes.levelOf[3]);
    EXPECT_GT(echoes.levelOf[3], echoes.levelOf[4]);
}

TEST_F(RenderTest, StereoInputKeepsTheDryChannelsApartAndEchoesBoth)
{
    // A click on the left at 2.0 s, one on the right at 2.3 s.  Mode 4 has a
    // single audible head, at 603 ms.  Blocks of 100 frames: not a divisor
    // of anything here.
    const Audio input = clicks(2, 48000, 3.0, { { 0, 2.0 }, { 1, 2.3 } });
    writeAudio(dir + "/in.wav", input);
    const ToolRun run = render({ dir + "/in.wav", dir + "/out.wav", "--mode", "4", "--set", "feedback=0",
        "--tail", "1", "--block", "100" });
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Audio out = readAudio(dir + "/out.wav");
    ASSERT_EQ(out.channels, 2);
    EXPECT_EQ(out.frames(), input.frames() + 48000u);
    EXPECT_GT(out.peak(0, 2.0, 0.0, 1.0), 0.8f);
    EXPECT_LT(out.peak(1, 2.0, 0.0, 1.0), 0.01f) << "the left click leaked into the right output";
    EXPECT_GT(out.peak(1, 2.3, 0.0, 1.0), 0.8f);
    EXPECT_LT(out.peak(0, 2.3, 0.0, 1.0), 0.01f) << "the right click leaked into the left output";

    for (int channel = 0; channel < 2; ++channel) {
        for (double click : { 2.0, 2.3 }) {
            SCOPED_TRACE("channel " + std::to_string(channel) + ", click at " + std::to_string(click));
            const Echoes echoes = echoesOf(out, channel, click);
            EXPECT_EQ(listOf(echoes.present), "{603}");
            EXPECT_TRUE(echoes.misplaced.empty()) << echoes.misplaced.front();
        }
    }
}

TEST_F(RenderTest, TimedChangeTakesEffectAtItsTime)
{
    // The echo level drops to 0 at 2.3 s: the 122 ms echo of the click at
    // 2.0 s sounds, the later ones do not.  A playing transport at 120 BPM
    // goes along; the plug-in must take the position without complaint.
    writeAudio(dir + "/in.wav", clicks(1, 48000, 2.5, { { 0, 2.0 } }));
    const ToolRun run = render({ dir + "/in.wav", dir + "/out.wav", "--set", "feedback=0", "--tail", "1",
        "--at", "2.3:echo=0", "--tempo", "120" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    const Audio out = readAudio(dir + "/out.wav");
    const Echoes echoes = echoesOf(out, 0, 2.0);
    EXPECT_EQ(listOf(echoes.present), "{122}");
    EXPECT_LT(out.peak(0, 2.0, 400.0, 1400.0), 1e-4f) << "echoes after the change";
}

TEST_F(RenderTest, DefaultTailHoldsTheFeedbackDecay)
{
    // Defaults: feedback 0.5 on the 603 ms head.  The tail must reach past
    // the longest head and let the repeats die away, within the bound.
    const Audio input = clicks(1, 48000, 2.5, { { 0, 2.0 } });
    writeAudio(dir + "/in.wav", input);
    const ToolRun run = render({ dir + "/in.wav", dir + "/out.wav" });
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Audio out = readAudio(dir + "/out.wav");
    const double tail = static_cast<double>(out.frames() - input.frames()) / out.rate;
    EXPECT_GT(tail, 0.603 + 0.603);
    EXPECT_LE(tail, 20.0);
    const double end = static_cast<double>(out.frames()) / out.rate;
    EXPECT_GT(out.peak(0, 2.0, 1206.0 - 2.0, 1206.0 + 15.0), 1e-3f) << "the first repeat of the 603 ms head";
    const float lastLevel = out.peak(0, end - 0.6, 0.0, 600.0);
    EXPECT_LT(lastLevel, 1e-3f * 0.9f) << "the tail ends before the echo has died away";
}

} // namespace
