// The chassis manager: the export lock, the per-model chassis cache and the
// steps that fill it with what discovery (source/qm/ChassisDiscovery.h)
// finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hardware_database/DescriptionKey.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/fastmutex.h"
#include "platform/status.h"
#include "source/qm/ChassisDiscovery.h"

class cPxiDeviceDbManager;
class iPciBrdWrapper_sc;

class cPxieChassis
{
public:
    // Root bus numbers of one chassis, in the order of its root-bus bridges.
    using tRootBusList = discovery::tRootBusList;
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
    int32_t GetCountNoCache(const char* vendor, const char* model, tStatus& status)
    {
        if (IsError(status))
            return 0;
        const tChassisList* chassis = FindEntry(vendor, model);
        return chassis ? static_cast<int32_t>(chassis->size()) : 0;
    }
    // Root bus number rootBusIndex (1-based) of chassis chassisIndex (1-based)
    // from the cache; records -52005 and returns 0xFFFFFFFF when out of range.
    // The cached answer is found inline, in the export's own frame.
    uint32_t GetPciRootBusNumber(const char* vendor, const char* model, uint32_t rootBusIndex, uint32_t chassisIndex,
                                 tStatus& status)
    {
        if (IsError(status))
            return kNoRootBus;
        // 1-based indexes; 0 and anything above 2^31 are out of range, which
        // leaves the sign bit of either decreased index set.
        const uint32_t rootBus = rootBusIndex - 1u;
        const uint32_t chassisNumber = chassisIndex - 1u;
        if (static_cast<int32_t>(rootBus | chassisNumber) >= 0)
        {
            const tChassisList* chassis = FindEntry(vendor, model);
            if (chassis && chassisNumber < chassis->size())
            {
                const tRootBusList& buses = (*chassis)[chassisNumber];
                if (rootBus < buses.size())
                    return buses[rootBus];
            }
        }
        return RejectRootBus(status);
    }
    // Rediscovers every installed model, in ascending key order.
    void UpdateCache(iPciBrdWrapper_sc& session, tStatus& status);
    // What the cache holds for the pair, or null.
    const tChassisList* CachedChassis(const char* vendor, const char* model) const { return FindEntry(vendor, model); }

    // Reaches the cache maintenance and the discovery of one model below
    // from tests.
    // Declared here, defined by the tests (tests/support/ChassisTestSeam.h);
    // the driver itself never uses it.
    struct tTestSeam;

private:
    friend struct tTestSeam;
    // Discovery's report as StoreDiscovery reads it; its ReportDiscovery is
    // found beside it, in namespace discovery.
    using tDiscoveryReport = discovery::tDiscoveryReport;
    using tReportedChassis = discovery::tReportedChassis;
    using tCache = std::map<tDescriptionKey, tChassisList, tDescriptionKeyLess>;

    // Discovery of one model. The cache entry of the pair is removed first and
    // inserted again only when every step succeeded (warnings allowed).
    void DiscoverModel(iPciBrdWrapper_sc& session, cPxiDeviceDbManager* database, const char* vendor, const char* model,
                       tStatus& status);
    // Runs discovery::ReportDiscovery over the description and stores the
    // root buses of its chassis as the pair's entry when it succeeded and
    // found any.
    void StoreDiscovery(iDiscoverySession& session, cPxieChassisDriverDescIni& description, const char* vendor,
                        const char* model, tStatus& status);

    // Inserts the entry when the pair has none (returns whether it did).
    bool InsertCacheEntry(std::string_view vendor, std::string_view model, tChassisList chassis);
    void RemoveCacheEntry(std::string_view vendor, std::string_view model);
    const tChassisList* FindEntry(const char* vendor, const char* model) const
    {
        const auto found = m_Cache.find(tDescriptionKeyView(vendor, model));
        return found == m_Cache.end() ? nullptr : &found->second;
    }
    // Records -52005 for a root bus the cache does not hold.
    static uint32_t RejectRootBus(tStatus& status);

    static constexpr uint32_t kNoRootBus = 0xFFFFFFFFu;

    tFastMutex m_Lock;
    tCache m_Cache;
};
