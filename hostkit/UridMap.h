// The host kit's URID map: URIs numbered from 1 in the order they are first
// asked for, for the life of the map, with the matching unmap.  Every test,
// tool and benchmark that hosts a plug-in maps through one of these.
//
// Not real-time: mapping a new URI allocates.  Plug-ins map their URIs at
// instantiation, so their run() never reaches the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include <lv2/urid/urid.h>

namespace hostkit {

class UridMap {
public:
    UridMap();
    UridMap(const UridMap&) = delete;
    UridMap& operator=(const UridMap&) = delete;

    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const; // null for 0 or an id never handed out
    size_t size() const { return uris.size(); } // ids handed out: 1 ... size()

    // The feature data for LV2_URID__map and LV2_URID__unmap.
    LV2_URID_Map* mapFeatureData() { return &mapData; }
    LV2_URID_Unmap* unmapFeatureData() { return &unmapData; }

private:
    static LV2_URID mapCallback(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid);

    std::deque<std::string> uris; // URID n is uris[n - 1]; a deque keeps the texts in place
    std::unordered_map<std::string, LV2_URID> ids;
    LV2_URID_Map mapData;
    LV2_URID_Unmap unmapData;
};

} // namespace hostkit
