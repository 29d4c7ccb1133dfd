#include "source/qm/cPxieChassis.h"

#include "platform/errorcodes.h"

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

const cPxieChassis::tChassisList* cPxieChassis::FindEntry(const char* vendor, const char* model) const
{
    const auto found = m_Cache.find(tKeyView(vendor, model));
    return found == m_Cache.end() ? nullptr : &found->second;
}

int32_t cPxieChassis::GetCount(iPciBrdWrapper_sc& session, const char* vendor, const char* model, tStatus& status)
{
    if (IsError(status))
        return 0;
    DiscoverModel(session, vendor, model, status);
    if (IsError(status))
        return 0;
    const tChassisList* chassis = FindEntry(vendor, model);
    return chassis ? static_cast<int32_t>(chassis->size()) : 0;
}

int32_t cPxieChassis::GetCountNoCache(const char* vendor, const char* model, tStatus& status)
{
    if (IsError(status))
        return 0;
    const tChassisList* chassis = FindEntry(vendor, model);
    return chassis ? static_cast<int32_t>(chassis->size()) : 0;
}

uint32_t cPxieChassis::GetPciRootBusNumber(const char* vendor, const char* model, uint32_t rootBusIndex,
                                           uint32_t chassisIndex, tStatus& status)
{
    constexpr uint32_t kFailed = 0xFFFFFFFFu;
    if (IsError(status))
        return kFailed;

    // 1-based indexes; 0 and anything above 2^31 are out of range.
    const int32_t rootBus = static_cast<int32_t>(rootBusIndex - 1u);
    const int32_t chassisNumber = static_cast<int32_t>(chassisIndex - 1u);
    const tChassisList* chassis = FindEntry(vendor, model);
    if (rootBus < 0 || chassisNumber < 0 || !chassis || static_cast<size_t>(chassisNumber) >= chassis->size() ||
        static_cast<size_t>(rootBus) >= (*chassis)[chassisNumber].size())
    {
        QM_RECORD(status, qmapalerr_invalidParameter);
        return kFailed;
    }
    return (*chassis)[chassisNumber][rootBus];
}

void cPxieChassis::UpdateCache(iPciBrdWrapper_sc&, tStatus& status)
{
    if (IsError(status))
        return;
    // The installed models come from the device database; each is
    // rediscovered in ascending key order.
}

void cPxieChassis::DiscoverModel(iPciBrdWrapper_sc&, const char* vendor, const char* model, tStatus& status)
{
    if (IsError(status))
        return;
    // From here on every failure leaves the pair uncached; the entry comes
    // back only when discovery finds the model's chassis.
    RemoveCacheEntry(vendor, model);
}

bool cPxieChassis::InsertCacheEntry(std::string_view vendor, std::string_view model, tChassisList chassis)
{
    if (m_Cache.find(tKeyView(vendor, model)) != m_Cache.end())
        return false;
    m_Cache.emplace(tKey(vendor, model), std::move(chassis));
    return true;
}

void cPxieChassis::RemoveCacheEntry(std::string_view vendor, std::string_view model)
{
    const auto found = m_Cache.find(tKeyView(vendor, model));
    if (found != m_Cache.end())
        m_Cache.erase(found);
}
