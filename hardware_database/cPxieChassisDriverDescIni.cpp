#include "hardware_database/cPxieChassisDriverDescIni.h"

#include <cstdio>

#include "platform/errorcodes.h"
#include "base/hexdigit.h"
#include "platform/memoryallocation.h"

namespace
{
enum class tNumber
{
    none,    // no number here
    read,    // `value` holds it
    tooWide, // a number above 0xFFFFFFFF
};

bool IsFormattedInputSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One number at `at` by the rule of "%x", moving `at` past it; `hasSign` is
// set when it has one.
tNumber ScanNumber(const char*& at, uint32_t& value, bool& hasSign)
{
    while (IsFormattedInputSpace(*at))
        ++at;
    const char* p = at;
    const bool sign = *p == '-' || *p == '+';
    const bool negative = *p == '-';
    if (sign)
        ++p;
    // A prefix without a digit after it reads as 0, as the C libraries read it.
    const bool prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (prefix)
        p += 2;
    bool digits = false;
    uint64_t magnitude = 0;
    bool wide = false;
    for (int digit; (digit = HexDigitValue(*p)) >= 0; ++p)
    {
        digits = true;
        magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFu)
        {
            wide = true;
            magnitude = 0xFFFFFFFFu; // kept in range; only the digits' end matters now
        }
    }
    if (!digits && !prefix)
        return tNumber::none;
    hasSign = hasSign || sign;
    at = p;
    if (wide)
        return tNumber::tooWide;
    const uint32_t bits = static_cast<uint32_t>(magnitude);
    value = negative ? 0u - bits : bits;
    return tNumber::read;
}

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

cPxieChassisDriverDescIni::tSubsystemIdScan cPxieChassisDriverDescIni::ScanSubsystemId(const char* text)
{
    tSubsystemIdScan scan;
    const char* at = text;
    uint32_t numbers[2] = {0, 0};
    for (int n = 0; n < 2; ++n)
    {
        if (n == 1 && *at++ != ':')
            return tSubsystemIdScan();
        const tNumber number = ScanNumber(at, numbers[n], scan.signed_);
        if (number == tNumber::none)
            return tSubsystemIdScan();
        scan.tooWide = scan.tooWide || number == tNumber::tooWide;
    }
    if (scan.tooWide)
        return scan;
    scan.read = true;
    scan.id = tSubsystemId(numbers[0], numbers[1]);
    scan.end = static_cast<size_t>(at - text);
    return scan;
}

bool cPxieChassisDriverDescIni::ParseSubsystemId(const char* text, tSubsystemId& id)
{
    const tSubsystemIdScan scan = ScanSubsystemId(text);
    if (scan.read)
        id = scan.id;
    return scan.read;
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
