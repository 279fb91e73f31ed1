// Ordering of 32-bit sample times, in one place so that the patch context's
// due test and the schedule queue's order always agree.
#pragma once

#include <cstdint>

// timeIsBefore(a, b): a is earlier than b.
//
// Time stamps wrap after 2^32 samples (about a day at 48 kHz) and the
// patch's timers re-schedule themselves forever, so the comparison is serial
// arithmetic: the difference a - b taken as a signed 32-bit value.  Two
// times less than 2^31 samples apart compare as if the clock never wrapped;
// a plain unsigned comparison would take a stamp just past the wrap as long
// overdue.  [any-thread]
inline bool timeIsBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}
