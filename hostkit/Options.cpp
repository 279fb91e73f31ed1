/*
 * Builds a zero-terminated LV2 options array one entry at a time. The typed adders go through
 * add(), which stores the value in a deque slot and puts an option pointing at it before the
 * terminator. On a new list, addInstanceOptions leaves four entries: three options and the end
 * mark.
 */
#include "hostkit/Options.h"

#include <cstring>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

namespace hostkit {

OptionList::OptionList(UridMap& uridMap)
    : map(uridMap)
    , options(1, LV2_Options_Option {})
{
}

OptionList& OptionList::add(const char* key, const char* type, uint32_t size, const void* value)
{
    values.push_back(0);
    // The size must not exceed the 8-byte slot; an Int or Float fills its first four bytes.
    std::memcpy(&values.back(), value, size);
    LV2_Options_Option option = {};
    option.context = LV2_OPTIONS_INSTANCE;
    option.key = map.map(key);
    option.type = map.map(type);
    option.size = size;
    option.value = &values.back();
    options.insert(options.end() - 1, option);
    return *this;
}

OptionList& OptionList::addInt(const char* key, int32_t value)
{
    return add(key, LV2_ATOM__Int, sizeof value, &value);
}

OptionList& OptionList::addFloat(const char* key, float value)
{
    return add(key, LV2_ATOM__Float, sizeof value, &value);
}

OptionList& OptionList::addLong(const char* key, int64_t value)
{
    return add(key, LV2_ATOM__Long, sizeof value, &value);
}

OptionList& OptionList::addInstanceOptions(int32_t blockLength, double sampleRate)
{
    addInt(LV2_BUF_SIZE__nominalBlockLength, blockLength);
    addInt(LV2_BUF_SIZE__maxBlockLength, blockLength);
    return addFloat(LV2_PARAMETERS__sampleRate, static_cast<float>(sampleRate));
}

} // namespace hostkit
