// The sound file formats the renderer writes, chosen by the output's name.
#pragma once

#include <cstdint>
#include <string>

namespace render {

struct OutputFormat {
    int format = 0; // libsndfile container | encoding
    const char* name = ""; // for messages: "WAV", "AIFF", ...
    bool rf64Downgrade = false; // RF64 beyond 4 GiB, a plain WAV below
    bool clipsToFullScale = false; // integer samples: louder ones are clipped
    uint64_t byteLimit = 0; // the most audio data the container holds; 0: no limit
    bool streams = false; // can be written to a pipe: nothing in it is rewritten at the end
};

// The extensions, as --help and the messages list them.
constexpr const char* kOutputExtensions = ".wav, .flac, .aiff, .aif, .caf, .w64, .au, .snd";

// The formats that can be streamed, as the messages list them.
constexpr const char* kStreamingExtensions = ".au, .snd and .flac";

// The format for an output name, by its extension (case ignored; none means
// WAV), or by formatName (an extension without its dot, from --format) when
// that is not empty.  Returns false, with one line in error, for any other
// extension or name.
bool outputFormatFor(
    const std::string& path, const std::string& formatName, OutputFormat& format, std::string& error);

// Checks that frames × channels samples fit into the format.  Returns an
// empty text, or one line saying what to write instead.
std::string checkOutputSize(const OutputFormat& format, uint64_t frames, int channels);

} // namespace render
