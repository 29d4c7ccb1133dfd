// The chassis manager's test seam: its cache maintenance and the steps by
// which it stores what discovery finds, which the driver keeps private,
// opened to tests. Discovery itself (source/qm/ChassisDiscovery.h) needs no
// seam.
#pragma once

#include <string_view>
#include <utility>

#include "source/qm/cPxieChassis.h"

struct cPxieChassis::tTestSeam
{
    static void DiscoverModel(cPxieChassis& manager, iPciBrdWrapper_sc& session, cPxiDeviceDbManager* database,
                              const char* vendor, const char* model, tStatus& status)
    {
        manager.DiscoverModel(session, database, vendor, model, status);
    }
    static void StoreDiscovery(cPxieChassis& manager, iDiscoverySession& session,
                               cPxieChassisDriverDescIni& description, const char* vendor, const char* model,
                               tStatus& status)
    {
        manager.StoreDiscovery(session, description, vendor, model, status);
    }
    static bool InsertCacheEntry(cPxieChassis& manager, std::string_view vendor, std::string_view model,
                                 tChassisList chassis)
    {
        return manager.InsertCacheEntry(vendor, model, std::move(chassis));
    }
    static void RemoveCacheEntry(cPxieChassis& manager, std::string_view vendor, std::string_view model)
    {
        manager.RemoveCacheEntry(vendor, model);
    }
};
