// SystemQuery: answers questions about the context as one Float.
#pragma once

#include "objects/ObjectSupport.h"

struct SystemQuery {
    // Inlet 0, selector in atom 0: "samplerate", "numInputChannels",
    // "numOutputChannels", "currentTime" (the message's own time stamp), or
    // "table" <name> "length" | "size" | "head".  A table the context does not
    // have, another table word or another selector give nothing.  [audio-thread]
    static void onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet);
};
