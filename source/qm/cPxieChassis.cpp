#include "source/qm/cPxieChassis.h"

#include <string>

#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "platform/payload.h"
#include "source/Trace.h"
#include "source/qm/cPciBrdDiscoverySession.h"

cPxieChassis::cPxieChassis(tStatus& status) : m_Lock{}
{
    if (!IsError(status))
        m_Lock.Initialize();
}

cPxieChassis::~cPxieChassis()
{
    m_Cache.clear();
    m_Lock.Delete();
}

int32_t cPxieChassis::GetCount(iPciBrdWrapper_sc& session, const char* vendor, const char* model, tStatus& status)
{
    if (IsError(status))
        return 0;
    cPxiDeviceDbManager* database = cPxiDeviceDbManager::GetInstance(status);
    DiscoverModel(session, database, vendor, model, status);
    if (IsError(status))
        return 0;
    const tChassisList* chassis = FindEntry(vendor, model);
    return chassis ? static_cast<int32_t>(chassis->size()) : 0;
}

uint32_t cPxieChassis::RejectRootBus(tStatus& status)
{
    QM_RECORD(status, qmapalerr_invalidParameter);
    return kNoRootBus;
}

void cPxieChassis::UpdateCache(iPciBrdWrapper_sc& session, tStatus& status)
{
    if (IsError(status))
        return;
    cPxiDeviceDbManager* database = cPxiDeviceDbManager::GetInstance(status);
    if (!database)
        return;
    std::vector<std::pair<const char*, const char*>> models;
    database->ListChassisDriverModels(models, status);
    for (const auto& pair : models)
    {
        const std::string vendor = pair.first;
        const std::string model = pair.second;
        DiscoverModel(session, database, vendor.c_str(), model.c_str(), status);
    }
}

void cPxieChassis::DiscoverModel(iPciBrdWrapper_sc& session, cPxiDeviceDbManager* database, const char* vendor,
                                 const char* model, tStatus& status)
{
    if (IsError(status))
        return;
    // From here on every failure leaves the pair uncached.
    RemoveCacheEntry(vendor, model);

    iPxiDeviceIni* description = nullptr;
    if (database)
        database->FindDescription(vendor, model, &description, status);
    auto* chassis = dynamic_cast<cPxieChassisDriverDescIni*>(description);
    if (!chassis)
    {
        QM_RECORD(status, qmapalerr_wrongType);
        return;
    }
    cPciBrdDiscoverySession bridges(session);
    StoreDiscovery(bridges, *chassis, vendor, model, status);
}

void cPxieChassis::StoreDiscovery(iDiscoverySession& session, cPxieChassisDriverDescIni& description,
                                  const char* vendor, const char* model, tStatus& status)
{
    tDiscoveryReport report;
    ReportDiscovery(session, description, report, status);
    TraceDiscovery(description, vendor, model, report, status);
    if (IsError(status) || report.chassis.empty())
        return;
    tChassisList chassisList;
    chassisList.reserve(report.chassis.size());
    for (tReportedChassis& chassis : report.chassis)
        chassisList.push_back(std::move(chassis.rootBuses));
    InsertCacheEntry(vendor, model, std::move(chassisList));
}

bool cPxieChassis::InsertCacheEntry(std::string_view vendor, std::string_view model, tChassisList chassis)
{
    if (m_Cache.find(tDescriptionKeyView(vendor, model)) != m_Cache.end())
        return false;
    m_Cache.emplace(tDescriptionKey(vendor, model), std::move(chassis));
    return true;
}

void cPxieChassis::RemoveCacheEntry(std::string_view vendor, std::string_view model)
{
    const auto found = m_Cache.find(tDescriptionKeyView(vendor, model));
    if (found != m_Cache.end())
        m_Cache.erase(found);
}
