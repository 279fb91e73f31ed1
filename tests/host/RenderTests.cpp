// reelmirage-render run as a user runs it: a child process with LV2_PATH
// pointing at the bundle of this build, on sound files made here.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

void writeAudio(const std::string& path, const Audio& audio, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info {};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = format;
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
    // To the end: a FLAC stream from a pipe declares no length.
    std::vector<float> chunk(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 4096)) > 0;) {
        audio.samples.insert(audio.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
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

// Starts the renderer with LV2_PATH set (unset when lv2Path is empty) and,
// when home is given, HOME; stdout and stderr go to files, unless stdoutFd
// names a descriptor for stdout.  inChild runs in the child before the
// renderer starts (limits, signal dispositions).
pid_t startRender(const std::vector<std::string>& args, const std::string& lv2Path,
    const std::string& logBase, const std::string& home = "", const std::function<void()>& inChild = nullptr,
    int stdoutFd = -1)
{
    const pid_t child = fork();
    if (child == 0) {
        if (inChild) {
            inChild();
        }
        if (lv2Path.empty()) {
            unsetenv("LV2_PATH");
        } else {
            setenv("LV2_PATH", lv2Path.c_str(), 1);
        }
        if (!home.empty()) {
            setenv("HOME", home.c_str(), 1);
        }
        const int out = open((logBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((logBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(stdoutFd >= 0 ? stdoutFd : out, STDOUT_FILENO);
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

// Overwrites the sample rate (and byte rate) of a mono float WAV written by
// writeAudio, whose format chunk starts at byte 20.
void setWavRate(const std::string& path, uint32_t rate)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t fields[2] = { rate, rate * 4 };
    for (int k = 0; k < 2; ++k) {
        const uint32_t v = fields[k];
        const char bytes[4] = { static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24) };
        file.seekp(24 + 4 * k);
        file.write(bytes, 4);
    }
    ASSERT_TRUE(file.good());
}

// A listening Unix socket at path; returns its descriptor.
int bindSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot bind a socket at " << path << ": " << std::strerror(errno);
    }
    return fd;
}

mode_t fileType(const std::string& path)
{
    struct stat st { };
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST_F(RenderTest, BadInputGivesOneLineExitTwoAndLeavesNoFile)
{
    writeAudio(dir + "/mono.wav", clicks(1, 48000, 0.5, { { 0, 0.1 } }));
    writeAudio(dir + "/three.wav", clicks(3, 48000, 0.5, { { 0, 0.1 } }));
    std::ofstream(dir + "/text.wav") << "not a sound file\n";
    ASSERT_EQ(link((dir + "/mono.wav").c_str(), (dir + "/alias.wav").c_str()), 0);
    ASSERT_EQ(symlink("mono.wav", (dir + "/input-link.wav").c_str()), 0);
    writeAudio(dir + "/fast.wav", clicks(1, 48000, 0.1, { { 0, 0.05 } }));
    setWavRate(dir + "/fast.wav", 1000000000);
    writeAudio(dir + "/rate192k.wav", clicks(1, 192000, 0.1, { { 0, 0.05 } }));
    const int socketFd = bindSocket(dir + "/socket");
    const std::string monoBytes = readFile(dir + "/mono.wav");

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
        { "output is the input", { "@/mono.wav", "@/mono.wav" }, false,
            "cannot write output @/mono.wav: it is the input file" },
        { "output is a hard link to the input", { "@/mono.wav", "@/alias.wav" }, false,
            "cannot write output @/alias.wav: it is the input file" },
        { "output is a symbolic link to the input", { "@/mono.wav", "@/input-link.wav" }, false,
            "cannot write output @/input-link.wav: it is the input file" },
        { "output is a socket", { "@/mono.wav", "@/socket" }, false,
            "cannot write output @/socket: it is a socket", "regular files, character devices and FIFOs" },
        { "unknown output format", { "@/mono.wav", "@/out.mp3" }, false,
            "cannot write output @/out.mp3: unknown format .mp3",
            ".wav, .flac, .aiff, .aif, .caf, .w64, .au, .snd" },
        { "output format without its codec", { "@/mono.wav", "@/out.ogg" }, false,
            "cannot write output @/out.ogg: unknown format .ogg" },
        { "rate the plug-in refuses", { "@/fast.wav", "@/out.wav" }, false,
            "the plug-in cannot run at 1000000000 Hz, the sample rate of @/fast.wav" },
        { "AIFF beyond 4 GiB", { "@/rate192k.wav", "@/big.aiff", "--tail", "3600" }, false,
            "cannot write output @/big.aiff: the render would take 5.5 GB, more than an AIFF file holds (4 "
            "GiB)",
            "write .wav, .w64, .caf or .flac" },
        { "AU beyond 4 GiB", { "@/rate192k.wav", "@/big.au", "--tail", "3600" }, false,
            "more than an AU file holds (4 GiB)" },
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
        EXPECT_TRUE(readFile(dir + "/mono.wav") == monoBytes) << "the input was changed";
        EXPECT_EQ(fileType(dir + "/input-link.wav"), S_IFLNK);
        EXPECT_EQ(fileType(dir + "/socket"), S_IFSOCK);
    }
    close(socketFd);
}

// Every signal that ends the render removes its temporary file, and the
// process ends by that signal.  One the renderer was started with ignored
// stays ignored.
TEST_F(RenderTest, InterruptedRenderLeavesNoFile)
{
    writeAudio(dir + "/mono.wav", clicks(1, 48000, 0.5, { { 0, 0.1 } }));
    const std::set<std::string> before = folderEntries(dir);
    const auto noCoreFile = [] {
        const rlimit none { 0, 0 };
        setrlimit(RLIMIT_CORE, &none);
    };
    // An hour of tail takes far longer than the moment before the signal.
    const auto startLongRender = [&](const std::function<void()>& inChild) {
        const pid_t child = startRender(
            { dir + "/mono.wav", dir + "/out.wav", "--tail", "3600" }, lv2, root + "/log", "", inChild);
        for (int tries = 0; tries < 100 && folderEntries(dir) == before; ++tries) {
            usleep(100 * 1000);
        }
        EXPECT_NE(folderEntries(dir), before) << "the render should be writing its temporary file by now";
        return child;
    };
    for (const int signalNumber :
        { SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGUSR1, SIGALRM, SIGRTMIN }) {
        SCOPED_TRACE(strsignal(signalNumber));
        const pid_t child = startLongRender(noCoreFile);
        kill(child, signalNumber);
        const ToolRun run = finishRender(child, root + "/log");
        EXPECT_EQ(run.exitCode, 128 + signalNumber);
        EXPECT_EQ(folderEntries(dir), before);
    }

    // A background job of a shell starts with SIGINT ignored.
    const pid_t child = startLongRender([] { signal(SIGINT, SIG_IGN); });
    kill(child, SIGINT);
    usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "an ignored SIGINT ended the render";
    kill(child, SIGTERM);
    const ToolRun run = finishRender(child, root + "/log");
    EXPECT_EQ(run.exitCode, 128 + SIGTERM);
    EXPECT_EQ(folderEntries(dir), before);
}

// A write that fails (here: beyond the file size limit, as on a full disk)
// stops the render with status 1 and one line, wherever libsndfile meets it:
// in a block's write, or inside sf_close (the last FLAC frame, a header
// written again).  The file it would have replaced keeps its contents, and
// no temporary is left.
TEST_F(RenderTest, FailedWritesKeepTheOldFile)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    const std::string oldContents = "the file the render would replace\n";
    for (const char* extension : { "wav", "flac", "aiff", "caf", "w64", "au" }) {
        SCOPED_TRACE(extension);
        const std::string whole = root + "/whole." + extension;
        ASSERT_EQ(render({ dir + "/in.wav", whole, "--tail", "1" }).exitCode, 0);
        struct stat st { };
        ASSERT_EQ(stat(whole.c_str(), &st), 0);
        const rlim_t size = static_cast<rlim_t>(st.st_size);

        const std::string out = dir + "/out." + extension;
        for (const rlim_t limit : { size - 1, size / 2, rlim_t(4096) }) {
            SCOPED_TRACE("file size limit " + std::to_string(limit) + " of " + std::to_string(size));
            std::ofstream(out) << oldContents;
            const std::set<std::string> before = folderEntries(dir);
            const pid_t child
                = startRender({ dir + "/in.wav", out, "--tail", "1" }, lv2, root + "/log", "", [limit] {
                      signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
                      const rlimit fileSize { limit, limit };
                      setrlimit(RLIMIT_FSIZE, &fileSize);
                  });
            const ToolRun run = finishRender(child, root + "/log");
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_EQ(run.err.rfind("reelmirage-render: error: writing " + out + " failed", 0), 0u)
                << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(readFile(out), oldContents);
            EXPECT_EQ(folderEntries(dir), before) << "a temporary file was left";
        }
    }
}

// A real full disk: a small tmpfs, mounted in a mount namespace of its own
// (so only for root, or where one may be made), with just too little room
// for each format's render and with half of the room it needs.
TEST_F(RenderTest, AFullDiskKeepsTheOldFile)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    const char* const extensions[] = { "wav", "flac", "aiff", "caf", "w64", "au" };
    std::vector<off_t> sizes; // of each complete render
    for (const char* extension : extensions) {
        const std::string whole = root + "/whole." + extension;
        ASSERT_EQ(render({ dir + "/in.wav", whole, "--tail", "1" }).exitCode, 0);
        struct stat st { };
        ASSERT_EQ(stat(whole.c_str(), &st), 0);
        sizes.push_back(st.st_size);
    }
    const std::string disk = root + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);

    // The scenario runs in a child, whose mounts nobody else sees; it
    // writes what went wrong, one line each, or why it could not run.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t scenario = fork();
    if (scenario == 0) {
        close(report[0]);
        std::string problems;
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
            problems = std::string("unavailable: ") + std::strerror(errno);
        }
        const std::string oldContents = "the file the render would replace\n";
        for (size_t k = 0; problems.empty() && k < sizes.size(); ++k) {
            const off_t pages = (sizes[k] + 4095) / 4096;
            for (const off_t room : { (pages - 1) * 4096, pages / 2 * 4096 }) {
                const std::string which = std::string(extensions[k]) + " with " + std::to_string(room)
                    + " of " + std::to_string(sizes[k]) + " bytes free: ";
                std::system(("rm -rf '" + disk + "'/*").c_str());
                const std::string out = disk + "/out." + extensions[k];
                std::ofstream(out) << oldContents;
                struct statvfs fs { };
                statvfs(disk.c_str(), &fs);
                const off_t free = static_cast<off_t>(fs.f_bavail * fs.f_bsize);
                const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
                const std::vector<char> zeros(static_cast<size_t>(free - room), 1);
                if (filler < 0
                    || write(filler, zeros.data(), zeros.size()) != static_cast<ssize_t>(zeros.size())) {
                    problems += which + "cannot fill the disk\n";
                }
                close(filler);
                const std::set<std::string> before = folderEntries(disk);
                const ToolRun run = render({ dir + "/in.wav", out, "--tail", "1" });
                if (run.exitCode != 1
                    || run.err.rfind("reelmirage-render: error: writing " + out + " failed", 0) != 0) {
                    problems
                        += which + "exit " + std::to_string(run.exitCode) + ", " + run.err + run.out + "\n";
                }
                if (readFile(out) != oldContents) {
                    problems += which + "the old file was lost\n";
                }
                if (folderEntries(disk) != before) {
                    problems += which + "a temporary file was left\n";
                }
            }
        }
        const ssize_t written = write(report[1], problems.data(), problems.size());
        _exit(written == static_cast<ssize_t>(problems.size()) ? 0 : 1);
    }
    close(report[1]);
    std::string problems;
    char chunk[4096];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        problems.append(chunk, static_cast<size_t>(n));
    }
    close(report[0]);
    int status = 0;
    waitpid(scenario, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (problems.rfind("unavailable: ", 0) == 0) {
        GTEST_SKIP() << "no small tmpfs to fill: " << problems;
    }
    EXPECT_EQ(problems, "");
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
    EXPECT_EQ(readFile(dir + "/out.wav").substr(0, 4), "RIFF") << "an RF64 file below 4 GiB";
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

// ------------------------------------------------------ what gets written

std::string linkTarget(const std::string& path)
{
    char text[4096];
    const ssize_t n = readlink(path.c_str(), text, sizeof text - 1);
    return n < 0 ? "" : std::string(text, static_cast<size_t>(n));
}

mode_t permissions(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(RenderTest, WritesThroughLinksAndKeepsAnExistingFilesPermissions)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    const size_t expectedFrames = 9600 + 48000;
    ASSERT_EQ(mkdir((dir + "/takes").c_str(), 0755), 0);
    std::ofstream(dir + "/takes/old.wav") << "an older take\n";
    ASSERT_EQ(chmod((dir + "/takes/old.wav").c_str(), 0640), 0);
    ASSERT_EQ(symlink("takes/old.wav", (dir + "/to-old.wav").c_str()), 0);
    ASSERT_EQ(symlink("takes/new.wav", (dir + "/to-new.wav").c_str()), 0); // dangling until written
    std::ofstream(dir + "/locked.wav") << "read-only\n";
    ASSERT_EQ(chmod((dir + "/locked.wav").c_str(), 0444), 0);

    struct Case {
        const char* output;
        const char* written; // the file that gets the audio
        mode_t mode; // its permissions afterwards; 0: not checked
        const char* says; // on stdout
    };
    const std::vector<Case> cases = {
        { "to-old.wav", "takes/old.wav", 0640, "through the link" },
        { "to-new.wav", "takes/new.wav", 0, "through the link" },
        { "takes/old.wav", "takes/old.wav", 0640, "replaced" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolRun run = render({ dir + "/in.wav", dir + "/" + c.output, "--tail", "1" });
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(readAudio(dir + "/" + c.written).frames(), expectedFrames);
        if (c.mode != 0) {
            EXPECT_EQ(permissions(dir + "/" + c.written), c.mode);
        }
    }
    EXPECT_EQ(linkTarget(dir + "/to-old.wav"), "takes/old.wav");
    EXPECT_EQ(linkTarget(dir + "/to-new.wav"), "takes/new.wav");
    EXPECT_EQ(folderEntries(dir + "/takes"), (std::set<std::string> { ".", "..", "old.wav", "new.wav" }));

    // A read-only file: root may replace it and it stays read-only; anyone
    // else is refused and the file is left as it was.
    const ToolRun run = render({ dir + "/in.wav", dir + "/locked.wav", "--tail", "1" });
    if (geteuid() == 0) {
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAudio(dir + "/locked.wav").frames(), expectedFrames);
    } else {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(
            run.err.find("cannot write output " + dir + "/locked.wav: Permission denied"), std::string::npos)
            << run.err;
        EXPECT_EQ(readFile(dir + "/locked.wav"), "read-only\n");
    }
    EXPECT_EQ(permissions(dir + "/locked.wav"), 0444u);
}

TEST_F(RenderTest, CharacterDevicesAndFifosAreWrittenInPlace)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));

    // A character device: a null device of our own, so that a renderer that
    // replaces it harms nothing outside this folder.
    const std::string device = dir + "/null-device";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        const ToolRun run = render({ dir + "/in.wav", device, "--tail", "1" });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("in place"), std::string::npos) << run.out;
        EXPECT_EQ(fileType(device), S_IFCHR) << "the device was replaced";
    } else {
        std::printf("no character device test: mknod: %s\n", std::strerror(errno));
    }

    // A FIFO, with a reader that copies what comes through into a file.  AU
    // is a format libsndfile can stream.
    const std::string fifo = dir + "/pipe.au";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string copy = root + "/through-the-pipe.au";
    const pid_t reader = fork();
    if (reader == 0) {
        const int in = open(fifo.c_str(), O_RDONLY);
        const int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char buffer[65536];
        ssize_t n;
        while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
            if (write(out, buffer, static_cast<size_t>(n)) != n) {
                _exit(1);
            }
        }
        _exit(in >= 0 && out >= 0 ? 0 : 1);
    }
    const ToolRun run = render({ dir + "/in.wav", fifo, "--tail", "1" });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fileType(fifo), S_IFIFO) << "the FIFO was replaced";
    int status = 0;
    for (int tries = 0; tries < 50 && waitpid(reader, &status, WNOHANG) == 0; ++tries) {
        usleep(100 * 1000);
    }
    if (waitpid(reader, &status, WNOHANG) == 0) {
        kill(reader, SIGKILL); // nothing was ever written into the FIFO
        waitpid(reader, &status, 0);
        ADD_FAILURE() << "the reader of the FIFO got no end of file";
    }
    EXPECT_EQ(readAudio(copy).frames(), 9600u + 48000u);
}

// The renderer with its stdout on a pipe: what came through, and the run.
// With closeReader the pipe's reader is gone before the render starts.
struct PipedRun {
    ToolRun run;
    std::string bytes;
};

PipedRun renderToPipe(const std::vector<std::string>& args, const std::string& lv2Path,
    const std::string& logBase, bool closeReader = false)
{
    int pipeFds[2];
    PipedRun piped;
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return piped;
    }
    if (closeReader) {
        close(pipeFds[0]);
    }
    const int readEnd = closeReader ? -1 : pipeFds[0];
    const pid_t child = startRender(
        args, lv2Path, logBase, "",
        [readEnd] {
            if (readEnd >= 0) {
                close(readEnd);
            }
        },
        pipeFds[1]);
    close(pipeFds[1]);
    if (readEnd >= 0) {
        char chunk[65536];
        for (ssize_t n; (n = read(readEnd, chunk, sizeof chunk)) > 0;) {
            piped.bytes.append(chunk, static_cast<size_t>(n));
        }
        close(readEnd);
    }
    piped.run = finishRender(child, logBase);
    return piped;
}

// Standard output by "-" and by its other names, with a pipe behind: the
// formats that stream are written through it and the report goes to
// stderr; the others are refused before a byte goes out.
TEST_F(RenderTest, StandardOutputTakesTheFormatsThatStream)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    ASSERT_EQ(symlink("/dev/stdout", (root + "/link.au").c_str()), 0);
    struct Case {
        std::vector<std::string> output; // the output and its options
        bool written;
    };
    const Case cases[] = {
        { { "-", "--format", "au" }, true },
        { { "-", "--format", ".flac" }, true },
        { { "/dev/stdout", "--format", "snd" }, true },
        { { "/dev/fd/1", "--format", "flac" }, true },
        { { root + "/link.au" }, true },
        { { "-" }, false }, // WAV
        { { "/dev/stdout", "--format", "aiff" }, false },
        { { "/dev/fd/1", "--format", "caf" }, false },
        { { root + "/link.au", "--format", "w64" }, false },
    };
    for (const Case& c : cases) {
        std::vector<std::string> args { dir + "/in.wav" };
        args.insert(args.end(), c.output.begin(), c.output.end());
        args.insert(args.end(), { "--tail", "1" });
        SCOPED_TRACE(c.output[0] + (c.output.size() > 2 ? " --format " + c.output[2] : ""));
        const PipedRun piped = renderToPipe(args, lv2, root + "/log");
        if (c.written) {
            EXPECT_EQ(piped.run.exitCode, 0) << piped.run.err;
            EXPECT_EQ(piped.run.err.rfind("wrote standard output: 1.200 s", 0), 0u) << piped.run.err;
            EXPECT_EQ(piped.run.out, "");
            std::ofstream(root + "/through-the-pipe", std::ios::binary) << piped.bytes;
            EXPECT_EQ(readAudio(root + "/through-the-pipe").frames(), 9600u + 48000u);
        } else {
            EXPECT_EQ(piped.run.exitCode, 2);
            EXPECT_NE(
                piped.run.err.find("it cannot seek (a pipe, a FIFO or a terminal), so it takes only the "
                                   "formats that stream, .au, .snd and .flac"),
                std::string::npos)
                << piped.run.err;
            EXPECT_EQ(std::count(piped.run.err.begin(), piped.run.err.end(), '\n'), 1) << piped.run.err;
            EXPECT_EQ(piped.bytes.size(), 0u) << "bytes went out before the refusal";
        }
    }

    // A FIFO is refused for such a format before it is opened: no reader
    // is needed, and none is waited for.
    ASSERT_EQ(mkfifo((dir + "/pipe.wav").c_str(), 0644), 0);
    const ToolRun run = render({ dir + "/in.wav", dir + "/pipe.wav" });
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("not WAV (--format au or --format flac)"), std::string::npos) << run.err;
}

// A reader that closes the pipe makes the next write fail: one line and the
// status of a failed write, not a silent death by SIGPIPE.
TEST_F(RenderTest, AClosedPipeIsAFailedWrite)
{
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    for (const char* format : { "au", "flac" }) {
        SCOPED_TRACE(format);
        const PipedRun piped = renderToPipe(
            { dir + "/in.wav", "-", "--format", format, "--tail", "1" }, lv2, root + "/log", true);
        EXPECT_EQ(piped.run.exitCode, 1) << piped.run.err;
        EXPECT_EQ(piped.run.err.rfind("reelmirage-render: error: writing - failed", 0), 0u) << piped.run.err;
        EXPECT_NE(piped.run.err.find("Broken pipe"), std::string::npos) << piped.run.err;
        EXPECT_EQ(std::count(piped.run.err.begin(), piped.run.err.end(), '\n'), 1) << piped.run.err;
    }
}

// ------------------------------------------------------------ inputs

TEST_F(RenderTest, AShortReadEndsTheInputWhereItsDataEnds)
{
    // Files cut to part of their length: the FLAC keeps the length its
    // header declares, the WAV's data chunk declares more than there is.
    const Audio input = clicks(1, 48000, 1.0, { { 0, 0.1 }, { 0, 0.9 } });
    writeAudio(dir + "/whole.flac", input, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAudio(dir + "/whole.wav", input);
    struct Case {
        const char* name;
        const char* whole;
        double keep; // the fraction of the file's bytes kept
    };
    for (const Case& c : { Case { "cut.flac", "whole.flac", 0.4 }, Case { "cut.wav", "whole.wav", 0.5 } }) {
        SCOPED_TRACE(c.name);
        const std::string bytes = readFile(dir + "/" + c.whole);
        std::ofstream(dir + "/" + c.name, std::ios::binary)
            << bytes.substr(0, static_cast<size_t>(bytes.size() * c.keep));

        // What libsndfile reads of it, to the end.
        SF_INFO info {};
        SNDFILE* file = sf_open((dir + "/" + c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<float> scratch(4096);
        size_t readable = 0;
        for (sf_count_t got; (got = sf_readf_float(file, scratch.data(), 4096)) > 0;) {
            readable += static_cast<size_t>(got);
        }
        sf_close(file);
        ASSERT_LT(readable, input.frames());

        const std::string out = dir + "/" + c.name + ".out.wav";
        const ToolRun run = render({ dir + "/" + c.name, out, "--tail", "1" });
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readAudio(out).frames(), readable + 48000u) << "the input was padded or cut short";
        // One line, which may go on to say what the decoder ran into.
        char expected[256];
        std::snprintf(expected, sizeof expected,
            "reelmirage-render: warning: input %s/%s ended at %.3f s, before the 1.000 s its header declares",
            dir.c_str(), c.name, readable / 48000.0);
        EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(RenderTest, FlacClipsSamplesAboveFullScaleAndSaysHowMany)
{
    // A loud tone plus its echo goes above 1.0; a float WAV keeps those
    // samples, FLAC (24-bit) clips them and says how many and how loud.
    Audio tone;
    tone.channels = 1;
    tone.rate = 48000;
    for (int i = 0; i < 48000; ++i) {
        tone.samples.push_back(0.9f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 48000.0)));
    }
    writeAudio(dir + "/hot.wav", tone);
    const ToolRun floatRun = render({ dir + "/hot.wav", dir + "/float.wav", "--tail", "1" });
    ASSERT_EQ(floatRun.exitCode, 0) << floatRun.err;
    const Audio floatOut = readAudio(dir + "/float.wav");
    size_t over = 0;
    float peak = 0.0f;
    for (float x : floatOut.samples) {
        over += std::fabs(x) > 1.0f ? 1 : 0;
        peak = std::max(peak, std::fabs(x));
    }
    ASSERT_GT(over, 0u) << "the fixture is not hot enough";

    const ToolRun run = render({ dir + "/hot.wav", dir + "/clipped.flac", "--tail", "1" });
    ASSERT_EQ(run.exitCode, 0) << run.err;
    char expected[256];
    std::snprintf(expected, sizeof expected,
        "reelmirage-render: warning: %zu samples above full scale were clipped (peak %.3f, %+.1f dBFS)", over,
        peak, 20.0 * std::log10(peak));
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    const Audio flac = readAudio(dir + "/clipped.flac");
    EXPECT_EQ(flac.frames(), floatOut.frames());
    float flacPeak = 0.0f;
    for (float x : flac.samples) {
        flacPeak = std::max(flacPeak, std::fabs(x));
    }
    EXPECT_LE(flacPeak, 1.0f);
    EXPECT_GT(flacPeak, 0.99f);
}

// ---------------------------------------------------------- pre-roll

TEST_F(RenderTest, RendersStartSettledUnlessAskedNotTo)
{
    // A click 10 ms into the file.  With the pre-roll the heads sit at their
    // delays from the first frame: mode 1 plays heads 1, 4 and 5 (122, 428,
    // 603 ms), and varispeed 0 doubles the delays once its glide is over.
    struct Case {
        const char* name;
        int rate;
        std::vector<std::string> options;
        std::vector<double> taps; // ms after the click
    };
    const std::vector<Case> cases = {
        { "44.1 kHz", 44100, {}, { 122, 428, 603 } },
        { "48 kHz", 48000, {}, { 122, 428, 603 } },
        { "varispeed 0", 48000, { "--set", "varispeed_enable=1", "--set", "varispeed=0" },
            { 244, 856, 1206 } },
        { "no pre-roll", 48000, { "--no-preroll" }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Audio input = clicks(1, c.rate, 0.3, { { 0, 0.01 } });
        writeAudio(dir + "/in.wav", input);
        std::vector<std::string> args
            = { dir + "/in.wav", dir + "/out.wav", "--set", "feedback=0", "--tail", "1.5" };
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = render(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Audio out = readAudio(dir + "/out.wav");
        ASSERT_EQ(out.frames(), input.frames() + static_cast<size_t>(1.5 * c.rate));

        // Frame 0 of the output is frame 0 of the input: the dry click is
        // where it was.
        const size_t clickFrame = static_cast<size_t>(std::lround(0.01 * c.rate));
        double dryAt = 0.0;
        out.peak(0, 0.0, 0.0, 30.0, &dryAt);
        EXPECT_EQ(std::lround(dryAt * c.rate / 1000.0), static_cast<long>(clickFrame));

        const float quiet = std::max(1e-5f, out.peak(0, 0.01, 30.0, 100.0));
        for (double tap : c.taps) {
            double atMs = 0.0;
            const float level = out.peak(0, 0.01, tap - 20.0, tap + 20.0, &atMs);
            EXPECT_GT(level, 8.0f * quiet) << "no echo near " << tap << " ms";
            EXPECT_NEAR(atMs, tap, 2.0);
        }
        if (c.taps.empty()) {
            // The heads are still gliding up from 0: the echo comes a few ms
            // after the click, none at the preset delays.
            EXPECT_GT(out.peak(0, 0.01, 1.0, 10.0), 8.0f * quiet);
            for (double tap : { 122.0, 428.0, 603.0 }) {
                EXPECT_LT(out.peak(0, 0.01, tap - 20.0, tap + 20.0), 8.0f * quiet) << tap << " ms";
            }
        }
    }
}

// ------------------------------------------------- finding the bundle

TEST_F(RenderTest, WithoutLv2PathOnlyOneBundleIsLoaded)
{
    // The bundle both in this build tree and "installed" in ~/.lv2: lilv
    // would complain about a duplicate plug-in if both were loaded.
    const std::string home = root + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/.lv2").c_str(), 0755), 0);
    ASSERT_EQ(symlink(REELMIRAGE_BUNDLE, (home + "/.lv2/Reelmirage.lv2").c_str()), 0);
    writeAudio(dir + "/in.wav", clicks(1, 48000, 0.2, { { 0, 0.1 } }));
    const ToolRun run = finishRender(
        startRender({ dir + "/in.wav", dir + "/out.wav", "--tail", "0.5" }, "", root + "/log", home),
        root + "/log");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

// ------------------------------------------------------- --help, man page

// "--option ARG" for every option a text lists: the --help lines that start
// with two spaces and "-", or the man page's .TP entries (.B, .BI, .BR lines).
std::set<std::string> optionsOfHelp(const std::string& text)
{
    std::set<std::string> options;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) {
            continue;
        }
        std::istringstream words(line);
        std::string option, argument;
        words >> option >> argument;
        if (option.back() == ',') { // "-h, --help"
            option = argument;
            argument.clear();
            words >> argument;
        }
        const bool isArgument
            = !argument.empty() && std::all_of(argument.begin(), argument.end(), [](char c) {
                  return std::isupper(static_cast<unsigned char>(c)) || c == '=' || c == ':' || c == '_';
              });
        options.insert(isArgument ? option + " " + argument : option);
    }
    return options;
}

std::set<std::string> optionsOfManPage(const std::string& text)
{
    std::set<std::string> options;
    std::istringstream lines(text);
    bool inOptions = false, afterTp = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH ", 0) == 0) {
            inOptions = line == ".SH OPTIONS";
        }
        const bool entry
            = line.rfind(".B ", 0) == 0 || line.rfind(".BI ", 0) == 0 || line.rfind(".BR ", 0) == 0;
        if (inOptions && afterTp && entry) {
            // .BI \-\-tail " SECONDS"  or  .BR \-h ", " \-\-help: the words
            // without escapes and quotes, "-h, --help" as one would type it.
            std::string plain;
            for (size_t i = line.find(' ') + 1; i < line.size(); ++i) {
                if (line[i] != '\\' && line[i] != '"') {
                    plain += line[i];
                }
            }
            for (size_t at; (at = plain.find(" ,")) != std::string::npos;) {
                plain.erase(at, 1);
            }
            std::istringstream words(plain);
            std::string option, argument;
            words >> option >> argument;
            if (option.back() == ',') {
                option = argument;
                argument.clear();
                words >> argument;
            }
            options.insert(argument.empty() ? option : option + " " + argument);
        }
        afterTp = line == ".TP";
    }
    return options;
}

TEST_F(RenderTest, HelpAndManPageListTheSameOptions)
{
    const ToolRun help = render({ "--help" });
    ASSERT_EQ(help.exitCode, 0);
    const std::set<std::string> fromHelp = optionsOfHelp(help.out);
    const std::set<std::string> fromManPage = optionsOfManPage(readFile(REELMIRAGE_MAN_PAGE));
    EXPECT_EQ(fromHelp, fromManPage);
    for (const char* option : { "--help", "--version", "--no-preroll", "--tempo BPM", "--tail SECONDS" }) {
        EXPECT_EQ(fromHelp.count(option), 1u) << option;
    }
    // The exit statuses, in both.
    for (const std::string& text : { help.out, readFile(REELMIRAGE_MAN_PAGE) }) {
        EXPECT_NE(text.find("bad input"), std::string::npos);
    }
}

} // namespace
