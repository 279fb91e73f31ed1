/*
 * Turns the byte count that libsndfile logs for a data chunk into frames by dividing by the width
 * of one frame, and falls back on the count in SF_INFO.
 */
#include "tools/render/InputHeader.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace render {

namespace {

// Bytes per sample of the fixed-width encodings; 0 for the others.
uint64_t bytesPerSample(int format)
{
    // The mask drops the container and byte-order bits, leaving the sample encoding.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

} // namespace

uint64_t declaredFrames(SNDFILE* input, const SF_INFO& info)
{
    const uint64_t reported = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;
    const uint64_t frameBytes = bytesPerSample(info.format) * static_cast<uint64_t>(info.channels);
    // Also keeps the division below from dividing by zero.
    if (frameBytes == 0) {
        return reported;
    }
    // One byte more than the size passed on, so the text stays terminated for the scan.
    std::vector<char> log(16384, '\0');
    sf_command(input, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    for (const char* line = log.data(); *line != '\0';) {
        unsigned long long claimed = 0;
        unsigned long long present = 0;
        // Spaces in the pattern match any run of blanks. With 4-byte frames, 9600 against 4000
        // gives 2400 frames, not 1000.
        if (std::sscanf(line, "data : %llu (should be %llu)", &claimed, &present) == 2 && claimed > present) {
            const uint64_t frames = claimed / frameBytes;
            return frames > reported ? frames : reported;
        }
        const char* next = std::strchr(line, '\n');
        if (next == nullptr) {
            break;
        }
        line = next + 1;
    }
    return reported;
}

} // namespace render
