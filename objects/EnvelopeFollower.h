// EnvelopeFollower: the windowed power of its input, reported as a level in
// dB (10 log10(power) + 100, at least 0) through the schedule queue every
// period frames once the window has filled.
#pragma once

#include "objects/ObjectSupport.h"

struct EnvelopeFollower {
    int32_t windowSize = 0;
    int32_t period = 0; // frames between reports, 1 ... windowSize
    int32_t count = 0; // squared samples in buffer
    float* window = nullptr; // windowSize weights summing to 1 (a raised cosine)
    float* buffer = nullptr; // 2 windowSize squared samples; the first count are valid

    // Window size w (below 2: window size 1 with weight 1, period 1) and
    // period p (limited to 1 ... w).  Allocates the window and the buffer,
    // the only allocation of any signal object, and returns their bytes
    // (12 w).  When the allocation fails it returns 0 and the follower stays
    // inert: process does nothing.
    uint32_t init(int32_t w, int32_t p); // [main-thread]
    // [main-thread]
    void destroy(); // safe after a failed init and without init

    // Adds v^2; when the window is full, schedules a one-Float level message
    // stamped blockStartTime() + 1 for sender (inlet 0) and drops the oldest
    // period samples.  The stamp is never later than the next frame, so the
    // block loop delivers the report before computing it.  [audio-thread]
    void process(PatchContext* context, float v, MessageSender sender)
    {
        if (buffer == nullptr)
            return;
        buffer[count] = v * v;
        ++count;
        if (count >= windowSize)
            report(context, sender);
    }

    // For a frame loop that stores squared samples itself (buffer[count++])
    // and stops when the window is full: the report process would have made.  [audio-thread]
    void reportWhenFull(PatchContext* context, MessageSender sender)
    {
        if (buffer != nullptr && count >= windowSize)
            report(context, sender);
    }

    // Weighted sum of the window: four lanes over the first 4 floor(w / 4)
    // products (lane j takes the indices i mod 4 = j in order), combined as
    // (lane 1 + lane 3) + (lane 0 + lane 2), then the remaining products one
    // by one.  The order is fixed so that results are bit exact.
    float power() const; // [audio-thread]

    // 10 log10(power) + 100 as ln(power) * 4.3429446 + 100; 0 for levels
    // below 0, a power of 0 and NaN.
    static float levelOf(float power); // [any-thread]

private:
    void report(PatchContext* context, MessageSender sender); // [audio-thread]
};
