#include "objects/Oscillators.h"

#include <cmath>

namespace {

constexpr double kPhaseCycle = 4294967296.0; // 2^32

} // namespace

void PhaseAccumulator::init(float frequency, double sampleRate)
{
    phase = 0;
    // (2^32 / r) * f: the same product as setFrequency's f * (2^32 / r).
    increment = static_cast<uint32_t>(truncateToInt32((kPhaseCycle / sampleRate) * frequency));
}

void PhaseAccumulator::setFrequency(float frequency, double sampleRate)
{
    increment = static_cast<uint32_t>(truncateToInt32(frequency * (kPhaseCycle / sampleRate)));
}

void PhaseAccumulator::setPhase(float cycles)
{
    if (!std::isfinite(cycles))
        return;
    // The value is brought into 0 ... 1 by whole cycles: below -1 add 1 until
    // it is not, then once more if negative; above 2 subtract 1 until it is
    // not, then once more if above 1.  Every whole-cycle step but the last
    // addition is exact in float, so the loops are replaced by their exact
    // result (computed in double, where it is exact too, and representable
    // in float); the last addition is done in float, as it rounds.
    float r = cycles;
    if (cycles < 0.0f) {
        double q = cycles;
        if (q < -1.0)
            q = (q - std::floor(q)) - 1.0; // in [-1, 0)
        r = static_cast<float>(q) + 1.0f;
    } else if (cycles > 1.0f) {
        const double q = cycles;
        r = static_cast<float>((q - std::ceil(q)) + 1.0); // in (0, 1]
    }
    // r is in [0, 1]; 1.0 gives 2^32, which is phase 0 modulo 2^32.
    phase = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(r) * kPhaseCycle));
}

void PhaseAccumulator::onMessage(PatchContext* context, int inlet, const Message* message)
{
    if (!message->isFloat(0))
        return;
    if (inlet == 0)
        setFrequency(message->floatAt(0), context->sampleRate());
    else if (inlet == 1)
        setPhase(message->floatAt(0));
}
