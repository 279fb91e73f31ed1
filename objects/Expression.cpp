/*
 * Stores the latest value of each argument and calls the patch's function on the whole array when
 * inlet 0 receives a message. Arguments start at 0, so the function never reads an unset one.
 */
#include "objects/Expression.h"

void Expression::init(ExpressionFunction f)
{
    for (float& a : arguments)
        a = 0.0f;
    function = f;
}

void Expression::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    if (inlet == 0) {
        if (message->atomCount >= 1 && message->atomType(0) != Bang) {
            const int last
                = message->atomCount < kExpressionArguments ? message->atomCount : kExpressionArguments;
            for (int i = last - 1; i >= 0; --i) {
                // Other atom types leave their argument unchanged, so a list can skip positions.
                if (message->atomType(i) == Float)
                    arguments[i] = message->floatAt(i);
            }
        }
        emitFloat(context, outlet, 0, message->timestamp, evaluate());
    } else if (inlet > 0 && inlet < kExpressionArguments && message->isFloat(0)) {
        arguments[inlet] = message->floatAt(0);
    }
}
