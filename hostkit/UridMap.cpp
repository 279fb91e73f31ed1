/*
 * Keeps a list of texts, whose position gives the id, in step with a hash index from text to id.
 * Plug-ins call through the two feature structs, and the static callbacks recover the object from
 * the handle.
 */
#include "hostkit/UridMap.h"

namespace hostkit {

UridMap::UridMap()
{
    mapData.handle = this;
    mapData.map = &UridMap::mapCallback;
    unmapData.handle = this;
    unmapData.unmap = &UridMap::unmapCallback;
}

LV2_URID UridMap::map(const char* uri)
{
    const auto found = ids.find(uri);
    if (found != ids.end())
        return found->second;
    uris.emplace_back(uri);
    // The size is read after the append, so the first URI gets 1.
    const LV2_URID id = static_cast<LV2_URID>(uris.size());
    ids.emplace(uris.back(), id);
    return id;
}

const char* UridMap::unmap(LV2_URID urid) const
{
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

LV2_URID UridMap::mapCallback(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<UridMap*>(handle)->map(uri);
}

const char* UridMap::unmapCallback(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<const UridMap*>(handle)->unmap(urid);
}

} // namespace hostkit
