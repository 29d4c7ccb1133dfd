#include "sysfs_bridge/SysfsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bridge_tree/HexDigit.h"
#include "bridge_tree/LinuxNumbering.h"

namespace qmsysfs
{
namespace
{
constexpr int kAttempts = 3;

// `minDigits` to `maxDigits` hexadecimal digits from `text`, advancing it.
bool ReadHex(const char*& text, const char* end, std::size_t minDigits, std::size_t maxDigits, uint32_t& value)
{
    value = 0;
    std::size_t count = 0;
    for (; text < end && count < maxDigits && qmtree::HexDigitValue(*text) >= 0; ++text, ++count)
        value = value << 4 | static_cast<uint32_t>(qmtree::HexDigitValue(*text));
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

// An owned handle, closed once when its owner goes.
template <typename tHandle, int (*Close)(tHandle), tHandle Invalid>
class cOwned
{
public:
    explicit cOwned(tHandle handle = Invalid) : m_Handle(handle) {}
    ~cOwned()
    {
        if (m_Handle != Invalid)
            Close(m_Handle);
    }
    cOwned(const cOwned&) = delete;
    cOwned& operator=(const cOwned&) = delete;

    tHandle Get() const { return m_Handle; }
    bool IsOpen() const { return m_Handle != Invalid; }

private:
    tHandle m_Handle;
};

using cFile = cOwned<int, close, -1>;
using cDirectory = cOwned<DIR*, closedir, nullptr>;

// The system's words for an error number; safe in any thread, unlike
// strerror.
std::string ErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string AddressText(const tAddress& address)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", address.domain, address.bus, address.device,
                  address.function);
    return text;
}

std::string BusText(uint32_t domain, uint32_t bus)
{
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%02x", domain, bus);
    return text;
}

// A file's bytes as they may be shown: printable ASCII, the rest escaped.
std::string Shown(const char* text, std::size_t length)
{
    std::string shown;
    for (std::size_t i = 0; i < length && i < 16; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\')
            shown += static_cast<char>(c);
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return length > 16 ? shown + "..." : shown;
}

struct tDevice
{
    tAddress address;
    char name[24]; // as listed; always a valid device name, so short
};

struct tFoundBridge
{
    tAddress address;
    uint16_t ids[4] = {};        // vendor, device, subsystem vendor, subsystem
    uint32_t secondary = 0;      // secondary_bus_number as read
    tAddress root;               // the root bus the nesting starts from (domain, bus)
    std::vector<uint8_t> levels; // device * 8 + function from the root bus down
    bool hasAbove = false;       // a device lies above in the nesting
    tAddress above;
};

// One attempt at reading the tree.
class cReader
{
public:
    explicit cReader(const std::string& root) : m_Root(root) {}

    bool Read(std::vector<qmtree::tBridge>& bridges)
    {
        const cFile root(open(m_Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.IsOpen())
            return Fail("cannot open the sysfs root " + m_Root + ": " + ErrorText(errno));
        const cFile devices(openat(root.Get(), "bus/pci/devices", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!devices.IsOpen())
        {
            const int error = errno;
            // A kernel without PCI has a sysfs without bus/pci: no bridges.
            const cFile bus(openat(root.Get(), "bus", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (error == ENOENT && bus.IsOpen() && faccessat(bus.Get(), "pci", F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT)
                return true;
            return Fail("cannot open " + m_Root + "/bus/pci/devices: " + ErrorText(error));
        }
        m_Devices = devices.Get();
        return List() && ReadDevices() && Build(bridges);
    }

    const std::string& Error() const { return m_Error; }

private:
    bool Fail(const std::string& reason)
    {
        m_Error = reason;
        return false;
    }

    bool List()
    {
        const int descriptor = dup(m_Devices);
        if (descriptor < 0)
            return Fail(std::string("cannot list bus/pci/devices: ") + ErrorText(errno));
        const cDirectory listing(fdopendir(descriptor));
        if (!listing.IsOpen())
        {
            close(descriptor);
            return Fail(std::string("cannot list bus/pci/devices: ") + ErrorText(errno));
        }
        for (;;)
        {
            errno = 0;
            const dirent* entry = readdir(listing.Get());
            if (!entry)
            {
                if (errno != 0)
                    return Fail(std::string("cannot list bus/pci/devices: ") + ErrorText(errno));
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            tDevice device;
            const std::size_t length = std::strlen(name);
            if (length >= sizeof device.name || !ParseDeviceName(name, length, device.address))
                return Fail("bus/pci/devices/" + Shown(name, length) + " is not named as a PCI device");
            std::memcpy(device.name, name, length + 1);
            m_Listed.push_back(device);
        }
        std::sort(m_Listed.begin(), m_Listed.end(),
                  [](const tDevice& a, const tDevice& b) { return a.address.Key() < b.address.Key(); });
        return true;
    }

    // Reads the number file `path` (relative to `directory`), the attribute
    // `file` of `device`. The file itself is never a link that is followed.
    bool ReadNumber(int directory, const char* path, const char* device, const char* file, uint32_t max,
                    uint32_t& value)
    {
        const cFile attribute(openat(directory, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        const auto failure = [&](const std::string& what) {
            return Fail(std::string("bus/pci/devices/") + device + "/" + file + ": " + what);
        };
        if (!attribute.IsOpen())
            return failure(errno == ELOOP ? std::string("is a symbolic link") : ErrorText(errno));
        // Attribute files give their whole text to one read; a number takes
        // 11 bytes at most, so a full buffer means the file is no number.
        char text[32];
        ssize_t length;
        do
            length = read(attribute.Get(), text, sizeof text);
        while (length < 0 && errno == EINTR);
        if (length < 0)
            return failure(ErrorText(errno));
        if (length == 0)
            return failure("is empty");
        if (static_cast<std::size_t>(length) == sizeof text)
            return failure("is too long for a number");
        if (!ParseAttribute(text, static_cast<std::size_t>(length), max, value))
            return failure("is not a number up to " + std::to_string(max) + ": '" +
                           Shown(text, static_cast<std::size_t>(length)) + "'");
        return true;
    }

    bool ReadDevices()
    {
        for (const tDevice& device : m_Listed)
        {
            // The class through the device's link; only bridges are read on.
            char path[sizeof device.name + 8];
            std::snprintf(path, sizeof path, "%s/class", device.name);
            uint32_t classCode = 0;
            if (!ReadNumber(m_Devices, path, device.name, "class", 0xFFFFFF, classCode))
                return false;
            const uint32_t baseAndSub = classCode >> 8;
            if (baseAndSub == 0x0604 || baseAndSub == 0x0609)
            {
                if (!ReadBridge(device))
                    return false;
            }
        }
        return true;
    }

    bool ReadBridge(const tDevice& device)
    {
        tFoundBridge bridge;
        bridge.address = device.address;
        const cFile directory(openat(m_Devices, device.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory.IsOpen())
            return Fail(std::string("bus/pci/devices/") + device.name + ": " + ErrorText(errno));
        static const char* const kIds[] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
        for (int i = 0; i < 4; ++i)
        {
            uint32_t value = 0;
            if (!ReadNumber(directory.Get(), kIds[i], device.name, kIds[i], 0xFFFF, value))
                return false;
            bridge.ids[i] = static_cast<uint16_t>(value);
        }
        if (!ReadNumber(directory.Get(), "secondary_bus_number", device.name, "secondary_bus_number", 0xFF,
                        bridge.secondary))
            return false;
        if (!ReadNesting(device, bridge))
            return false;
        m_Bridges.push_back(std::move(bridge));
        return true;
    }

    // The levels from the link's target text: the components after the last
    // root bus directory, which must all be devices, the last this one.
    bool ReadNesting(const tDevice& device, tFoundBridge& bridge)
    {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(m_Devices, device.name, target, sizeof target);
        const std::string where = std::string("bus/pci/devices/") + device.name;
        if (length < 0)
            return Fail(where + " cannot be read as a link: " + ErrorText(errno));
        if (static_cast<std::size_t>(length) == sizeof target)
            return Fail(where + " links to a path too long for this system");
        const char* end = target + length;
        const char* rootStart = nullptr;
        for (const char* at = target; at < end;)
        {
            const char* stop = std::find(at, end, '/');
            tAddress root;
            if (ParseRootName(at, static_cast<std::size_t>(stop - at), root))
            {
                rootStart = stop;
                bridge.root = root;
            }
            at = stop + (stop < end ? 1 : 0);
        }
        if (!rootStart)
            return Fail(where + " links to " + std::string(target, length) + ", which holds no root bus (pciDDDD:BB)");
        tAddress previous;
        for (const char* at = rootStart + 1; at < end;)
        {
            const char* stop = std::find(at, end, '/');
            tAddress level;
            if (!ParseDeviceName(at, static_cast<std::size_t>(stop - at), level))
                return Fail(where + " links to " + std::string(target, length) + ", whose part '" +
                            std::string(at, stop) + "' below the root bus is not a PCI device");
            if (level.domain != bridge.root.domain || (bridge.levels.empty() && level.bus != bridge.root.bus))
                return Fail("bus numbers contradict the nesting: " + AddressText(level) + " lies directly below " +
                            (bridge.levels.empty() ? "root bus " + BusText(bridge.root.domain, bridge.root.bus)
                                                   : AddressText(previous)));
            if (!bridge.levels.empty())
            {
                bridge.hasAbove = true;
                bridge.above = previous;
            }
            bridge.levels.push_back(static_cast<uint8_t>(level.device << 3 | level.function));
            previous = level;
            at = stop + (stop < end ? 1 : 0);
        }
        if (bridge.levels.empty() || previous.Key() != device.address.Key())
            return Fail(where + " links to " + std::string(target, length) + ", which is not that device");
        return true;
    }

    bool IsListed(uint64_t key) const
    {
        return std::binary_search(m_Listed.begin(), m_Listed.end(), key,
                                  [](const auto& left, const auto& right) { return KeyOf(left) < KeyOf(right); });
    }
    static uint64_t KeyOf(const tDevice& device) { return device.address.Key(); }
    static uint64_t KeyOf(uint64_t key) { return key; }

    bool Build(std::vector<qmtree::tBridge>& out)
    {
        // m_Bridges is in address order: the listing was sorted.
        std::unordered_map<uint64_t, std::size_t> byAddress;
        std::unordered_map<uint32_t, std::size_t> behindBus;
        byAddress.reserve(m_Bridges.size());
        behindBus.reserve(m_Bridges.size());
        for (std::size_t i = 0; i < m_Bridges.size(); ++i)
        {
            const tFoundBridge& bridge = m_Bridges[i];
            byAddress.emplace(bridge.address.Key(), i);
            // An unconfigured bridge (secondary bus 0, or any number not
            // above its own bus) has no bus behind it.
            if (bridge.secondary <= bridge.address.bus)
                continue;
            const uint32_t secondary = bridge.address.domain << 8 | bridge.secondary;
            const auto claimed = behindBus.emplace(secondary, i);
            if (!claimed.second)
                return Fail(
                    "bus numbers contradict the nesting: " + AddressText(m_Bridges[claimed.first->second].address) +
                    " and " + AddressText(bridge.address) + " both have secondary bus " +
                    BusText(bridge.address.domain, bridge.secondary));
        }

        // The nesting must give the tree the bus numbers give: the parent of
        // each bridge is the bridge whose secondary bus is its bus.
        for (const tFoundBridge& bridge : m_Bridges)
        {
            const uint32_t bus = bridge.address.domain << 8 | bridge.address.bus;
            const auto byBus = behindBus.find(bus);
            const tFoundBridge* busParent = byBus == behindBus.end() ? nullptr : &m_Bridges[byBus->second];
            const tFoundBridge* nestParent = nullptr;
            if (bridge.hasAbove)
            {
                const auto above = byAddress.find(bridge.above.Key());
                if (above != byAddress.end())
                    nestParent = &m_Bridges[above->second];
                else if (!IsListed(bridge.above.Key()))
                    return Fail(AddressText(bridge.address) + " lies below " + AddressText(bridge.above) +
                                ", which bus/pci/devices does not list");
            }
            if (busParent == nestParent)
                continue;
            if (nestParent)
                return Fail("bus numbers contradict the nesting: " + AddressText(bridge.address) + " lies below " +
                            AddressText(nestParent->address) + ", whose secondary bus is " +
                            (nestParent->secondary > nestParent->address.bus
                                 ? BusText(nestParent->address.domain, nestParent->secondary)
                                 : std::string("none")) +
                            ", but is on bus " + BusText(bridge.address.domain, bridge.address.bus));
            return Fail("bus numbers contradict the nesting: " + AddressText(bridge.address) + " is on bus " +
                        BusText(bridge.address.domain, bridge.address.bus) + ", the secondary bus of " +
                        AddressText(busParent->address) + ", but does not lie below it");
        }

        const std::map<uint64_t, uint8_t> kinds = AssignKinds();
        std::unordered_set<uint32_t> references;
        references.reserve(m_Bridges.size());
        out.clear();
        out.reserve(m_Bridges.size());
        for (const tFoundBridge& found : m_Bridges)
        {
            qmtree::tBridge bridge;
            bridge.reference = BridgeReference(found.address);
            if (!references.insert(bridge.reference).second)
                return Fail("two bridges would share the reference of " + AddressText(found.address) +
                            ": their domains are 0x10000 apart or more");
            bridge.vendorId = found.ids[0];
            bridge.deviceId = found.ids[1];
            bridge.subsystemVendorId = found.ids[2];
            bridge.subsystemId = found.ids[3];
            bridge.bus = found.address.domain << 8 | found.address.bus;
            bridge.deviceNumber = found.address.device;
            bridge.function = found.address.function;
            bridge.hasSecondaryBus = found.secondary > found.address.bus;
            bridge.secondaryBus = found.address.domain << 8 | found.secondary;
            const uint8_t kind = kinds.at(RootKey(found.root));
            bridge.slotPath = qmtree::FormatSlotPath(kind, found.levels.data(), found.levels.size());
            out.push_back(std::move(bridge));
        }
        return true;
    }

    static uint64_t RootKey(const tAddress& root) { return qmtree::RootBusKey(root.domain, root.bus); }

    // The slot path kind of each root bus, numbered as every import of a
    // Linux machine numbers them.
    std::map<uint64_t, uint8_t> AssignKinds() const
    {
        std::vector<uint64_t> roots;
        roots.reserve(m_Bridges.size());
        for (const tFoundBridge& bridge : m_Bridges)
            roots.push_back(RootKey(bridge.root));
        return qmtree::AssignSlotPathKinds(roots);
    }

    const std::string& m_Root;
    int m_Devices = -1;
    std::vector<tDevice> m_Listed;
    std::vector<tFoundBridge> m_Bridges;
    std::string m_Error;
};
} // namespace

bool ParseDeviceName(const char* text, std::size_t length, tAddress& address)
{
    const char* end = text + length;
    return ReadDomainAndBus(text, end, address) && Expect(text, end, ':') && ReadHex(text, end, 2, 2, address.device) &&
           address.device <= 0x1F && Expect(text, end, '.') && ReadHex(text, end, 1, 1, address.function) &&
           address.function <= 7 && text == end;
}

bool ParseRootName(const char* text, std::size_t length, tAddress& address)
{
    if (length <= 3 || std::memcmp(text, "pci", 3) != 0)
        return false;
    const char* end = text + length;
    const char* at = text + 3;
    address = tAddress();
    return ReadDomainAndBus(at, end, address) && at == end;
}

bool ParseAttribute(const char* text, std::size_t length, uint32_t max, uint32_t& value)
{
    if (length > 0 && text[length - 1] == '\n')
        --length;
    const char* end = text + length;
    uint64_t number = 0;
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text += 2;
        if (end - text > 8)
            return false;
        for (; text < end; ++text)
        {
            const int digit = qmtree::HexDigitValue(*text);
            if (digit < 0)
                return false;
            number = number << 4 | static_cast<unsigned>(digit);
        }
    }
    else
    {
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

bool ReadSysfsTree(const std::string& root, qmtree::cBridgeTree& tree, std::string& error)
{
    for (int attempt = 1;; ++attempt)
    {
        cReader reader(root);
        std::vector<qmtree::tBridge> bridges;
        if (reader.Read(bridges))
        {
            tree = qmtree::cBridgeTree(std::move(bridges));
            return true;
        }
        // A device that comes or goes while the tree is read leaves it
        // inconsistent for that attempt only.
        if (attempt == kAttempts)
        {
            error = reader.Error();
            return false;
        }
    }
}
} // namespace qmsysfs
