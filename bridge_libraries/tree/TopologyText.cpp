#include "bridge_libraries/tree/TopologyText.h"

#include <set>

#include "base/format.h"
#include "base/hexdigit.h"
#include "bridge_libraries/api/qmpcibrd_api.h"

namespace qmtree
{
namespace
{
// "hhhh:hhhh", two 16-bit hexadecimal numbers.
bool ReadIdPair(const std::string& text, uint16_t& first, uint16_t& second)
{
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && ReadUnsigned(text.substr(0, colon), true, 0xFFFF, first) &&
           ReadUnsigned(text.substr(colon + 1), true, 0xFFFF, second);
}

// The largest domain whose buses fit the 32-bit bus numbers.
constexpr uint32_t kMaxDomain = 0xFFFFFF;

// "[dddd:]bb:dd.f" in hexadecimal, as lspci writes addresses.
bool ReadAddress(const std::string& text, tBridge& bridge, uint32_t& domain)
{
    std::string rest = text;
    domain = 0;
    const std::size_t first = rest.find(':');
    if (first != std::string::npos && rest.find(':', first + 1) != std::string::npos)
    {
        if (!ReadUnsigned(rest.substr(0, first), true, kMaxDomain, domain))
            return false;
        rest = rest.substr(first + 1);
    }
    const std::size_t colon = rest.find(':');
    const std::size_t dot = rest.find('.', colon == std::string::npos ? 0 : colon);
    uint32_t bus = 0;
    if (colon == std::string::npos || dot == std::string::npos ||
        !ReadUnsigned(rest.substr(0, colon), true, 0xFF, bus) ||
        !ReadUnsigned(rest.substr(colon + 1, dot - colon - 1), true, 0x1F, bridge.deviceNumber) ||
        !ReadUnsigned(rest.substr(dot + 1), true, 0x7, bridge.function))
        return false;
    bridge.bus = domain << 8 | bus;
    return true;
}

bool Fail(std::string& error, const std::string& reason)
{
    error = reason;
    return false;
}
} // namespace

std::vector<std::string> SplitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;)
    {
        at = line.find_first_not_of(" \t\r", at);
        if (at == std::string::npos)
            return words;
        const std::size_t end = line.find_first_of(" \t\r", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
}

bool ReadNumber(const std::string& text, bool hexadecimal, int64_t min, int64_t max, int64_t& value)
{
    std::size_t at = 0;
    bool negative = false;
    int base = hexadecimal ? 16 : 10;
    if (!hexadecimal)
    {
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            negative = text[at++] == '-';
        if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
        {
            base = 16;
            at += 2;
        }
    }
    if (at == text.size())
        return false;
    uint64_t magnitude = 0;
    for (; at < text.size(); ++at)
    {
        const int digit = HexDigitValue(text[at]);
        if (digit < 0 || digit >= base)
            return false;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        if (magnitude > (uint64_t{1} << 40)) // beyond every field; stops overflow
            return false;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return value >= min && value <= max;
}

bool ReadBridgeLine(const std::vector<std::string>& words, tBridge& bridge, std::string& error)
{
    bridge = tBridge();
    if (words.size() < 2 || !ReadUnsigned(words[1], false, UINT32_MAX, bridge.reference))
        return Fail(error, "bridge needs a 32-bit reference first");
    std::set<std::string> seen;
    uint32_t domain = 0;
    for (std::size_t i = 2; i < words.size(); ++i)
    {
        const std::string& word = words[i];
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos)
            return Fail(error, "'" + word + "' is not key=value");
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (!seen.insert(key).second)
            return Fail(error, "key '" + key + "' given twice");
        bool good = true;
        if (key == "id")
            good = ReadIdPair(value, bridge.vendorId, bridge.deviceId);
        else if (key == "subsystem")
            good = ReadIdPair(value, bridge.subsystemVendorId, bridge.subsystemId);
        else if (key == "slot")
            bridge.slotPath = value;
        else if (key == "address")
            good = ReadAddress(value, bridge, domain);
        else if (key == "secondary")
            good = bridge.hasSecondaryBus = ReadUnsigned(value, false, 0xFF, bridge.secondaryBus);
        else if (key.compare(0, 5, "attr:") == 0)
        {
            uint32_t id = 0;
            uint32_t number = 0;
            good = ReadUnsigned(key.substr(5), false, UINT32_MAX, id) && ReadUnsigned(value, false, UINT32_MAX, number);
            bridge.attributes[id] = number;
        }
        else
            return Fail(error, "unknown key '" + key + "'");
        if (!good)
            return Fail(error, "bad value in '" + word + "'");
    }
    for (const char* required : {"id", "subsystem", "slot", "address"})
    {
        if (!seen.count(required))
            return Fail(error, std::string("bridge lacks ") + required + "=");
    }
    // The secondary bus lies in the bridge's own domain.
    if (bridge.hasSecondaryBus)
        bridge.secondaryBus |= domain << 8;
    return true;
}

bool FormatBridgeLine(const tBridge& bridge, std::string& line)
{
    for (const char c : bridge.slotPath)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '#')
            return false;
    if (bridge.deviceNumber > 0x1F || bridge.function > 7)
        return false;
    line = Format("bridge 0x%08x id=%04x:%04x subsystem=%04x:%04x slot=", bridge.reference, bridge.vendorId,
                  bridge.deviceId, bridge.subsystemVendorId, bridge.subsystemId);
    line += bridge.slotPath;
    line +=
        Format(" address=%04x:%02x:%02x.%x", bridge.bus >> 8, bridge.bus & 0xFF, bridge.deviceNumber, bridge.function);
    // A secondary bus in another domain cannot be written as one; its
    // attribute still can.
    std::map<uint32_t, uint32_t> attributes = bridge.attributes;
    if (bridge.hasSecondaryBus && bridge.secondaryBus >> 8 == bridge.bus >> 8)
        line += Format(" secondary=0x%02x", bridge.secondaryBus & 0xFF);
    else if (bridge.hasSecondaryBus)
        attributes.emplace(QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, bridge.secondaryBus);
    for (const auto& attribute : attributes)
        line += Format(" attr:0x%x=0x%x", attribute.first, attribute.second);
    return true;
}
} // namespace qmtree
