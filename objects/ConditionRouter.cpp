/*
 * Inlet 0 reads the stored condition and inlet 1 replaces it, so a change affects only later
 * messages.
 */
#include "objects/ConditionRouter.h"

void ConditionRouter::onMessage(
    PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    if (inlet == 0)
        outlet(context, condition ? 1 : 0, message);
    else if (inlet == 1 && message->isFloat(0))
        setCondition(message->floatAt(0));
}
