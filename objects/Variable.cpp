/*
 * Keeps one value as a type tag plus a union; writes here go through store or storeHash, so the
 * tag and the union member it selects change together.
 */
#include "objects/Variable.h"

void Variable::init(float initial)
{
    store(initial);
}

void Variable::initName(const char* name)
{
    storeHash(hashSymbol(name));
}

void Variable::store(float f)
{
    type = Float;
    value.h = 0;
    value.f = f;
}

void Variable::storeHash(uint32_t h)
{
    type = Hash;
    value.h = h;
}

void Variable::emit(PatchContext* context, uint32_t timestamp, MessageSender outlet) const
{
    MessageBuffer<1> m;
    if (type == Float)
        initFloatMessage(m.get(), timestamp, value.f);
    else
        initHashMessage(m.get(), timestamp, value.h);
    // The message lives in the local buffer m, so it is gone once this method returns.
    outlet(context, 0, m.get());
}

bool Variable::storeAtom(const Message* message)
{
    switch (message->atomType(0)) {
    case Float:
        store(message->floatAt(0));
        return true;
    case Symbol:
    case Hash:
        storeHash(atomHash(message, 0));
        return true;
    default:
        return false;
    }
}

void Variable::onMessage(PatchContext* context, int inlet, const Message* message, MessageSender outlet)
{
    // Atom 0 is read below, so a message without atoms must stop here.
    if (message->atomCount < 1)
        return;
    // The value is stored before the message is forwarded, so receivers that read this variable
    // during the outlet call see the new one.
    if (inlet == 0) {
        if (message->atomType(0) == Bang)
            emit(context, message->timestamp, outlet);
        else if (storeAtom(message))
            outlet(context, 0, message);
    } else if (inlet == 1) {
        // A Bang leaves the value as it was, since storeAtom rejects it.
        storeAtom(message);
    }
}
