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

// The tape-head modes the "tapehead mode" control reaches: 0 ... 14.  Preset
// 15 exists in the table but no control value selects it.
constexpr int kReachableTapeModes = 15;

// A head's value in a preset, for head 1 ... 6.  [any-thread]
constexpr float headDelayMs(int preset, int head);
constexpr float headOutputLevel(int preset, int head);
constexpr float headFeedbackLevel(int preset, int head);

// Whether a preset turns wow and flutter on ("wnf" is exactly 1).  [any-thread]
constexpr bool wowAndFlutterOn(int preset);

// ---------------------------------------------------------------- the table
// kTapePresets[preset][slot], read through the accessors above or directly.

// Rows are preset numbers.  Columns, in slot order: head times 6 ... 1 |
// output levels h6 ... h1 | feedback levels f6 ... f1 | wow and flutter |
// hp1 hp2 hp3 | lp1 lp2 lp3 | mid gain, frequency, Q.
// clang-format off
inline constexpr float kTapePresets[kTapePresetCount][kTapePresetSlots] = {
    // 0
    {122, 603, 428, 360, 280, 122,  0, 0.63f, 0.79f, 0.79f, 1, 1,  0, 0, 1, 0, 0, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 1
    {122, 603, 428, 360, 280, 122,  0, 0.63f, 0.79f, 0, 0, 1,  0, 1, 0, 0, 0, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 2
    {122, 603, 428, 360, 280, 122,  0, 0.63f, 0.79f, 0.31f, 0, 1,  0, 1, 0, 0, 0, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 3
    {122, 603, 428, 360, 280, 122,  0, 0.63f, 0, 0.79f, 0.31f, 1,  0, 0, 0, 0, 1, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 4
    {122, 603, 428, 360, 280, 122,  0, 1, 0, 0, 0, 0,  0, 0, 0, 1, 0, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 5
    {122, 603, 428, 360, 280, 122,  0, 0.63f, 0.79f, 0.79f, 1, 1,  0, 1, 0, 0, 0, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 6
    {355, 355, 355, 280, 200, 100,  0, 0, 1, 0.5f, 0.7f, 0.7f,  0, 0, 1, 0, 0, 0,
     0, 2, 220, 220, 1100, 4300, 6000, 2.4f, 1022, 23},
    // 7
    {355, 355, 355, 280, 200, 100,  0, 0, 1, 0.5f, 0.7f, 0,  0, 0, 1, 0, 0, 0,
     0, 2, 220, 220, 1100, 4300, 6000, 2.4f, 1022, 23},
    // 8
    {355, 355, 355, 280, 200, 100,  0, 0, 1, 0.5f, 0, 0,  0, 0, 1, 0, 0, 0,
     0, 2, 220, 220, 1100, 4300, 6000, 2.4f, 1022, 23},
    // 9
    {595, 510, 424, 330, 280, 120,  0.63f, 0.63f, 0.79f, 0.79f, 1, 1,
     0.4f, 0.18f, 0.12f, 0.14f, 0.11f, 0.11f,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 10
    {595, 510, 424, 330, 280, 120,  0.63f, 0, 0.79f, 0, 0, 1,  0, 0, 0, 0, 1, 0,
     0, 70, 200, 200, 1000, 4300, 6000, 2, 916, 20},
    // 11
    {420, 350, 280, 210, 140, 70,  1, 0.5f, 0, 0, 0, 0,  0.3f, 0.7f, 0, 0, 0, 0,
     1, 200, 200, 430, 1300, 4300, 6000, 2, 1066, 24},
    // 12
    {420, 350, 280, 210, 140, 70,  1, 0.5f, 0.5f, 0, 0, 0,  0.316f, 1, 0, 0, 0, 0,
     1, 200, 200, 430, 1300, 4300, 6000, 2, 1066, 24},
    // 13
    {420, 350, 280, 210, 140, 70,  1, 0, 0, 0, 1, 0,  0.316f, 1, 0, 0, 0, 0,
     1, 200, 200, 430, 1300, 4300, 6000, 2, 1066, 24},
    // 14
    {420, 350, 280, 210, 140, 70,  1, 0.5f, 0, 0, 1, 0,  0.316f, 1, 0, 0, 0, 0,
     1, 200, 200, 430, 1300, 4300, 6000, 2, 1066, 24},
    // 15
    {420, 350, 280, 210, 140, 70,  1, 0.5f, 0.5f, 0.5f, 0, 0,  0.316f, 1, 0, 0, 0, 0,
     1, 200, 200, 430, 1300, 4300, 6000, 2, 1066, 24},
};
// clang-format on

constexpr float headDelayMs(int preset, int head)
{
    return kTapePresets[preset][headSlot(kSlotHeadTime, head)];
}

constexpr float headOutputLevel(int preset, int head)
{
    return kTapePresets[preset][headSlot(kSlotHeadOutput, head)];
}

constexpr float headFeedbackLevel(int preset, int head)
{
    return kTapePresets[preset][headSlot(kSlotHeadFeedback, head)];
}

constexpr bool wowAndFlutterOn(int preset)
{
    return kTapePresets[preset][kSlotWowAndFlutter] == 1.0f;
}
