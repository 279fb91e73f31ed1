#include "tools/render/OutputFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <sndfile.h>

namespace render {

namespace {

// AIFF and AU count their audio in 32 bits; room is left for the header.
constexpr uint64_t kFourGiB = uint64_t(1) << 32;
constexpr uint64_t kThirtyTwoBitLimit = kFourGiB - 4096;

// Every format but FLAC writes 32-bit float samples.
constexpr uint64_t kBytesPerSample = 4;

struct Extension {
    const char* extension;
    OutputFormat format;
};

// AU streams: its header holds no length that must be rewritten.  FLAC
// streams: libsndfile leaves its stream header's length unknown on a pipe.
// The others have a length in a header written again at the end.
const Extension kExtensions[] = {
    { "wav", { SF_FORMAT_RF64 | SF_FORMAT_FLOAT, "WAV", true, false, 0, false } },
    { "flac", { SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC", false, true, 0, true } },
    { "aiff", { SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF", false, false, kThirtyTwoBitLimit, false } },
    { "aif", { SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF", false, false, kThirtyTwoBitLimit, false } },
    { "caf", { SF_FORMAT_CAF | SF_FORMAT_FLOAT, "CAF", false, false, 0, false } },
    { "w64", { SF_FORMAT_W64 | SF_FORMAT_FLOAT, "W64", false, false, 0, false } },
    { "au", { SF_FORMAT_AU | SF_FORMAT_FLOAT, "AU", false, false, kThirtyTwoBitLimit, true } },
    { "snd", { SF_FORMAT_AU | SF_FORMAT_FLOAT, "AU", false, false, kThirtyTwoBitLimit, true } },
};

bool formatOfExtension(std::string extension, OutputFormat& format)
{
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Extension& known : kExtensions) {
        if (extension == known.extension) {
            format = known.format;
            return true;
        }
    }
    return false;
}

} // namespace

bool outputFormatFor(
    const std::string& path, const std::string& formatName, OutputFormat& format, std::string& error)
{
    if (!formatName.empty()) {
        if (formatOfExtension(formatName, format)) {
            return true;
        }
        error = "--format: unknown format '" + formatName + "'; the formats are " + kOutputExtensions;
        return false;
    }
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) { // ".name" is a hidden file, not an extension
        format = kExtensions[0].format;
        return true;
    }
    if (formatOfExtension(base.substr(dot + 1), format)) {
        return true;
    }
    error = "cannot write output " + path + ": unknown format ." + base.substr(dot + 1) + "; the formats are "
        + kOutputExtensions + " (no extension: WAV)";
    return false;
}

std::string checkOutputSize(const OutputFormat& format, uint64_t frames, int channels)
{
    // For AIFF and AU the limit is 4294963200 bytes, so stereo at 8 bytes a frame fits up to
    // 536870400 frames.
    const uint64_t bytes = frames * static_cast<uint64_t>(channels) * kBytesPerSample;
    if (format.byteLimit == 0 || bytes <= format.byteLimit) {
        return "";
    }
    char text[256];
    std::snprintf(text, sizeof text,
        "the render would take %.1f GB, more than an %s file holds (4 GiB); write .wav, .w64, .caf or .flac",
        static_cast<double>(bytes) / 1e9, format.name);
    return text;
}

} // namespace render
