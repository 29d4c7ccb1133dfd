#include "Import.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "Text.h"
#include "base/hexdigit.h"
#include "base/shown.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"
#include "bridge_libraries/tree/LinuxNumbering.h"
#include "bridge_libraries/tree/TopologyText.h"

namespace
{
// lspci's output of the largest machines is a few megabytes.
constexpr std::size_t kMaxInput = 64u << 20;
// The largest domain whose buses fit the bridge tree's 32-bit bus numbers.
constexpr uint32_t kMaxDomain = 0xFFFFFF;
constexpr std::size_t kConfigSize = 4096;
// More functions than a PCI domain can hold is no machine's output.
constexpr std::size_t kMaxDevices = 65536;

// Sixteen bytes of a dump, as shown.
struct tRow
{
    uint16_t offset = 0;
    uint8_t count = 0;
    uint8_t bytes[16] = {};
};

enum class tKnown
{
    unknown,
    none, // known to have none
    known
};

struct tDevice
{
    uint32_t domain = 0, bus = 0, device = 0, function = 0;
    bool hasClass = false;
    uint32_t classCode = 0; // base class and subclass, 0x0604
    bool hasIds = false;
    uint16_t vendorId = 0, deviceId = 0;
    bool hasBusNumbers = false;
    uint32_t secondary = 0;
    // The "Subsystem:" line of the device, and that of its capability.
    bool hasSubsystem = false;
    uint16_t subsystem[2] = {};
    bool subsystemByName = false; // a Subsystem line without numbers
    bool capabilitiesDenied = false;
    bool capabilitiesShown = false;
    tKnown capabilityList = tKnown::unknown; // Status: Cap+ / Cap-
    // The subsystem capability in a dump, and its pair.
    tKnown dumpSubsystem = tKnown::unknown;
    uint16_t dumpPair[2] = {};
    // The rows of its hexadecimal dumps, in the order shown: a few per
    // device, so memory follows the input's size.
    std::vector<tRow> rows;

    uint64_t Key() const { return uint64_t{domain} << 16 | bus << 8 | device << 3 | function; }
    bool IsBridge() const { return hasClass && (classCode == 0x0604 || classCode == 0x0609); }

    // A config space byte of a dump, -1 where none shows it; the first row
    // that shows it wins.
    int Config(std::size_t offset) const
    {
        for (const tRow& row : rows)
            if (offset >= row.offset && offset < row.offset + row.count)
                return row.bytes[offset - row.offset];
        return -1;
    }
};

// Two dumps of a device hold 512 rows; more only repeat them.
constexpr std::size_t kMaxRows = 2 * kConfigSize / 16;

// What a later listing of the same device adds to an earlier one: each
// thing the earlier one shows stays, as within one listing.
void Merge(tDevice& into, const tDevice& from)
{
    if (!into.hasClass && from.hasClass)
    {
        into.hasClass = true;
        into.classCode = from.classCode;
    }
    if (!into.hasIds && from.hasIds)
    {
        into.hasIds = true;
        into.vendorId = from.vendorId;
        into.deviceId = from.deviceId;
    }
    if (!into.hasBusNumbers && from.hasBusNumbers)
    {
        into.hasBusNumbers = true;
        into.secondary = from.secondary;
    }
    if (!into.hasSubsystem && from.hasSubsystem)
    {
        into.hasSubsystem = true;
        std::copy(from.subsystem, from.subsystem + 2, into.subsystem);
    }
    into.subsystemByName = into.subsystemByName || from.subsystemByName;
    into.capabilitiesDenied = into.capabilitiesDenied || from.capabilitiesDenied;
    into.capabilitiesShown = into.capabilitiesShown || from.capabilitiesShown;
    if (from.capabilityList != tKnown::unknown)
        into.capabilityList = from.capabilityList;
    for (std::size_t row = 0; row < from.rows.size() && into.rows.size() < kMaxRows; ++row)
        into.rows.push_back(from.rows[row]);
}

std::string AddressText(const tDevice& device)
{
    return Format("%04x:%02x:%02x.%x", device.domain, device.bus, device.device, device.function);
}

// `count` hexadecimal digits at `at`, advancing it.
bool ReadHexDigits(const std::string& text, std::size_t& at, std::size_t count, uint32_t& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at)
    {
        const int digit = at < text.size() ? HexDigitValue(text[at]) : -1;
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return true;
}

// The length of the run of hexadecimal digits at `at`.
std::size_t HexRun(const std::string& text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && HexDigitValue(text[end]) >= 0)
        ++end;
    return end - at;
}

// A device as lspci names it on its first line: "[DDDD:]BB:DD.F", or with
// -P and -PP by its path through each bridge above it, root first:
// "00:1c.4/00.0" (-P: device and function only below the root bus) and
// "00:1c.4/07:00.0" (-PP: each with its bus), the domain (with -D, or
// where a machine has more than one) only before the first.
struct tStep
{
    bool hasBus = false;
    uint8_t bus = 0, device = 0, function = 0;
};

struct tShownAddress
{
    uint32_t domain = 0;
    std::vector<tStep> steps; // at least one; the first has its bus
};

// A path has a step per bridge above the device, one per bus below the
// root bus at most.
constexpr std::size_t kMaxSteps = 256;

enum class tAddressRead
{
    none,       // the line does not start with an address
    unreadable, // it starts with one, but goes on as no line of lspci does
    read
};

// "[BB:]DD.F" at `at`; `withBus` whether the bus must be there.
bool ReadStep(const std::string& line, std::size_t& at, bool withBus, tStep& step)
{
    uint32_t first = 0, device = 0, function = 0;
    if (!ReadHexDigits(line, at, 2, first) || at >= line.size())
        return false;
    step.hasBus = line[at] == ':';
    if (step.hasBus)
    {
        step.bus = static_cast<uint8_t>(first);
        ++at;
        if (!ReadHexDigits(line, at, 2, device) || at >= line.size())
            return false;
    }
    else if (withBus)
        return false;
    else
        device = first;
    if (line[at++] != '.' || !ReadHexDigits(line, at, 1, function) || device > 0x1F || function > 7)
        return false;
    step.device = static_cast<uint8_t>(device);
    step.function = static_cast<uint8_t>(function);
    return true;
}

// The address at the start of a device's first line, followed by a space or
// the line's end; `at` is left after it.
tAddressRead ReadAddress(const std::string& line, tShownAddress& address, std::size_t& at)
{
    at = 0;
    const std::size_t first = HexRun(line, 0);
    if (first >= 4 && first <= 6 && line.size() > first && line[first] == ':')
    {
        if (!ReadHexDigits(line, at, first, address.domain) || address.domain > kMaxDomain)
            return tAddressRead::none;
        ++at;
    }
    tStep step;
    if (!ReadStep(line, at, true, step))
        return tAddressRead::none;
    address.steps.assign(1, step);
    while (at < line.size() && line[at] == '/')
    {
        ++at;
        if (address.steps.size() == kMaxSteps || !ReadStep(line, at, false, step))
            return tAddressRead::unreadable;
        address.steps.push_back(step);
    }
    return at < line.size() && line[at] != ' ' ? tAddressRead::unreadable : tAddressRead::read;
}

// The path as lspci -D -P shows it, "0000:00:1c.4/00.0" (built digit by
// digit: the paths of a deep tree are long, and there is one per device).
std::string PathText(const tShownAddress& address)
{
    static const char digits[] = "0123456789abcdef";
    std::string text = Format("%04x", address.domain);
    for (const tStep& step : address.steps)
    {
        text += &step == &address.steps.front() ? ':' : '/';
        if (step.hasBus)
            text += {digits[step.bus >> 4], digits[step.bus & 15], ':'};
        text += {digits[step.device >> 4], digits[step.device & 15], '.', digits[step.function & 7]};
    }
    return text;
}

// "hhhh:hhhh" at `at`.
bool ReadIdPair(const std::string& text, std::size_t at, uint16_t& first, uint16_t& second)
{
    uint32_t a = 0, b = 0;
    if (!ReadHexDigits(text, at, 4, a) || at >= text.size() || text[at++] != ':' || !ReadHexDigits(text, at, 4, b))
        return false;
    first = static_cast<uint16_t>(a);
    second = static_cast<uint16_t>(b);
    return true;
}

// An identifier pair as lspci prints it: "1a2b:7001" first (-n), or the
// last "[1a2b:7001]" (-nn, after the names).
bool ReadShownPair(const std::string& text, uint16_t& first, uint16_t& second)
{
    if (ReadIdPair(text, 0, first, second) && (text.size() == 9 || text[9] == ' '))
        return true;
    for (std::size_t at = text.size(); at-- > 0;)
        if (text[at] == '[' && at + 10 < text.size() && text[at + 10] == ']' && ReadIdPair(text, at + 1, first, second))
            return true;
    return false;
}

// The class of a device's first line: "0604" (-n) or "PCI bridge [0604]" (-nn).
bool ReadShownClass(const std::string& text, uint32_t& classCode)
{
    std::size_t at = 0;
    if (text.size() == 4 && ReadHexDigits(text, at, 4, classCode))
        return true;
    at = text.size() >= 6 ? text.size() - 5 : 0;
    return text.size() >= 6 && text[text.size() - 6] == '[' && text.back() == ']' &&
           ReadHexDigits(text, at, 4, classCode);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The first line of a device, after its address.
void ReadFirstLine(const std::string& rest, tDevice& device)
{
    const std::size_t colon = rest.find(": ");
    if (colon == std::string::npos)
        return;
    uint32_t classCode = 0;
    if (!device.hasClass && ReadShownClass(rest.substr(0, colon), classCode))
    {
        device.hasClass = true;
        device.classCode = classCode;
    }
    uint16_t vendor = 0, id = 0;
    if (!device.hasIds && ReadShownPair(rest.substr(colon + 2), vendor, id))
    {
        device.hasIds = true;
        device.vendorId = vendor;
        device.deviceId = id;
    }
}

void ReadSubsystem(const std::string& text, tDevice& device)
{
    uint16_t vendor = 0, id = 0;
    if (!ReadShownPair(text, vendor, id))
    {
        device.subsystemByName = true;
        return;
    }
    if (device.hasSubsystem)
        return;
    device.hasSubsystem = true;
    device.subsystem[0] = vendor;
    device.subsystem[1] = id;
}

// An indented line of a device's verbose text.
void ReadDetail(const std::string& line, tDevice& device)
{
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return;
    const std::string text = line.substr(start);
    if (StartsWith(text, "Subsystem: "))
        ReadSubsystem(text.substr(11), device);
    else if (StartsWith(text, "Capabilities: <access denied>"))
        device.capabilitiesDenied = true;
    else if (StartsWith(text, "Capabilities: ["))
    {
        device.capabilitiesShown = true;
        const std::size_t close = text.find("] ");
        if (close != std::string::npos && text.compare(close + 2, 11, "Subsystem: ") == 0)
            ReadSubsystem(text.substr(close + 13), device);
    }
    else if (StartsWith(text, "Status: Cap+"))
        device.capabilityList = tKnown::known;
    else if (StartsWith(text, "Status: Cap-"))
        device.capabilityList = tKnown::none;
    else if (StartsWith(text, "Bus: primary="))
    {
        const std::size_t secondary = text.find(", secondary=");
        std::size_t at = secondary + 12;
        uint32_t value = 0;
        if (secondary != std::string::npos && ReadHexDigits(text, at, 2, value) && !device.hasBusNumbers)
        {
            device.hasBusNumbers = true;
            device.secondary = value;
        }
    }
}

// A row of a hexadecimal dump, "40: 0d 00 ...": true when the line is one.
bool ReadDumpRow(const std::string& line, tDevice* device)
{
    const std::size_t digits = HexRun(line, 0);
    if (digits < 2 || digits > 3 || line.size() < digits + 2 || line[digits] != ':' || line[digits + 1] != ' ')
        return false;
    std::size_t at = 0;
    uint32_t offset = 0;
    ReadHexDigits(line, at, digits, offset);
    if (offset % 16 != 0 || offset >= kConfigSize)
        return false;
    at = digits + 1;
    tRow row;
    row.offset = static_cast<uint16_t>(offset);
    while (row.count < 16 && at + 3 <= line.size() && line[at] == ' ')
    {
        ++at;
        uint32_t value = 0;
        if (!ReadHexDigits(line, at, 2, value))
            return false;
        row.bytes[row.count++] = static_cast<uint8_t>(value);
    }
    if (row.count == 0 || at != line.size())
        return false;
    if (device && device->rows.size() < kMaxRows)
        device->rows.push_back(row);
    return true;
}

int Config16(const tDevice& device, std::size_t offset)
{
    const int low = device.Config(offset);
    const int high = device.Config(offset + 1);
    return low < 0 || high < 0 ? -1 : low | high << 8;
}

// The bus behind a device as shown: its "Bus:" line or, in a dump, the
// secondary bus of a bridge's header.
bool ShownSecondary(const tDevice& device, uint32_t& secondary)
{
    if (device.hasBusNumbers)
    {
        secondary = device.secondary;
        return true;
    }
    const int type = device.Config(0x0E);
    const int value = device.Config(0x19);
    if (type < 0 || ((type & 0x7F) != 1 && (type & 0x7F) != 2) || value < 0)
        return false;
    secondary = static_cast<uint32_t>(value);
    return true;
}

// What a dump adds: identifiers, class, bus numbers; and for a bridge the
// subsystem capability (ID 0x0D), found as the kernel finds it.
tKnown TakeDump(tDevice& device, uint16_t subsystem[2])
{
    const int vendor = Config16(device, 0);
    const int id = Config16(device, 2);
    const int classCode = Config16(device, 0x0A);
    if (!device.hasIds && vendor >= 0 && id >= 0)
    {
        device.hasIds = true;
        device.vendorId = static_cast<uint16_t>(vendor);
        device.deviceId = static_cast<uint16_t>(id);
    }
    if (!device.hasClass && classCode >= 0)
    {
        device.hasClass = true;
        device.classCode = static_cast<uint32_t>(classCode);
    }
    const int type = device.Config(0x0E);
    const bool bridgeHeader = type >= 0 && ((type & 0x7F) == 1 || (type & 0x7F) == 2);
    uint32_t secondary = 0;
    if (!device.hasBusNumbers && ShownSecondary(device, secondary))
    {
        device.hasBusNumbers = true;
        device.secondary = secondary;
    }
    if (!bridgeHeader || (type & 0x7F) != 1)
        return tKnown::unknown;
    const int status = Config16(device, 0x06);
    if (status < 0)
        return tKnown::unknown;
    if ((status & 0x10) == 0)
        return tKnown::none;
    int at = device.Config(0x34);
    for (int step = 0; step < 48; ++step)
    {
        if (at < 0)
            return tKnown::unknown;
        at &= 0xFC;
        if (at < 0x40)
            return tKnown::none;
        const int capability = device.Config(static_cast<std::size_t>(at));
        const int next = device.Config(static_cast<std::size_t>(at) + 1);
        if (capability < 0)
            return tKnown::unknown;
        if (capability == 0xFF)
            return tKnown::none;
        if (capability == 0x0D)
        {
            const int subVendor = Config16(device, static_cast<std::size_t>(at) + 4);
            const int subId = Config16(device, static_cast<std::size_t>(at) + 6);
            if (subVendor < 0 || subId < 0)
                return tKnown::unknown;
            subsystem[0] = static_cast<uint16_t>(subVendor);
            subsystem[1] = static_cast<uint16_t>(subId);
            return tKnown::known;
        }
        at = next;
    }
    return tKnown::none;
}

std::string BusText(uint32_t domain, uint32_t bus)
{
    return Format("%04x:%02x", domain, bus);
}

// A text as a topology comment may hold it: on one line, no control
// character in it (base/shown.h).
std::string CommentText(const std::string& text)
{
    return shown::Escaped(text, shown::tEscapes::bytes);
}
} // namespace

bool ImportLspci(const std::string& text, tImport& result, std::string& error)
{
    result = tImport();
    std::map<uint64_t, tDevice> devices;
    // Devices that lspci -P names by device and function below a bridge:
    // their bus is the one behind that bridge, known once all is read.
    struct tUnplaced
    {
        tShownAddress address;
        tDevice device;
        bool placed = false;
    };
    std::map<std::string, tUnplaced> unplaced;
    std::vector<std::size_t> unreadable; // lines, the first few
    std::size_t unreadableCount = 0;
    tDevice* current = nullptr;
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '\t' || line[0] == ' ')
        {
            if (current)
                ReadDetail(line, *current);
            continue;
        }
        if (ReadDumpRow(line, current))
            continue;
        tShownAddress address;
        std::size_t at = 0;
        const tAddressRead read = ReadAddress(line, address, at);
        if (read != tAddressRead::read)
        {
            // Anything else (a prompt, a message of lspci) ends the device;
            // what looks like a device but is none is named.
            if (read == tAddressRead::unreadable && unreadableCount++ < 8)
                unreadable.push_back(number);
            current = nullptr;
            continue;
        }
        // A second listing of the same device (-vvv and -xxx output put
        // together) adds to the first.
        const tStep& last = address.steps.back();
        const bool placed = last.hasBus;
        tDevice device;
        device.domain = address.domain;
        device.bus = last.bus;
        device.device = last.device;
        device.function = last.function;
        const uint64_t key = device.Key();
        const std::string path = placed ? std::string() : PathText(address);
        if (devices.size() + unplaced.size() >= kMaxDevices && (placed ? !devices.count(key) : !unplaced.count(path)))
        {
            error = "more than " + std::to_string(kMaxDevices) + " devices: no machine's output";
            return false;
        }
        if (placed)
            current = &devices.emplace(key, std::move(device)).first->second;
        else
            current = &unplaced.emplace(path, tUnplaced{std::move(address), tDevice()}).first->second.device;
        ReadFirstLine(line.substr(std::min(line.size(), at + 1)), *current);
    }

    // Each device lspci -P named by its path gets its bus from the bridge
    // above it, so the shallower first: a bridge above lies before what it
    // leads to.
    std::vector<std::pair<const std::string, tUnplaced>*> byDepth;
    for (auto& entry : unplaced)
        byDepth.push_back(&entry);
    std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto* a, const auto* b) {
        return a->second.address.steps.size() < b->second.address.steps.size();
    });
    for (auto* entry : byDepth)
    {
        tUnplaced* const device = &entry->second;
        const std::vector<tStep>& steps = device->address.steps;
        const uint32_t domain = device->address.domain;
        // Down from the root bus; from the bridge above, when it is one of
        // these and was placed.
        uint32_t bus = steps.front().bus;
        std::size_t first = 1;
        const auto parent = unplaced.find(entry->first.substr(0, entry->first.rfind('/')));
        if (parent != unplaced.end() && parent->second.placed)
        {
            bus = parent->second.device.bus;
            first = steps.size() - 1;
        }
        std::string lacking;
        for (std::size_t i = first; i < steps.size() && lacking.empty(); ++i)
        {
            const tStep& above = steps[i - 1];
            tDevice at;
            at.domain = domain;
            at.bus = bus;
            at.device = above.device;
            at.function = above.function;
            const auto bridge = devices.find(at.Key());
            uint32_t secondary = 0;
            if (steps[i].hasBus)
                bus = steps[i].bus;
            else if (bridge == devices.end())
                lacking = AddressText(at) + ", a bridge above it, is not listed";
            else if (!ShownSecondary(bridge->second, secondary) || secondary <= bus)
                lacking = "the bus behind " + AddressText(bridge->second) + ", a bridge above it, is not shown";
            else
                bus = secondary;
        }
        if (!lacking.empty())
        {
            result.warnings.push_back(PathText(device->address) +
                                      ": lspci -P names a device below a bridge without its bus, and " + lacking +
                                      " (run lspci -vvv -nn): left out");
            continue;
        }
        device->device.domain = domain;
        device->device.bus = bus;
        device->device.device = steps.back().device;
        device->device.function = steps.back().function;
        device->placed = true;
        const auto placed = devices.emplace(device->device.Key(), device->device);
        if (!placed.second)
            Merge(placed.first->second, device->device);
    }
    if (unreadableCount)
    {
        std::string lines;
        for (const std::size_t line : unreadable)
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        if (unreadableCount > unreadable.size())
            lines += " and " + std::to_string(unreadableCount - unreadable.size()) + " more";
        result.warnings.push_back(std::string(unreadableCount == 1 ? "line " : "lines ") + lines +
                                  (unreadableCount == 1 ? " begins" : " begin") +
                                  " like a device of lspci's output but cannot be read as one: left out");
    }
    if (devices.empty())
    {
        error = "no device of lspci's output found (lines \"00:1c.0 PCI bridge [0604]: ...\")";
        return false;
    }

    std::vector<tDevice*> bridges;
    bool anyClass = false;
    std::vector<std::string> classless;
    for (auto& entry : devices)
    {
        tDevice& device = entry.second;
        device.dumpSubsystem = TakeDump(device, device.dumpPair);
        anyClass = anyClass || device.hasClass;
        if (!device.hasClass)
        {
            classless.push_back(AddressText(device));
            continue;
        }
        if (!device.IsBridge())
            continue;
        if (!device.hasIds)
        {
            result.warnings.push_back(
                AddressText(device) +
                ": bridge without its identifiers shown as numbers (run lspci with -nn): left out");
            continue;
        }
        bridges.push_back(&device);
    }
    if (!anyClass)
    {
        error = "no device shows its class as a number: run lspci with -nn (lspci -vvv -nn)";
        return false;
    }
    // One warning for them all: the same option is missing for each.
    if (!classless.empty())
    {
        std::string names;
        for (const std::string& name : classless)
            names += (names.empty() ? "" : ", ") + name;
        result.warnings.insert(result.warnings.begin(),
                               names + (classless.size() == 1 ? ": its class is" : ": their class is") +
                                   " not shown as a number: left out (run lspci -vvv -nn)");
    }

    // The bus behind each device with bus numbers; a number not above the
    // device's own bus (an unconfigured bridge reads 0) leads nowhere.
    std::map<uint64_t, const tDevice*> behind;
    for (const auto& entry : devices)
    {
        const tDevice& device = entry.second;
        if (!device.hasBusNumbers || device.secondary <= device.bus)
            continue;
        const auto claimed = behind.emplace(qmtree::RootBusKey(device.domain, device.secondary), &device);
        if (!claimed.second)
        {
            error = "bus numbers contradict each other: " + AddressText(*claimed.first->second) + " and " +
                    AddressText(device) + " both have secondary bus " + BusText(device.domain, device.secondary);
            return false;
        }
    }

    // Each bridge's levels from its root bus down, as sysfs nests them.
    struct tPlaced
    {
        const tDevice* device;
        uint64_t root;
        std::vector<uint8_t> levels;
        uint16_t subsystem[2];
    };
    std::vector<tPlaced> placed;
    std::vector<uint64_t> roots;
    for (tDevice* bridge : bridges)
    {
        tPlaced place{bridge, 0, {}, {}};
        const tDevice* level = bridge;
        // Every step up lies on a lower bus: at most 256 levels.
        while (level)
        {
            place.levels.insert(place.levels.begin(), static_cast<uint8_t>(level->device << 3 | level->function));
            place.root = qmtree::RootBusKey(level->domain, level->bus);
            const auto above = behind.find(place.root);
            level = above == behind.end() || above->second == level ? nullptr : above->second;
        }
        const std::string address = AddressText(*bridge);
        if (bridge->hasSubsystem)
            std::copy(bridge->subsystem, bridge->subsystem + 2, place.subsystem);
        else if (bridge->dumpSubsystem == tKnown::known)
            std::copy(bridge->dumpPair, bridge->dumpPair + 2, place.subsystem);
        else if (bridge->subsystemByName)
            result.warnings.push_back(address +
                                      ": subsystem shown by name only (run lspci with -nn): written as 0000:0000, "
                                      "which no description entry names");
        else if (bridge->dumpSubsystem == tKnown::none || bridge->capabilityList == tKnown::none ||
                 (bridge->capabilitiesShown && !bridge->capabilitiesDenied))
        {
            // No subsystem capability: the pair the Linux library reads is 0000:0000.
        }
        else
            result.warnings.push_back(address +
                                      ": no subsystem pair shown (lspci without root shows no capabilities, and "
                                      "without -v none at all): written as 0000:0000, which no description entry "
                                      "names");
        if (!bridge->hasBusNumbers)
            result.warnings.push_back(address +
                                      ": no bus numbers shown (run lspci with -v): written with no bus behind it, so "
                                      "bridges it leads to count as on root buses");
        roots.push_back(place.root);
        placed.push_back(std::move(place));
    }

    const std::map<uint64_t, uint8_t> kinds = qmtree::AssignSlotPathKinds(roots);
    std::map<uint32_t, const tDevice*> references;
    for (const tPlaced& place : placed)
    {
        const tDevice& device = *place.device;
        qmtree::tBridge bridge;
        bridge.reference = qmtree::LinuxBridgeReference(device.domain, device.bus, device.device, device.function);
        const auto taken = references.emplace(bridge.reference, &device);
        if (!taken.second)
        {
            error = "two bridges would share the reference of " + AddressText(device) + " (" +
                    AddressText(*taken.first->second) + "): their domains are 0x10000 apart or more";
            return false;
        }
        bridge.vendorId = device.vendorId;
        bridge.deviceId = device.deviceId;
        bridge.subsystemVendorId = place.subsystem[0];
        bridge.subsystemId = place.subsystem[1];
        bridge.bus = device.domain << 8 | device.bus;
        bridge.deviceNumber = device.device;
        bridge.function = device.function;
        bridge.hasSecondaryBus = device.hasBusNumbers && device.secondary > device.bus;
        bridge.secondaryBus = device.domain << 8 | device.secondary;
        bridge.slotPath = qmtree::FormatSlotPath(kinds.at(place.root), place.levels.data(), place.levels.size());
        result.bridges.push_back(std::move(bridge));
    }
    return true;
}

std::string ImportedTopology(const tImport& result, const std::string& source)
{
    std::string text = "# PCI bridge tree imported by chassis-report import\n"
                       "# from: " +
                       CommentText(source) +
                       "\n"
                       "# " +
                       std::to_string(result.bridges.size()) +
                       " bridges in PCI address order, numbered as the Linux bridge library numbers\n"
                       "# them. Replayed, the tree is read-only like the machine it came from: the\n"
                       "# changing calls are refused.\n";
    for (const std::string& warning : result.warnings)
        text += "# warning: " + CommentText(warning) + "\n";
    text += Format("fault SetAttributeU32 %d\nfault EepromUpdate %d\n", QMPCIBRD_READ_ONLY, QMPCIBRD_READ_ONLY);
    for (const qmtree::tBridge& bridge : result.bridges)
    {
        std::string line;
        // Every imported bridge has a slot path of digits and a valid
        // address, which a bridge line always holds.
        if (qmtree::FormatBridgeLine(bridge, line))
            text += line + "\n";
    }
    return text;
}

int ImportCommand(const std::string& path, FILE* out, FILE* errors)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        const int error = errno;
        std::fprintf(errors, "chassis-report: cannot read %s: %s\n", ShownPath(path).c_str(),
                     error ? std::strerror(error) : "cannot open it");
        return 1;
    }
    std::string text;
    char block[65536];
    while (file.read(block, sizeof block) || file.gcount() > 0)
    {
        text.append(block, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxInput)
        {
            std::fprintf(errors, "chassis-report: %s is larger than the %zu MiB lspci's output may have\n",
                         ShownPath(path).c_str(), kMaxInput >> 20);
            return 1;
        }
    }
    if (file.bad())
    {
        std::fprintf(errors, "chassis-report: cannot read %s\n", ShownPath(path).c_str());
        return 1;
    }
    tImport result;
    std::string error;
    if (!ImportLspci(text, result, error))
    {
        std::fprintf(errors, "chassis-report: %s: %s\n", ShownPath(path).c_str(), error.c_str());
        return 1;
    }
    const std::string topology = ImportedTopology(result, path);
    std::fwrite(topology.data(), 1, topology.size(), out);
    for (const std::string& warning : result.warnings)
        std::fprintf(errors, "chassis-report: warning: %s\n", warning.c_str());
    return result.warnings.empty() ? 0 : 1;
}
