/*
 * Sets up the biquad and lets messages replace one coefficient at a time. Messages leave the
 * history alone, so a running filter continues from its past samples with the new coefficient.
 */
#include "objects/Filters.h"

void BiquadFilter::init(float b0_, float b1_, float b2_, float a1_, float a2_)
{
    x1 = x2 = y1 = y2 = 0.0f;
    b0 = b0_;
    b1 = b1_;
    b2 = b2_;
    a1 = a1_;
    a2 = a2_;
}

void BiquadFilter::onMessage(PatchContext*, int inlet, const Message* message)
{
    if (!message->isFloat(0))
        return;
    const float v = message->floatAt(0);
    switch (inlet) {
    case 1:
        b0 = v;
        break;
    case 2:
        b1 = v;
        break;
    case 3:
        b2 = v;
        break;
    case 4:
        a1 = v;
        break;
    case 5:
        a2 = v;
        break;
    default:
        break;
    }
}
