/*
 * Converts the names and number texts of sysfs into integers, and addresses back into names. The
 * name parsers move a cursor over the text piece by piece through small helpers that stop at the
 * first mismatch, and accept a name only when the cursor ends exactly at its end. Texts come with
 * a length and need no terminating null.
 */
#include "bridge_libraries/sysfs/SysfsParsers.h"

#include <cstring>

#include "base/format.h"
#include "base/hexdigit.h"
#include "bridge_libraries/tree/LinuxNumbering.h"

namespace qmsysfs
{
namespace
{
// `minDigits` to `maxDigits` hexadecimal digits from `text`, advancing it.
bool ReadHex(const char*& text, const char* end, std::size_t minDigits, std::size_t maxDigits, uint32_t& value)
{
    // Set even when too few digits follow, so a failed parse can leave an address partly filled.
    value = 0;
    std::size_t count = 0;
    // Stops after `maxDigits`; a digit too many stays in the text and makes the caller's next
    // check fail.
    for (; text < end && count < maxDigits && HexDigitValue(*text) >= 0; ++text, ++count)
        value = value << 4 | static_cast<uint32_t>(HexDigitValue(*text));
    return count >= minDigits;
}

bool Expect(const char*& text, const char* end, char c)
{
    if (text == end || *text != c)
        return false;
    ++text;
    return true;
}

// "DDDD:BB" of a root name or the start of a device name.
bool ReadDomainAndBus(const char*& text, const char* end, tAddress& address)
{
    return ReadHex(text, end, 4, 6, address.domain) && address.domain <= kMaxDomain && Expect(text, end, ':') &&
           ReadHex(text, end, 2, 2, address.bus);
}
} // namespace

bool ParseDeviceName(const char* text, std::size_t length, tAddress& address)
{
    const char* end = text + length;
    // Two hexadecimal digits reach 0xFF, hence the separate limit of 0x1F: "0000:00:1f.7" gives
    // device 31, function 7, and "0000:00:20.0" is refused.
    return ReadDomainAndBus(text, end, address) && Expect(text, end, ':') && ReadHex(text, end, 2, 2, address.device) &&
           address.device <= 0x1F && Expect(text, end, '.') && ReadHex(text, end, 1, 1, address.function) &&
           address.function <= 7 && text == end;
}

bool ParseRootName(const char* text, std::size_t length, tAddress& address)
{
    // The length is tested first so that memcmp never reads past a short name.
    if (length <= 3 || std::memcmp(text, "pci", 3) != 0)
        return false;
    const char* end = text + length;
    const char* at = text + 3;
    // Only domain and bus are read below; device and function stay 0.
    address = tAddress();
    return ReadDomainAndBus(at, end, address) && at == end;
}

bool ParseAttribute(const char* text, std::size_t length, uint32_t max, uint32_t& value)
{
    if (length > 0 && text[length - 1] == '\n')
        --length;
    const char* end = text + length;
    uint64_t number = 0;
    // A bare "0x" is too short for this branch and fails in the decimal one at the 'x'.
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text += 2;
        if (end - text > 8)
            return false;
        for (; text < end; ++text)
        {
            const int digit = HexDigitValue(*text);
            if (digit < 0)
                return false;
            number = number << 4 | static_cast<unsigned>(digit);
        }
    }
    else
    {
        // Ten digits can exceed 32 bits, as 9999999999 does, so the sum is kept in 64 bits until
        // it is compared with `max`.
        if (length == 0 || length > 10)
            return false;
        for (; text < end; ++text)
        {
            if (*text < '0' || *text > '9')
                return false;
            number = number * 10 + static_cast<unsigned>(*text - '0');
        }
    }
    if (number > max)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

uint32_t BridgeReference(const tAddress& address)
{
    return qmtree::LinuxBridgeReference(address.domain, address.bus, address.device, address.function);
}

std::string AddressText(const tAddress& address)
{
    // The 4 is a minimum width: domain 0x10000 is written with all five digits.
    return Format("%04x:%02x:%02x.%x", address.domain, address.bus, address.device, address.function);
}

std::string BusText(uint32_t domain, uint32_t bus)
{
    return Format("%04x:%02x", domain, bus);
}
} // namespace qmsysfs
