/*
 * Answers a query on inlet 0 with at most one float on outlet 0, stamped with the query's own
 * time. A selector that matches nothing, or a table query that fails, ends in silence rather than
 * a default value.
 */
#include "objects/SystemQuery.h"

namespace {

// The answer to a "table" query, or false when it has none.
bool tableAnswer(PatchContext* context, const Message* message, float* answer)
{
    // Atoms 1 and 2 are read below, so a query without both the name and the property word stops
    // here.
    if (message->atomCount < 3)
        return false;
    const Table* table = context->findTable(atomHash(message, 1));
    if (table == nullptr)
        return false;
    // Float holds whole numbers exactly only up to 2^24: a length of 16777217 is answered as
    // 16777216.
    if (atomIsSymbol(message, 2, "length"))
        *answer = static_cast<float>(table->length);
    else if (atomIsSymbol(message, 2, "size"))
        *answer = static_cast<float>(table->size);
    else if (atomIsSymbol(message, 2, "head"))
        *answer = static_cast<float>(table->head);
    else
        return false;
    return true;
}

} // namespace

void SystemQuery::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    if (inlet != 0 || message->atomCount < 1)
        return;
    // Needs no initial value: tableAnswer assigns it whenever it returns true, and its false
    // return skips the emit.
    float answer;
    if (atomIsSymbol(message, 0, "samplerate"))
        answer = static_cast<float>(context->sampleRate());
    else if (atomIsSymbol(message, 0, "numInputChannels"))
        answer = static_cast<float>(context->inputChannelCount());
    else if (atomIsSymbol(message, 0, "numOutputChannels"))
        answer = static_cast<float>(context->outputChannelCount());
    else if (atomIsSymbol(message, 0, "currentTime"))
        answer = static_cast<float>(message->timestamp);
    else if (!atomIsSymbol(message, 0, "table") || !tableAnswer(context, message, &answer))
        return;
    emitFloat(context, outlet, 0, message->timestamp, answer);
}
