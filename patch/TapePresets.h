// The sixteen tape presets selected by "tapehead_mode".
//
// A preset is one list of 28 floats.  Slot layout (heads are numbered by
// their receivers: head n answers "head<n>", "h<n>" and "f<n>"; head 1 is the
// shortest):
//
//   0 ... 5    delay time (ms) of head 6, 5, 4, 3, 2, 1
//   6 ... 11   output level of head 6, 5, 4, 3, 2, 1
//   12 ... 17  feedback level of head 6, 5, 4, 3, 2, 1
//   18         wow and flutter switch ("wnf": exactly 1 is on)
//   19 ... 21  tone high-pass 1, 2, 3 frequency (Hz)
//   22 ... 24  tone low-pass 1, 2, 3 frequency (Hz)
//   25         mid band-pass gain
//   26         mid band-pass centre frequency (Hz)
//   27         mid band-pass Q
//
// The patch offers a selected list to its slots from slot 27 down to slot 0,
// so the tone is set first and the head delays last.
#pragma once

constexpr int kTapePresetCount = 16;
constexpr int kTapePresetSlots = 28;

enum TapePresetSlot : int {
    kSlotHeadTime = 0, // + k: head 6 - k
    kSlotHeadOutput = 6, // + k: head 6 - k
    kSlotHeadFeedback = 12, // + k: head 6 - k
    kSlotWowAndFlutter = 18,
    kSlotToneHighPass = 19, // + k: high-pass k + 1
    kSlotToneLowPass = 22, // + k: low-pass k + 1
    kSlotMidGain = 25,
    kSlotMidFrequency = 26,
    kSlotMidQ = 27,
};

// Slot of a per-head value for head 1 ... 6 in one of the three head groups.  [any-thread]
constexpr int headSlot(int group, int head)
{
    return group + 6 - head;
}

extern const float kTapePresets[kTapePresetCount][kTapePresetSlots];
