// The echo's seven host parameters: the one table every layer and tool
// reads.  The patch takes each value at the receiver named after the
// parameter's symbol; the plug-in declares the parameters from this table
// (mapping the kind to its hint flags), and the host kit, the tools, the
// benchmark and the tests take port order, symbols, ranges and defaults
// from it.  Each receiver hash is checked against its symbol at compile time.
#pragma once

#include <cstdint>

#include "runtime/Message.h"

// In the host's parameter order.
enum ParameterIndex : int {
    kParamDry = 0,
    kParamEcho = 1,
    kParamFeedbackMode = 2,
    kParamFeedback = 3,
    kParamTapeheadMode = 4,
    kParamVarispeed = 5,
    kParamVarispeedEnable = 6,
    kParameterCount = 7,
};

// What kind of value a parameter takes, in the patch's own terms.
enum class ParameterKind : uint8_t {
    Continuous, // any value in the range
    Boolean, // 0 or 1
    Integer, // whole numbers in the range
};

struct PatchParameter {
    const char* symbol; // also the name of the receiver that takes its value
    const char* displayName; // what a host shows
    ParameterKind kind;
    float minimum;
    float maximum;
    float defaultValue; // what the host starts with, and what the adapter posts first
    uint32_t receiver; // hashSymbol(symbol)
};

// clang-format off
constexpr PatchParameter kPatchParameters[kParameterCount] = {
    { "dry",              "dry",              ParameterKind::Boolean,    0,  1, 1.0f, 0xba8ced4e },
    { "echo",             "echo",             ParameterKind::Continuous, 0,  1, 0.5f, 0x63e722c0 },
    { "fdbck_mode",       "fdbck mode",       ParameterKind::Integer,    0,  2, 0.0f, 0xbb6123fd },
    { "feedback",         "feedback",         ParameterKind::Continuous, 0,  1, 0.5f, 0xf1e7cd16 },
    { "tapehead_mode",    "tapehead mode",    ParameterKind::Integer,    0, 14, 1.0f, 0xc8d93a6d },
    { "varispeed",        "varispeed",        ParameterKind::Continuous, 0,  1, 0.5f, 0xb25d05eb },
    { "varispeed_enable", "varispeed enable", ParameterKind::Boolean,    0,  1, 0.0f, 0x8adb5b6b },
};
// clang-format on

namespace patchparameters_detail {

constexpr bool receiversAreTheSymbolHashes()
{
    for (const PatchParameter& p : kPatchParameters) {
        if (hashSymbol(p.symbol) != p.receiver)
            return false;
    }
    return true;
}

constexpr bool defaultsAreInRange()
{
    for (const PatchParameter& p : kPatchParameters) {
        if (!(p.minimum <= p.defaultValue && p.defaultValue <= p.maximum))
            return false;
    }
    return true;
}

} // namespace patchparameters_detail

static_assert(patchparameters_detail::receiversAreTheSymbolHashes(),
    "a parameter's receiver is the hashSymbol of its symbol");
static_assert(patchparameters_detail::defaultsAreInRange(), "a parameter default lies outside its range");
