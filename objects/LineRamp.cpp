/*
 * Translates messages into the count, value, step and target that process then advances frame by
 * frame.
 */
#include "objects/LineRamp.h"

void LineRamp::init()
{
    n = 0;
    x = m = t = 0.0f;
}

void LineRamp::ramp(PatchContext* context, float v, float ms)
{
    const uint32_t frames = context->msToSamples(ms);
    // Has to come before n and m are overwritten, since it reads the old ramp.
    x = n > 0 ? x + m : t;
    // Clamped because a larger count would turn negative, which process takes as an ended ramp.
    n = frames > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(frames);
    // With 0 frames the step is a division by zero; process never outputs it.
    m = (v - x) / static_cast<float>(frames);
    t = v;
}

void LineRamp::jump(float v)
{
    n = 0;
    x = v;
    m = 0.0f;
    t = v;
}

void LineRamp::stop()
{
    const float c = n > 0 ? x + m : t;
    // process outputs x once more and then t, so both are set to c.
    n = 0;
    m = 0.0f;
    x = c;
    t = c;
}

void LineRamp::onMessage(PatchContext* context, int inlet, const Message* message)
{
    if (inlet != 0)
        return;
    if (message->isFloat(0)) {
        if (message->isFloat(1))
            ramp(context, message->floatAt(0), message->floatAt(1));
        else
            jump(message->floatAt(0));
    } else if (atomIsSymbol(message, 0, "stop")) {
        stop();
    }
}
