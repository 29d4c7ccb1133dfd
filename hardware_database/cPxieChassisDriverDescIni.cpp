#include "hardware_database/cPxieChassisDriverDescIni.h"

#include <cstdio>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

namespace
{
constexpr char kChassisSection[] = "Chassis";
constexpr char kBridgeSection[] = "RootBusBridges";
constexpr char kBridgeKeyFormat[] = "Bridge%uSubsystemID";
// Holds the longest key name, "Bridge4294967295SubsystemID" (27 characters),
// and its terminator.
constexpr size_t kBridgeKeySize = 31;

// Reads "Bridge<index>SubsystemID" into `text` through `status`.
void ReadBridgeKey(cPxieChassisDriverDescIni& description, uint32_t index, std::string& text, tStatus& status)
{
    char* key = static_cast<char*>(AllocateMemory(kBridgeKeySize));
    if (!key)
    {
        QM_RECORD(status, qmapalerr_memoryFull);
        return;
    }
    std::snprintf(key, kBridgeKeySize, kBridgeKeyFormat, static_cast<unsigned>(index));
    description.GetString(kBridgeSection, key, text, status);
    FreeMemory(key);
}
} // namespace

void cPxieChassisDriverDescIni::GetVendor(std::string& vendor, tStatus& status)
{
    GetString(kChassisSection, "Vendor", vendor, status);
}

void cPxieChassisDriverDescIni::GetModel(std::string& model, tStatus& status)
{
    GetString(kChassisSection, "Model", model, status);
}

void cPxieChassisDriverDescIni::Validate(tStatus& status)
{
    std::string vendor;
    std::string model;
    GetVendor(vendor, status);
    GetModel(model, status);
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
