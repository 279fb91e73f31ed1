/*
 * Prepares a weighting window once, then turns each full buffer of squared samples into a
 * scheduled level message. After a report the newest samples stay in the buffer, so consecutive
 * windows overlap by windowSize - period samples.
 */
#include "objects/EnvelopeFollower.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

uint32_t EnvelopeFollower::init(int32_t w, int32_t p)
{
    // Earlier blocks are not freed here, so destroy has to come before a second init.
    window = nullptr;
    buffer = nullptr;
    count = 0;
    if (w <= 1) {
        windowSize = 1;
        period = 1;
    } else {
        windowSize = w;
        period = p <= 1 ? 1 : (p > w ? w : p);
    }
    const size_t n = static_cast<size_t>(windowSize);
    window = static_cast<float*>(std::malloc(n * sizeof(float)));
    buffer = static_cast<float*>(std::malloc(2 * n * sizeof(float)));
    if (window == nullptr || buffer == nullptr) {
        // One of the two allocations may have succeeded; destroy frees it, and free accepts the
        // null one.
        destroy();
        return 0;
    }

    if (windowSize == 1) {
        // The raised cosine divides by windowSize - 1.
        window[0] = 1.0f;
    } else {
        const float last = static_cast<float>(windowSize - 1);
        float sum = 0.0f;
        for (int32_t i = 0; i < windowSize; ++i) {
            const float a = static_cast<float>(i * 6.283185307179586); // i * 2 pi in double
            window[i] = (1.0f - cosf(a / last)) * 0.5f;
            sum += window[i];
        }
        // For size 5 the raw weights are about 0, 0.5, 1, 0.5, 0 with sum 2, so they become 0,
        // 0.25, 0.5, 0.25, 0.
        const float scale = 1.0f / sum;
        for (int32_t i = 0; i < windowSize; ++i)
            window[i] *= scale;
    }
    return static_cast<uint32_t>(12 * n);
}

void EnvelopeFollower::destroy()
{
    std::free(window);
    std::free(buffer);
    window = nullptr;
    buffer = nullptr;
    count = 0;
}

float EnvelopeFollower::power() const
{
    const int32_t blocked = windowSize & ~3;
    float lane0 = 0.0f, lane1 = 0.0f, lane2 = 0.0f, lane3 = 0.0f;
    for (int32_t i = 0; i < blocked; i += 4) {
        lane0 += window[i] * buffer[i];
        lane1 += window[i + 1] * buffer[i + 1];
        lane2 += window[i + 2] * buffer[i + 2];
        lane3 += window[i + 3] * buffer[i + 3];
    }
    float sum = (lane1 + lane3) + (lane0 + lane2);
    for (int32_t i = blocked; i < windowSize; ++i)
        sum += window[i] * buffer[i];
    return sum;
}

float EnvelopeFollower::levelOf(float power)
{
    const float level = logf(power) * 4.3429446f + 100.0f;
    // A power of 1 gives 100 and 0.01 gives 80. The log of 0 is minus infinity and NaN fails the
    // comparison, so both end at 0.
    return level > 0.0f ? level : 0.0f;
}

void EnvelopeFollower::report(PatchContext* context, MessageSender sender)
{
    MessageBuffer<1> m;
    initFloatMessage(m.get(), context->blockStartTime() + 1, levelOf(power()));
    context->schedule(m.get(), sender, 0);

    // period is at most windowSize and count at least that, so the length is not negative. The
    // ranges can overlap, which memmove allows.
    std::memmove(buffer, buffer + period, static_cast<size_t>(count - period) * sizeof(float));
    count -= period;
}
