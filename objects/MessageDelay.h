// MessageDelay: re-sends messages a fixed number of samples later through the
// schedule queue, up to 8 at a time.
//
// The outlet passed with every call is also the MessageSender of the
// scheduled copies.  The patch writes that sender so that it first calls
// releaseSlot with the copy and then passes the copy on; the slot is then
// free again before anything downstream runs.
#pragma once

#include "objects/ObjectSupport.h"

constexpr int kMessageDelaySlots = 8;

struct MessageDelay {
    uint32_t delay; // samples
    Message* pending[kMessageDelaySlots]; // scheduled copies; null when free

    // delay := msToSamples(ms); all slots free.
    void init(PatchContext* context, float ms); // [main-thread]

    // Inlet 0: "flush" delivers every pending copy now (slot order, stamped
    // with the flush message's time) and cancels it in the queue; "clear"
    // cancels them without delivery; any other message is scheduled delay
    // samples after its own time stamp in the first free slot, or dropped
    // when all 8 are taken.  Inlet 1: a float sets the delay in ms, inlet 2
    // in samples (negative counts as 0, fractions are cut).  [audio-thread]
    void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);

    // Direct use by the patch.
    void setDelayMs(PatchContext* context, float ms) { delay = context->msToSamples(ms); } // [audio-thread]
    void setDelaySamples(float samples) { delay = truncateToSamples(samples); } // [audio-thread]
    // Schedules a copy of message (any form), as inlet 0 does for non-selectors.
    void post(PatchContext* context, const Message* message, MessageSender sender); // [audio-thread]
    void flush(PatchContext* context, uint32_t timestamp, MessageSender sender); // [audio-thread]
    void clear(PatchContext* context, MessageSender sender); // [audio-thread]

    // Frees the first slot holding copy; nothing when none does.  Called by
    // the patch's sender when the copy is delivered.
    void releaseSlot(const Message* copy); // [audio-thread]

    int pendingCount() const; // [audio-thread]
};
