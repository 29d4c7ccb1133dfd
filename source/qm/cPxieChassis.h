// The chassis manager: the export lock and the per-model chassis cache.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fastmutex.h"
#include "platform/status.h"

class iPciBrdWrapper_sc;

class cPxieChassis
{
public:
    // Root bus numbers of one chassis, in the order of its root-bus bridges.
    using tRootBusList = std::vector<uint32_t>;
    // Chassis of one model, in discovery order.
    using tChassisList = std::vector<tRootBusList>;

    // Initialises the lock unless the status already holds an error.
    explicit cPxieChassis(tStatus& status);
    ~cPxieChassis();
    cPxieChassis(const cPxieChassis&) = delete;
    cPxieChassis& operator=(const cPxieChassis&) = delete;

    // Held by every export for its whole duration.
    CRITICAL_SECTION& Lock() { return m_Lock.criticalSection; }

    // Rediscovers (vendor, model) and returns its number of chassis; 0 on error.
    int32_t GetCount(iPciBrdWrapper_sc& session, const char* vendor, const char* model, tStatus& status);
    // Number of chassis cached for the pair; 0 when it is not cached.
    int32_t GetCountNoCache(const char* vendor, const char* model, tStatus& status);
    // Root bus number rootBusIndex (1-based) of chassis chassisIndex (1-based)
    // from the cache; records -52005 and returns 0xFFFFFFFF when out of range.
    uint32_t GetPciRootBusNumber(const char* vendor, const char* model, uint32_t rootBusIndex,
                                 uint32_t chassisIndex, tStatus& status);
    // Rediscovers every installed model.
    void UpdateCache(iPciBrdWrapper_sc& session, tStatus& status);

    // Replaces the cache entry of (vendor, model) by what discovery finds.
    void DiscoverModel(iPciBrdWrapper_sc& session, const char* vendor, const char* model, tStatus& status);

    // Cache maintenance used by discovery: inserts the entry when the pair has
    // none (returns whether it did) and removes the entry of a pair.
    bool InsertCacheEntry(std::string_view vendor, std::string_view model, tChassisList chassis);
    void RemoveCacheEntry(std::string_view vendor, std::string_view model);

private:
    using tKey = std::pair<std::string, std::string>;
    using tKeyView = std::pair<std::string_view, std::string_view>;

    // Orders by vendor, then model, as unsigned bytes; a prefix orders first.
    // Transparent, so lookups need no copy of the texts.
    struct tKeyLess
    {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const
        {
            return tKeyView(a.first, a.second) < tKeyView(b.first, b.second);
        }
    };
    using tCache = std::map<tKey, tChassisList, tKeyLess>;

    const tChassisList* FindEntry(const char* vendor, const char* model) const;

    tFastMutex m_Lock;
    tCache m_Cache;
};
