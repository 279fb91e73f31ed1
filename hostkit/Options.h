// The host kit's options builder: an LV2 options array for instantiate or
// for the options interface's set, always terminated by a zero entry, whose
// values live in the builder (stable while it lives).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include <lv2/options/options.h>

#include "hostkit/UridMap.h"

namespace hostkit {

class OptionList {
public:
    explicit OptionList(UridMap& map);
    OptionList(const OptionList&) = delete;
    OptionList& operator=(const OptionList&) = delete;

    OptionList& addInt(const char* key, int32_t value); // atom:Int
    OptionList& addFloat(const char* key, float value); // atom:Float
    OptionList& addLong(const char* key, int64_t value); // atom:Long

    // What a host offers at instantiation: nominal and maximum block length
    // (Int) and the sample rate (Float).
    OptionList& addInstanceOptions(int32_t blockLength, double sampleRate);

    bool empty() const { return options.size() == 1; }
    // With the terminating entry; valid until the next add.
    const LV2_Options_Option* data() const { return options.data(); }

private:
    OptionList& add(const char* key, const char* type, uint32_t size, const void* value);

    UridMap& map;
    std::deque<int64_t> values; // one 8-byte slot per option; a deque keeps them in place
    std::vector<LV2_Options_Option> options; // ends with the zero entry
};

} // namespace hostkit
