// The names the echo patch is addressed by: its 40 receivers (seven of them
// take the host parameters of PatchParameters.h) and its three tables, each
// with the hashSymbol it is found by.  Every hash of a named entry is
// checked against its name at compile time.
#pragma once

#include <cstdint>

#include "patch/PatchParameters.h"
#include "runtime/Message.h"

// ---- receivers

// Index of each receiver in kReceivers (and in the patch's handler table).
enum ReceiverIndex : int {
    kRecvDry,
    kRecvEcho,
    kRecvFeedback,
    kRecvFeedbackMode,
    kRecvTapeheadMode,
    kRecvVarispeed,
    kRecvVarispeedEnable,
    kRecvHeadTime1, // ... kRecvHeadTime1 + 5: "head1" ... "head6"
    kRecvHeadOutput1 = kRecvHeadTime1 + 6, // "h1" ... "h6"
    kRecvHeadFeedback1 = kRecvHeadOutput1 + 6, // "f1" ... "f6"
    kRecvHighPass1 = kRecvHeadFeedback1 + 6, // "hp1" ... "hp3"
    kRecvLowPass1 = kRecvHighPass1 + 3, // "lp1" ... "lp3"
    kRecvMidFrequency = kRecvLowPass1 + 3,
    kRecvMidQ,
    kRecvMidGain,
    kRecvWowAndFlutter,
    kRecvChorusSend,
    kRecvSpeedFactor,
    kRecvThreshold,
    kRecvRatio,
    kRecvStartup,
    kReceiverCount,
};

struct ReceiverName {
    const char* name; // null for the receivers known by hash alone
    uint32_t hash;
};

// clang-format off
constexpr ReceiverName kReceivers[kReceiverCount] = {
    {"dry", 0xba8ced4e},
    {"echo", 0x63e722c0},
    {"feedback", 0xf1e7cd16},
    {"fdbck_mode", 0xbb6123fd},
    {"tapehead_mode", 0xc8d93a6d},
    {"varispeed", 0xb25d05eb},
    {"varispeed_enable", 0x8adb5b6b},
    {"head1", 0x5667a4da},
    {"head2", 0xad6b31a5},
    {"head3", 0x8a2bd450},
    {"head4", 0xcf5c829a},
    {"head5", 0xee70dfbc},
    {"head6", 0x8e4b9939},
    {"h1", 0xc7af3f72},
    {"h2", 0x9bebb079},
    {"h3", 0xab1137fd},
    {"h4", 0x2b4c6de1},
    {"h5", 0x2541e77d},
    {"h6", 0xe7f6d341},
    {"f1", 0x8fa433b0},
    {"f2", 0xee0eb120},
    {"f3", 0x4ffcf19f},
    {"f4", 0x2af9f5eb},
    {"f5", 0xc6f6ebb2},
    {"f6", 0x775d6e5e},
    {"hp1", 0x07e24361},
    {"hp2", 0x674d12f6},
    {"hp3", 0x6a20c3f5},
    {"lp1", 0x123e8795},
    {"lp2", 0x04588bd1},
    {"lp3", 0xb7298d49},
    {"mf", 0x64bd0f15},
    {"mq", 0x2c9c49a7},
    {"mg", 0x5a12f82e},
    {"wnf", 0x7bb47b7b},
    {"chrs", 0xe68ab11b},
    {nullptr, 0x22c9b907},    // speed factor, fanned out to the six heads
    {nullptr, 0x5e43e412},    // feedback compressor threshold (dB)
    {nullptr, 0xc1b3b3bf},    // feedback compressor ratio
    {nullptr, 0xce5cc65b},    // start-up sequence
};
// clang-format on

// Posted by every block to itself; no receiver has this hash, so it is
// dropped when the next block drains the input ring.
constexpr uint32_t kBlockBangHash = 0xdd21c0eb;

// ---- tables

enum TableIndex : int {
    kTapeTable = 0,
    kLeftChorusTable = 1,
    kRightChorusTable = 2,
    kTableCount = 3,
};

struct TableName {
    const char* name;
    uint32_t hash;
    float milliseconds; // length once the sample rate is known
};

constexpr TableName kTables[kTableCount] = {
    { "del-1001-delayA", 0xc7c6279c, 5000 },
    { "del-1001-delayC", 0xa74180a2, 30 },
    { "del-1001-delayD", 0x6f28b8eb, 40 },
};

constexpr uint32_t kInitialTableLength = 256;

// ---- compile-time checks of every named hash

namespace patchnames_detail {

constexpr bool equalTexts(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool receiversMatchTheirNames()
{
    for (const ReceiverName& r : kReceivers) {
        if (r.name != nullptr && hashSymbol(r.name) != r.hash)
            return false;
    }
    return true;
}

constexpr bool hashesAreDistinct()
{
    for (int i = 0; i < kReceiverCount; ++i) {
        for (int j = i + 1; j < kReceiverCount; ++j) {
            if (kReceivers[i].hash == kReceivers[j].hash)
                return false;
        }
        if (kReceivers[i].hash == kBlockBangHash)
            return false;
    }
    return true;
}

constexpr bool parametersAreReceivers()
{
    for (int i = 0; i < kParameterCount; ++i) {
        bool found = false;
        for (const ReceiverName& r : kReceivers) {
            if (r.name != nullptr && equalTexts(r.name, kPatchParameters[i].symbol)
                && r.hash == kPatchParameters[i].receiver)
                found = true;
        }
        if (!found)
            return false;
    }
    return true;
}

constexpr bool tablesMatchTheirNames()
{
    for (const TableName& t : kTables) {
        if (hashSymbol(t.name) != t.hash)
            return false;
    }
    return true;
}

} // namespace patchnames_detail

static_assert(patchnames_detail::receiversMatchTheirNames(), "a receiver hash differs from its name's");
static_assert(patchnames_detail::hashesAreDistinct(), "two receivers share a hash");
static_assert(patchnames_detail::parametersAreReceivers(), "every parameter names its receiver");
static_assert(patchnames_detail::tablesMatchTheirNames(), "a table hash differs from its name's");
