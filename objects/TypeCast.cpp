/*
 * Turns a message on inlet 0 into at most one message on outlet 0, its kind chosen by target.
 */
#include "objects/TypeCast.h"

void TypeCast::onMessage(
    PatchContext* context, int inlet, const Message* message, MessageSender outlet, int target)
{
    if (inlet != 0)
        return;
    switch (target) {
    case kCastToBang:
        emitBang(context, outlet, 0, message->timestamp);
        return;
    case kCastToFloat:
        if (message->isFloat(0))
            emitFloat(context, outlet, 0, message->timestamp, message->floatAt(0));
        return;
    case kCastToSymbol: {
        if (message->atomCount < 1)
            return;
        const char* name = nullptr;
        switch (message->atomType(0)) {
        case Float:
            name = "float";
            break;
        case Bang:
            name = "bang";
            break;
        case Symbol:
            // The same message goes on, so atoms after the first survive, unlike in the one-atom
            // results.
            outlet(context, 0, message);
            return;
        default:
            return;
        }
        // This message lives on the stack and ends with this case, after outlet has returned.
        MessageBuffer<1> m;
        initSymbolMessage(m.get(), message->timestamp, name);
        outlet(context, 0, m.get());
        return;
    }
    default:
        return;
    }
}
