#include "hardware_database/cPxieChassisDriverDescIni.h"

#include <cstdio>

#include "platform/errorcodes.h"
#include "platform/owner.h"

namespace
{
// Reads "Bridge<index>SubsystemID" into `text` through `status`.
void ReadBridgeKey(cPxieChassisDriverDescIni& description, uint32_t index, std::string& text, tStatus& status)
{
    const tMemoryOwner<char> key = AllocateBlock<char>(cPxieChassisDriverDescIni::kBridgeKeySize);
    if (!key.IsValid())
    {
        QM_RECORD(status, qmapalerr_memoryFull);
        return;
    }
    cPxieChassisDriverDescIni::FormatBridgeKey(index, key.Get());
    description.GetString(cPxieChassisDriverDescIni::kBridgeSection, key.Get(), text, status);
}
} // namespace

void cPxieChassisDriverDescIni::FormatBridgeKey(uint32_t index, char* key)
{
    std::snprintf(key, kBridgeKeySize, "Bridge%uSubsystemID", static_cast<unsigned>(index));
}

bool cPxieChassisDriverDescIni::ParseSubsystemId(const char* text, tSubsystemId& id)
{
    unsigned int subsystemVendorId = 0;
    unsigned int subsystemId = 0;
    if (std::sscanf(text, "%x:%x", &subsystemVendorId, &subsystemId) != 2)
        return false;
    id = tSubsystemId(subsystemVendorId, subsystemId);
    return true;
}

void cPxieChassisDriverDescIni::GetVendor(std::string& vendor, tStatus& status)
{
    GetString(kChassisSection, kVendorKey, vendor, status);
}

void cPxieChassisDriverDescIni::GetModel(std::string& model, tStatus& status)
{
    GetString(kChassisSection, kModelKey, model, status);
}

const char* cPxieChassisDriverDescIni::GetVendorText(tStatus& status) const
{
    return Lookup(kChassisSection, kVendorKey, status);
}

const char* cPxieChassisDriverDescIni::GetModelText(tStatus& status) const
{
    return Lookup(kChassisSection, kModelKey, status);
}

void cPxieChassisDriverDescIni::Validate(tStatus& status)
{
    // Presence is all it asks: the texts are looked up, not copied, since
    // whoever keeps the description reads them again.
    GetVendorText(status);
    GetModelText(status);
}

void cPxieChassisDriverDescIni::GetRootBusBridgeCount(uint32_t& count, tStatus& status)
{
    if (IsError(status))
        return;
    // The first missing key ends the count; its error stays here.
    tStatus local;
    InitStatus(local);
    uint32_t found = 0;
    std::string text;
    for (uint32_t number = 1; !IsError(local); ++number)
    {
        ReadBridgeKey(*this, number, text, local);
        if (!IsError(local))
            ++found;
    }
    count = found;
    // A count cut short for lack of memory would drop bridges unnoticed.
    if (local.code == qmapalerr_memoryFull)
        MergeStatus(status, local);
}

void cPxieChassisDriverDescIni::GetRootBusBridgeSubsystemId(uint32_t index, std::string& text, tStatus& status)
{
    if (IsError(status))
        return;
    ReadBridgeKey(*this, index, text, status);
}

bool cPxieChassisDriverDescIni::HasRootBusBridge(uint32_t index) const
{
    char key[kBridgeKeySize];
    FormatBridgeKey(index, key);
    return HasKey(kBridgeSection, key);
}
