// Patch_Reelmirage: where each receiver of PatchNames.h leads.  The handler
// table lists them in the order of kReceivers, each row tagged with its
// receiver and checked against it at compile time; the tape presets' slot
// table follows the slot layout of TapePresets.h.  The indexed receivers
// (head n, filter n) route to their object here; every other handler is a
// chain of the control graph (PatchControl.cpp).
//
// Everything here runs on the audio thread, while the block loop delivers a
// scheduled message (deliverToReceiver also in the constructor).
#include <cstdint>

#include "patch/PatchNames.h"
#include "patch/Patch_Reelmirage.h"
#include "patch/TapePresets.h"

template <Patch_Reelmirage::Handler H>
void Patch_Reelmirage::receive(PatchContext* context, int, const Message* m)
{
    (static_cast<Patch_Reelmirage*>(context)->*H)(m);
}

// ================================================================ receivers

// clang-format off
constexpr Patch_Reelmirage::ReceiverHandler Patch_Reelmirage::kReceiverHandlers[kReceiverCount] = {
    { kRecvDry,                &receive<&Patch_Reelmirage::onDry> },
    { kRecvEcho,               &receive<&Patch_Reelmirage::onEcho> },
    { kRecvFeedback,           &receive<&Patch_Reelmirage::onFeedback> },
    { kRecvFeedbackMode,       &receive<&Patch_Reelmirage::onFeedbackMode> },
    { kRecvTapeheadMode,       &receive<&Patch_Reelmirage::onTapeheadMode> },
    { kRecvVarispeed,          &receive<&Patch_Reelmirage::onVarispeed> },
    { kRecvVarispeedEnable,    &receive<&Patch_Reelmirage::onVarispeedEnable> },
    { kRecvHeadTime1,          &receive<&Patch_Reelmirage::onHeadTime<1>> },
    { kRecvHeadTime1 + 1,      &receive<&Patch_Reelmirage::onHeadTime<2>> },
    { kRecvHeadTime1 + 2,      &receive<&Patch_Reelmirage::onHeadTime<3>> },
    { kRecvHeadTime1 + 3,      &receive<&Patch_Reelmirage::onHeadTime<4>> },
    { kRecvHeadTime1 + 4,      &receive<&Patch_Reelmirage::onHeadTime<5>> },
    { kRecvHeadTime1 + 5,      &receive<&Patch_Reelmirage::onHeadTime<6>> },
    { kRecvHeadOutput1,        &receive<&Patch_Reelmirage::onHeadOutput<1>> },
    { kRecvHeadOutput1 + 1,    &receive<&Patch_Reelmirage::onHeadOutput<2>> },
    { kRecvHeadOutput1 + 2,    &receive<&Patch_Reelmirage::onHeadOutput<3>> },
    { kRecvHeadOutput1 + 3,    &receive<&Patch_Reelmirage::onHeadOutput<4>> },
    { kRecvHeadOutput1 + 4,    &receive<&Patch_Reelmirage::onHeadOutput<5>> },
    { kRecvHeadOutput1 + 5,    &receive<&Patch_Reelmirage::onHeadOutput<6>> },
    { kRecvHeadFeedback1,      &receive<&Patch_Reelmirage::onHeadFeedback<1>> },
    { kRecvHeadFeedback1 + 1,  &receive<&Patch_Reelmirage::onHeadFeedback<2>> },
    { kRecvHeadFeedback1 + 2,  &receive<&Patch_Reelmirage::onHeadFeedback<3>> },
    { kRecvHeadFeedback1 + 3,  &receive<&Patch_Reelmirage::onHeadFeedback<4>> },
    { kRecvHeadFeedback1 + 4,  &receive<&Patch_Reelmirage::onHeadFeedback<5>> },
    { kRecvHeadFeedback1 + 5,  &receive<&Patch_Reelmirage::onHeadFeedback<6>> },
    { kRecvHighPass1,          &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1>> },
    { kRecvHighPass1 + 1,      &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 1>> },
    { kRecvHighPass1 + 2,      &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 2>> },
    { kRecvLowPass1,           &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1>> },
    { kRecvLowPass1 + 1,       &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 1>> },
    { kRecvLowPass1 + 2,       &receive<&Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 2>> },
    { kRecvMidFrequency,       &receive<&Patch_Reelmirage::onMidFrequency> },
    { kRecvMidQ,               &receive<&Patch_Reelmirage::onMidQ> },
    { kRecvMidGain,            &receive<&Patch_Reelmirage::onMidGain> },
    { kRecvWowAndFlutter,      &receive<&Patch_Reelmirage::onWowAndFlutter> },
    { kRecvChorusSend,         &receive<&Patch_Reelmirage::onChorusSend> },
    { kRecvSpeedFactor,        &receive<&Patch_Reelmirage::onSpeedFactor> },
    { kRecvThreshold,          &receive<&Patch_Reelmirage::onThreshold> },
    { kRecvRatio,              &receive<&Patch_Reelmirage::onRatio> },
    { kRecvStartup,            &receive<&Patch_Reelmirage::onStartup> },
};
// clang-format on

// ================================================================ indexed receivers

template <int Head> void Patch_Reelmirage::onHeadTime(const Message* m)
{
    headExpression[Head - 1].onMessage(this, 0, m, kHeadProductOutlets[Head - 1]);
}

template <int Head> void Patch_Reelmirage::onHeadOutput(const Message* m)
{
    chain.headOutputRamp[Head - 1].onMessage(this, 0, m);
}

template <int Head> void Patch_Reelmirage::onHeadFeedback(const Message* m)
{
    chain.headFeedbackRamp[Head - 1].onMessage(this, 0, m);
}

// A filter's frequency variable stores a float and forwards it to the design;
// a bang re-runs the design with the stored frequency.
template <int Filter> void Patch_Reelmirage::onFilterFrequency(const Message* m)
{
    frequencyOf(Filter).onMessage(this, 0, m, kFilterFrequencyOutlets[Filter]);
}

// ================================================================ tape preset slots

// The chain each preset slot goes to, in slot order.
constexpr Patch_Reelmirage::Handler Patch_Reelmirage::kPresetSlotTargets[] = {
    &Patch_Reelmirage::onHeadTime<6>,
    &Patch_Reelmirage::onHeadTime<5>,
    &Patch_Reelmirage::onHeadTime<4>,
    &Patch_Reelmirage::onHeadTime<3>,
    &Patch_Reelmirage::onHeadTime<2>,
    &Patch_Reelmirage::onHeadTime<1>,
    &Patch_Reelmirage::onHeadOutput<6>,
    &Patch_Reelmirage::onHeadOutput<5>,
    &Patch_Reelmirage::onHeadOutput<4>,
    &Patch_Reelmirage::onHeadOutput<3>,
    &Patch_Reelmirage::onHeadOutput<2>,
    &Patch_Reelmirage::onHeadOutput<1>,
    &Patch_Reelmirage::onHeadFeedback<6>,
    &Patch_Reelmirage::onHeadFeedback<5>,
    &Patch_Reelmirage::onHeadFeedback<4>,
    &Patch_Reelmirage::onHeadFeedback<3>,
    &Patch_Reelmirage::onHeadFeedback<2>,
    &Patch_Reelmirage::onHeadFeedback<1>,
    &Patch_Reelmirage::onWowAndFlutter,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneHighPass1 + 2>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 1>,
    &Patch_Reelmirage::onFilterFrequency<kDesignToneLowPass1 + 2>,
    &Patch_Reelmirage::onMidGain,
    &Patch_Reelmirage::onMidFrequency,
    &Patch_Reelmirage::onMidQ,
};

// Every row in its receiver's place, every slot with a chain: a row left out
// or moved would send a receiver's messages to its neighbour's chain.
constexpr bool Patch_Reelmirage::dispatchTablesAreWhole()
{
    for (int r = 0; r < kReceiverCount; ++r) {
        if (kReceiverHandlers[r].receiver != r)
            return false;
    }
    return sizeof kPresetSlotTargets == kTapePresetSlots * sizeof(Handler);
}

// ================================================================ delivery

namespace {

// Receiver indices by hash: an open-addressed table built at compile time,
// home slot seven bits of the hash, collisions in the following slots.
// Fewer than a third of the slots are taken, so a hash finds its receiver,
// or an empty slot that says it has none, in a probe or two.  Bits 11 to 17
// spread the receivers well and leave the home slot of the block bang,
// dropped once per block, empty.
constexpr uint32_t kReceiverSlotShift = 11;
constexpr uint32_t kReceiverSlotCount = 128;
constexpr uint32_t kReceiverSlotMask = kReceiverSlotCount - 1;
static_assert(kReceiverCount < kReceiverSlotCount / 2, "the receiver table needs more slots");

constexpr uint32_t homeSlot(uint32_t hash)
{
    return (hash >> kReceiverSlotShift) & kReceiverSlotMask;
}

struct ReceiverSlots {
    int8_t receiver[kReceiverSlotCount]; // index into kReceivers, -1 for an empty slot
};

constexpr ReceiverSlots makeReceiverSlots()
{
    ReceiverSlots slots {};
    for (int8_t& r : slots.receiver)
        r = -1;
    for (int r = 0; r < kReceiverCount; ++r) {
        uint32_t slot = homeSlot(kReceivers[r].hash);
        while (slots.receiver[slot] >= 0)
            slot = (slot + 1) & kReceiverSlotMask;
        slots.receiver[slot] = static_cast<int8_t>(r);
    }
    return slots;
}

constexpr ReceiverSlots kReceiverSlots = makeReceiverSlots();

// The receiver with this hash, or -1.
constexpr int findReceiver(uint32_t hash)
{
    for (uint32_t slot = homeSlot(hash);; slot = (slot + 1) & kReceiverSlotMask) {
        const int r = kReceiverSlots.receiver[slot];
        if (r < 0 || kReceivers[r].hash == hash)
            return r;
    }
}

// Every receiver is found at its own index, and the block bang nowhere,
// at its first probe.
constexpr bool everyReceiverIsFound()
{
    for (int r = 0; r < kReceiverCount; ++r) {
        if (findReceiver(kReceivers[r].hash) != r)
            return false;
    }
    return kReceiverSlots.receiver[homeSlot(kBlockBangHash)] < 0;
}

static_assert(
    everyReceiverIsFound(), "the receiver table loses a receiver, or the block bang's home slot is taken");

} // namespace

void Patch_Reelmirage::deliverToReceiver(uint32_t receiverHash, const Message* message)
{
    static_assert(dispatchTablesAreWhole(), "a handler row out of receiver order, or a chain missing");
    const int r = findReceiver(receiverHash);
    if (r >= 0)
        schedule(message, kReceiverHandlers[r].handler, 0);
}
