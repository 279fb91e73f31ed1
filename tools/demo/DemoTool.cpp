// reelmirage-demo: the signals and figures of the demo, made by our own code.
//
//   reelmirage-demo plucks OUT [--rate HZ]
//       a short phrase of plucked strings (Karplus-Strong), mono float WAV;
//       the first note starts at 2 s, once the heads have glided to their
//       preset delays after instantiation
//   reelmirage-demo clicks OUT --start S --period S --count N [--length S] [--amplitude A] [--rate HZ]
//       single-sample clicks, mono float WAV
//   reelmirage-demo envelope IN OUT [--from S] [--to S]
//       peak level per millisecond of IN in dBFS, as text "ms left right ..."
//       with the time counted from --from
//   reelmirage-demo heads MODE
//       the heads a tape-head mode uses: "head delay_ms output_level feedback_level"
//   reelmirage-demo bounds IN [--threshold DB]
//       "first last": the times (s) of the first and the last sample of IN
//       whose level reaches DB dBFS (default -60), on any channel
//   reelmirage-demo spectrogram IN OUT --from S --to S
//       the spectrogram of IN (channels averaged) between two times, as
//       gnuplot image data "s log10(Hz) dBFS", 10 ms columns of 120 bands
//       spaced evenly in pitch from 40 Hz to 16 kHz
//   reelmirage-demo --help | --version
//
// Exit status: 0 done, 2 bad arguments or files.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "patch/TapePresets.h"
#include "tools/ReelmirageVersion.h"

namespace {

// Ends the process, so code after a failed check can rely on the check having passed and needs no
// error return.
[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "reelmirage-demo: error: %s\n", message.c_str());
    std::exit(2);
}

double numberArgument(const char* text, const char* option)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // end == text catches text with no number at its start, *end catches trailing characters as in
    // 48k, and isfinite turns away nan, inf and values too large for a double.
    if (end == text || *end != '\0' || !std::isfinite(value)) {
        fail(std::string(option) + " takes a number, got '" + text + "'");
    }
    return value;
}

// Option values after the positional arguments: --name VALUE.
struct Options {
    Options(int argc, char** argv, int first)
    {
        for (int i = first; i < argc; ++i) {
            // Only the name has to begin with two dashes. The value after it is taken as it
            // stands, so --threshold -40 works, while a name at the very end with no value is an
            // error.
            if (std::strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
                fail(std::string("unexpected argument '") + argv[i] + "'");
            }
            names.push_back(argv[i]);
            values.push_back(argv[++i]);
        }
    }
    // The first match wins when an option is given twice. The text is parsed only here, so a
    // malformed number is reported when its option is asked for.
    double get(const char* name, double fallback) const
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return numberArgument(values[i].c_str(), name);
            }
        }
        return fallback;
    }
    // Parallel lists: values[i] belongs to names[i].
    std::vector<std::string> names, values;
};

void writeMono(const char* path, const std::vector<float>& samples, int rate)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    // Float samples are stored without rounding to integer steps.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        fail(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    }
    const sf_count_t frames = static_cast<sf_count_t>(samples.size());
    // sf_close runs only after a complete write, and its result counts too, since closing can
    // still fail to finish the file.
    if (sf_writef_float(file, samples.data(), frames) != frames || sf_close(file) != 0) {
        fail(std::string("writing ") + path + " failed");
    }
}

// Deterministic noise in [-1, 1).
struct Noise {
    // The fixed seed makes each run produce the same samples.
    uint32_t state = 0x2545F491u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, which a float holds exactly. They run from 0 to 16777215, so
        // dividing by 8388608 and subtracting 1 gives -1 up to just under 1.
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// One Karplus-Strong string: a noise burst circulating through a delay line
// of one period with a two-point average (a gentle low-pass) and a loss.
void pluck(std::vector<float>& out, int rate, double start, double frequency, float velocity, Noise& noise)
{
    // The delay line has a whole number of samples, so the pitch is rounded a little: 220 Hz at
    // 48000 Hz is 218.18 samples and becomes 218. The frequency has to be low enough for at least
    // one sample.
    const size_t period = static_cast<size_t>(std::lround(rate / frequency));
    std::vector<float> line(period);
    float previous = 0.0f;
    for (float& s : line) { // a darker excitation sounds less like a harpsichord
        const float n = noise.next();
        s = 0.5f * (n + previous);
        previous = n;
    }
    // Three seconds of ring, the last half second faded out: a string cut
    // off while it still sounds would click.
    const size_t first = static_cast<size_t>(start * rate);
    // The inner min keeps the unsigned subtraction from wrapping when the note starts past the end
    // of the buffer; the length is then 0 and nothing is written.
    const size_t length = std::min(out.size() - std::min(out.size(), first), static_cast<size_t>(3.0 * rate));
    const size_t fade = std::min(length, static_cast<size_t>(0.5 * rate));
    size_t at = 0;
    for (size_t i = 0; i < length; ++i) {
        const size_t next = at + 1 == period ? 0 : at + 1;
        const float y = line[at];
        // Each pass replaces a sample by the mean of itself and its successor, so high frequencies
        // die away faster than low ones, and 0.996 makes the whole string decay.
        line[at] = 0.996f * 0.5f * (line[at] + line[next]);
        at = next;
        // At 48000 Hz a full note has 144000 samples and a fade of 24000. The gain is still 1 at
        // sample 120000 and falls in a straight line to 1/24000 at the last one.
        const float gain
            = i + fade < length ? 1.0f : static_cast<float>(length - i) / static_cast<float>(fade);
        // Adds to the buffer instead of overwriting it, because notes overlap.
        out[first + i] += velocity * gain * y;
    }
}

int plucks(int argc, char** argv)
{
    if (argc < 3) {
        fail("plucks needs an output file");
    }
    const Options options(argc, argv, 3);
    const int rate = static_cast<int>(options.get("--rate", 48000));
    if (rate < 8000 || rate > 384000) {
        fail("--rate takes 8000 to 384000 Hz");
    }
    // The last note starts at 5.63 s and rings for 3 s, so it ends at 8.63 s, inside the 9 s.
    std::vector<float> out(static_cast<size_t>(9.0 * rate), 0.0f);
    // One generator serves the whole phrase, so each string starts from a different burst.
    // Reordering the notes would change the sound.
    Noise noise;
    // A minor pentatonic phrase, then a chord left to ring into the echoes.
    struct Note {
        double time, frequency;
        float velocity;
    };
    const Note phrase[] = {
        { 2.00, 220.00, 0.8f },
        { 2.30, 261.63, 0.6f },
        { 2.60, 293.66, 0.7f },
        { 2.90, 329.63, 0.6f },
        { 3.20, 392.00, 0.8f },
        { 3.80, 329.63, 0.6f },
        { 4.10, 293.66, 0.7f },
        { 4.70, 220.00, 0.8f },
        { 5.60, 110.00, 0.7f },
        { 5.61, 164.81, 0.5f },
        { 5.62, 220.00, 0.5f },
        { 5.63, 261.63, 0.5f },
    };
    for (const Note& note : phrase) {
        pluck(out, rate, note.time, note.frequency, note.velocity, noise);
    }
    // Overlapping strings add up to a level not known beforehand, so the finished phrase is scaled
    // to a peak of 0.5, about -6 dBFS.
    float peak = 0.0f;
    for (float s : out) {
        peak = std::max(peak, std::fabs(s));
    }
    for (float& s : out) {
        s *= 0.5f / peak;
    }
    writeMono(argv[2], out, rate);
    return 0;
}

int clicks(int argc, char** argv)
{
    if (argc < 3) {
        fail("clicks needs an output file");
    }
    const Options options(argc, argv, 3);
    const int rate = static_cast<int>(options.get("--rate", 48000));
    const double start = options.get("--start", 0.0);
    const double period = options.get("--period", 1.0);
    const int count = static_cast<int>(options.get("--count", 1));
    const float amplitude = static_cast<float>(options.get("--amplitude", 0.8));
    // By default the file ends one period after the last click. With --start 0.5 --period 0.25
    // --count 4 the last click is at 1.25 s and the length is 1.5 s.
    const double length = options.get("--length", start + period * count);
    if (rate < 8000 || start < 0.0 || period <= 0.0 || count < 1 || length <= 0.0) {
        fail("clicks takes --rate 8000 or more, --start 0 or more, --period and --length above 0, --count 1 "
             "or more");
    }
    std::vector<float> out(static_cast<size_t>(std::lround(length * rate)), 0.0f);
    for (int k = 0; k < count; ++k) {
        // Computed afresh from k instead of adding the period each time, so rounding errors do not
        // build up.
        const size_t at = static_cast<size_t>(std::lround((start + k * period) * rate));
        // A --length shorter than the click train drops the clicks that fall beyond it.
        if (at < out.size()) {
            out[at] = amplitude;
        }
    }
    writeMono(argv[2], out, rate);
    return 0;
}

int envelope(int argc, char** argv)
{
    if (argc < 4) {
        fail("envelope needs an input and an output file");
    }
    const Options options(argc, argv, 4);
    SF_INFO info {};
    SNDFILE* in = sf_open(argv[2], SFM_READ, &info);
    if (in == nullptr) {
        fail(std::string("cannot read ") + argv[2] + ": " + sf_strerror(nullptr));
    }
    const double from = options.get("--from", 0.0);
    const double to = options.get("--to", static_cast<double>(info.frames) / info.samplerate);
    std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
    if (sf_readf_float(in, samples.data(), info.frames) != info.frames) {
        fail(std::string("reading ") + argv[2] + " failed");
    }
    sf_close(in);

    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
        fail(std::string("cannot write ") + argv[3]);
    }
    std::fprintf(out, "# ms after %.3f s, then peak dBFS per channel over each millisecond\n", from);
    // Not a whole number at some rates: 44100 Hz gives 44.1. Both edges of a bin are truncated the
    // same way, so each bin begins where the one before ended; bin 0 covers frames 0 to 43 and bin
    // 9 covers 396 to 440.
    const double framesPerMs = info.samplerate / 1000.0;
    const int64_t firstBin = static_cast<int64_t>(std::floor(from * 1000.0));
    // This bin is excluded, so a started millisecond at the end is left out: --to 1.2345 makes bin
    // 1233 the last.
    const int64_t lastBin = static_cast<int64_t>(std::floor(to * 1000.0));
    for (int64_t bin = firstBin; bin < lastBin; ++bin) {
        // With the clamping, a bin wholly outside the file has no frames to visit, keeps a peak of
        // 0 and prints as -120.
        const int64_t begin = std::max<int64_t>(0, static_cast<int64_t>(bin * framesPerMs));
        const int64_t end = std::min<int64_t>(info.frames, static_cast<int64_t>((bin + 1) * framesPerMs));
        std::fprintf(out, "%lld", static_cast<long long>(bin - firstBin));
        for (int c = 0; c < info.channels; ++c) {
            float peak = 0.0f;
            for (int64_t i = begin; i < end; ++i) {
                peak = std::max(peak, std::fabs(samples[static_cast<size_t>(i) * info.channels + c]));
            }
            // An amplitude of 1e-6 is -120 dBFS. Using that as the floor keeps log10 away from 0.
            std::fprintf(out, " %.2f", peak > 1e-6f ? 20.0 * std::log10(peak) : -120.0);
        }
        std::fputc('\n', out);
    }
    // Buffered output may reach the disk only now, so a full disk can show up here.
    if (std::fclose(out) != 0) {
        fail(std::string("writing ") + argv[3] + " failed");
    }
    return 0;
}

int heads(int argc, char** argv)
{
    if (argc != 3) {
        fail("heads takes one tape-head mode");
    }
    const double mode = numberArgument(argv[2], "heads");
    // The comparison with floor rejects fractions such as 2.5, which the cast below would silently
    // cut to 2.
    if (mode < 0 || mode >= kTapePresetCount || mode != std::floor(mode)) {
        fail("heads takes a tape-head mode from 0 to 15");
    }
    const float* preset = kTapePresets[static_cast<int>(mode)];
    for (int head = 1; head <= 6; ++head) {
        const float output = preset[headSlot(kSlotHeadOutput, head)];
        const float feedback = preset[headSlot(kSlotHeadFeedback, head)];
        // A head with both levels at zero is not part of the mode and gets no line.
        if (output != 0.0f || feedback != 0.0f) {
            std::printf("%d %g %g %g\n", head, preset[headSlot(kSlotHeadTime, head)], output, feedback);
        }
    }
    return 0;
}

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    // A default Sound has 0 channels, and the test avoids dividing by that.
    size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<size_t>(channels); }
};

Sound readSound(const char* path)
{
    SF_INFO info {};
    SNDFILE* in = sf_open(path, SFM_READ, &info);
    if (in == nullptr) {
        fail(std::string("cannot read ") + path + ": " + sf_strerror(nullptr));
    }
    Sound sound;
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    sound.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    if (sf_readf_float(in, sound.samples.data(), info.frames) != info.frames) {
        fail(std::string("reading ") + path + " failed");
    }
    sf_close(in);
    return sound;
}

int bounds(int argc, char** argv)
{
    if (argc < 3) {
        fail("bounds needs an input file");
    }
    const Options options(argc, argv, 3);
    const Sound sound = readSound(argv[2]);
    // Converts dBFS to amplitude once, so samples can be compared directly: -60 becomes 10 to the
    // power -3, or 0.001.
    const float threshold = static_cast<float>(std::pow(10.0, options.get("--threshold", -60.0) / 20.0));
    // In a sound that has frames, first starts above last and stays there unless a sample reaches
    // the threshold, which is how silence is recognised below.
    size_t first = sound.frames(), last = 0;
    for (size_t i = 0; i < sound.frames(); ++i) {
        for (int c = 0; c < sound.channels; ++c) {
            if (std::fabs(sound.samples[i * sound.channels + c]) >= threshold) {
                first = std::min(first, i);
                last = i;
            }
        }
    }
    if (first > last) {
        fail(std::string(argv[2]) + " has no sound above the threshold");
    }
    std::printf(
        "%.3f %.3f\n", static_cast<double>(first) / sound.rate, static_cast<double>(last) / sound.rate);
    return 0;
}

// In-place radix-2 FFT of a power-of-two length.
void fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    // Puts the input into bit-reversed order, which the in-place passes below need. j counts along
    // with i but carries from the top bit downwards: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        // Swaps each pair once; without the test the second visit would undo the first.
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    // Each pass joins neighbouring transforms of half the length into one of the full length. The
    // result is not scaled by n, so callers have to normalise it.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                // Both inputs are copied before their places are overwritten.
                const std::complex<double> a = x[start + k];
                const std::complex<double> b = x[start + k + length / 2] * w;
                x[start + k] = a + b;
                x[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
}

int spectrogram(int argc, char** argv)
{
    if (argc < 4) {
        fail("spectrogram needs an input and an output file");
    }
    const Options options(argc, argv, 4);
    const Sound sound = readSound(argv[2]);
    const double from = options.get("--from", 0.0);
    const double to = options.get("--to", static_cast<double>(sound.frames()) / sound.rate);
    if (!(to > from)) {
        fail("spectrogram needs --to after --from");
    }
    constexpr size_t kWindow = 2048;
    constexpr int kBands = 120;
    constexpr double kLowest = 40.0, kHighest = 16000.0;
    std::vector<double> hann(kWindow);
    double windowSum = 0.0;
    for (size_t i = 0; i < kWindow; ++i) {
        hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / kWindow);
        // The sum, 1024 for this window, is needed later to turn bin magnitudes back into
        // amplitudes.
        windowSum += hann[i];
    }
    FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr) {
        fail(std::string("cannot write ") + argv[3]);
    }
    const double binHz = static_cast<double>(sound.rate) / kWindow;
    // Bands have equal width in log10, so each one's upper edge is about 5% above its lower edge.
    const double bandStep = std::log10(kHighest / kLowest) / kBands;
    std::vector<std::complex<double>> x(kWindow);
    for (double t = from; t <= to; t += 0.01) {
        // The window is centred on the column's time. At 48000 Hz it spans about 43 ms, so columns
        // 10 ms apart overlap.
        const long centre = std::lround(t * sound.rate);
        for (size_t i = 0; i < kWindow; ++i) {
            const long at = centre - static_cast<long>(kWindow / 2) + static_cast<long>(i);
            double v = 0.0;
            // Positions before or after the file count as silence, so columns near its ends still
            // get a full window.
            if (at >= 0 && static_cast<size_t>(at) < sound.frames()) {
                for (int c = 0; c < sound.channels; ++c) {
                    v += sound.samples[static_cast<size_t>(at) * sound.channels + c];
                }
                v /= sound.channels;
            }
            x[i] = v * hann[i];
        }
        fft(x);
        for (int band = 0; band < kBands; ++band) {
            const double low = std::log10(kLowest) + band * bandStep;
            // The loudest FFT bin within the band, or the nearest one where
            // the band is narrower than a bin.
            const size_t lowBin = static_cast<size_t>(std::ceil(std::pow(10.0, low) / binHz));
            // At 48000 Hz bins are 23.44 Hz apart. The lowest band, 40 to 42 Hz, lies between bins
            // 1 and 2: lowBin rounds up to 2, the upper edge rounds down to 1, and max brings
            // highBin back to 2.
            const size_t highBin
                = std::max(lowBin, static_cast<size_t>(std::floor(std::pow(10.0, low + bandStep) / binHz)));
            double peak = 0.0;
            // Stops below half the sample rate. At 16000 Hz the bands above 8000 Hz therefore find
            // no bin and print as -120.
            for (size_t k = lowBin; k <= highBin && k < kWindow / 2; ++k) {
                peak = std::max(peak, std::abs(x[k]));
            }
            // A sine's energy is split between positive and negative frequencies, hence the 2. A
            // full-scale sine centred on a bin has magnitude 512, and 2 * 512 / 1024 is 1, or 0
            // dBFS.
            const double level = 2.0 * peak / windowSum;
            std::fprintf(out, "%.3f %.4f %.1f\n", t, low + bandStep / 2,
                level > 1e-6 ? std::max(-120.0, 20.0 * std::log10(level)) : -120.0);
        }
        // The blank line tells gnuplot that one column of the image has ended.
        std::fputc('\n', out);
    }
    if (std::fclose(out) != 0) {
        fail(std::string("writing ") + argv[3] + " failed");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Without arguments the command is empty, matches nothing below and ends in the usage error.
    // The commands get the whole argv, so their own arguments start at index 2.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::puts("usage: reelmirage-demo plucks|clicks|envelope|heads|bounds|spectrogram ...\n"
                  "       reelmirage-demo --help | --version\n"
                  "Makes the demo's signals and figure data; the commands and their options are described\n"
                  "at the top of tools/demo/DemoTool.cpp.  Exit status: 0 done, 2 bad arguments or files.");
        return 0;
    }
    if (command == "--version") {
        std::puts("reelmirage-demo " REELMIRAGE_VERSION);
        return 0;
    }
    if (command == "plucks") {
        return plucks(argc, argv);
    }
    if (command == "clicks") {
        return clicks(argc, argv);
    }
    if (command == "envelope") {
        return envelope(argc, argv);
    }
    if (command == "heads") {
        return heads(argc, argv);
    }
    if (command == "bounds") {
        return bounds(argc, argv);
    }
    if (command == "spectrogram") {
        return spectrogram(argc, argv);
    }
    fail("usage: reelmirage-demo plucks|clicks|envelope|heads|bounds|spectrogram ... (see the comment at the "
         "top "
         "of DemoTool.cpp)");
}
