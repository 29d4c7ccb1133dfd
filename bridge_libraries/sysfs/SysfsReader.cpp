#include "bridge_libraries/sysfs/SysfsReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "bridge_libraries/sysfs/SysfsParsers.h"
#include "bridge_libraries/tree/LastError.h"
#include "bridge_libraries/tree/LinuxNumbering.h"

namespace qmsysfs
{
namespace
{
constexpr int kAttempts = 3;

// The system's words for an error number; safe in any thread, unlike
// strerror.
std::string ErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

using qmtree::ShownText;

// A file's contents as they may be shown: the first 16 bytes.
std::string Shown(const char* text, std::size_t length)
{
    return ShownText(text, length, 16);
}

// A link's target text as it may be shown, quoted.
std::string ShownTarget(const char* text, std::size_t length)
{
    return "'" + ShownText(text, length, 256) + "'";
}

struct tDevice
{
    tAddress address;
    char name[24]; // as listed; always a valid device name, so short
};

struct tFoundBridge
{
    tAddress address;
    uint16_t ids[4] = {};   // vendor, device, subsystem vendor, subsystem
    uint32_t secondary = 0; // secondary_bus_number as read
    tAddress root;          // the root bus the nesting starts from (domain, bus)
    // The devices of the nesting from the device on the root bus down to
    // the bridge itself.
    std::vector<tAddress> chain;

    // An unconfigured bridge (secondary bus 0, or any number not above its
    // own bus) has no bus behind it.
    bool HasSecondaryBus() const { return secondary > address.bus; }
};

// One attempt at reading the tree.
class cReader
{
public:
    cReader(const std::string& root, tResolution resolution) : m_Root(root), m_Resolution(resolution) {}

    bool Read(std::vector<qmtree::tBridge>& bridges)
    {
        const tDescriptorOwner root(open(m_Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.IsValid())
            return Fail("cannot open the sysfs root " + ShownText(m_Root) + ": " + ErrorText(errno));
        m_Resolver.reset(new cResolver(root.Get(), m_Resolution));
        const tDescriptorOwner devices(Resolve("bus/pci/devices", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!devices.IsValid())
        {
            const int error = errno;
            // A kernel without PCI has a sysfs without bus/pci: no bridges.
            const tDescriptorOwner bus(Resolve("bus", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (error == ENOENT && bus.IsValid() && faccessat(bus.Get(), "pci", F_OK, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT)
                return true;
            return Fail("cannot open bus/pci/devices: " +
                        ResolutionFailure("bus/pci/devices", O_RDONLY | O_DIRECTORY | O_CLOEXEC, error));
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

    int Resolve(const std::string& path, int flags) const { return m_Resolver->Open(path, flags); }

    // The words for a failed Resolve of `path`; a link that leads out of
    // the root or links that loop are named.
    std::string ResolutionFailure(const std::string& path, int flags, int error) const
    {
        tFailedLink link;
        if ((error != EXDEV && error != ELOOP) || !m_Resolver->Diagnose(path, flags, link))
            return ErrorText(error);
        const std::string named =
            ShownText(link.link, 256) + " links to " + ShownTarget(link.target.data(), link.target.size());
        if (error == ELOOP)
            return "the link loops (" + named + ")";
        return "leads out of the sysfs root (" + named + ")";
    }

    bool List()
    {
        const int descriptor = dup(m_Devices);
        if (descriptor < 0)
            return Fail(std::string("cannot list bus/pci/devices: ") + ErrorText(errno));
        const tListingOwner listing(fdopendir(descriptor));
        if (!listing.IsValid())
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

    // Reads the number file `file` of `device` from `attribute`, opened
    // without following a link in the last step; `error` is the errno of a
    // failed open.
    bool ReadNumber(const tDescriptorOwner& attribute, int error, const char* device, const char* file, uint32_t max,
                    uint32_t& value)
    {
        const auto failure = [&](const std::string& what) {
            return Fail(std::string("bus/pci/devices/") + device + "/" + file + ": " + what);
        };
        if (!attribute.IsValid())
            return failure(error == ELOOP ? std::string("is a symbolic link") : ErrorText(error));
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

    static constexpr int kAttributeFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

    // The directory of a listed device, through its link resolved beneath
    // the root; closed (with the reason recorded) when it cannot be opened.
    int OpenDevice(const char* device)
    {
        const std::string link = std::string("bus/pci/devices/") + device;
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        const int directory = Resolve(link, flags);
        if (directory < 0)
            Fail(link + ": " + ResolutionFailure(link, flags, errno));
        return directory;
    }

    // The attribute `file` of the device whose directory is `directory`.
    // `missing`, when given, is set instead of failing for a file that does
    // not exist.
    bool ReadAttribute(int directory, const char* device, const char* file, uint32_t max, uint32_t& value,
                       bool* missing = nullptr)
    {
        const tDescriptorOwner attribute(openat(directory, file, kAttributeFlags));
        const int error = errno;
        if (!attribute.IsValid() && error == ENOENT && missing)
        {
            *missing = true;
            return true;
        }
        return ReadNumber(attribute, error, device, file, max, value);
    }

    // The class of a listed device, through its link: one open of the
    // whole path, since most devices are read no further.
    bool ReadClass(const tDevice& device, uint32_t& classCode)
    {
        const tDescriptorOwner attribute(
            Resolve(std::string("bus/pci/devices/") + device.name + "/class", kAttributeFlags));
        const int error = errno;
        if (!attribute.IsValid() && (error == EXDEV || error == ELOOP))
        {
            // The link, or one on its way, leads out of the root or loops;
            // or else the class file is itself a link.
            const tDescriptorOwner directory(OpenDevice(device.name));
            if (!directory.IsValid())
                return false;
        }
        return ReadNumber(attribute, error, device.name, "class", 0xFFFFFF, classCode);
    }

    bool ReadDevices()
    {
        for (const tDevice& device : m_Listed)
        {
            // Only bridges are read on.
            uint32_t classCode = 0;
            if (!ReadClass(device, classCode))
                return false;
            const uint32_t baseAndSub = classCode >> 8;
            if (baseAndSub == 0x0604 || baseAndSub == 0x0609)
            {
                const tDescriptorOwner directory(OpenDevice(device.name));
                if (!directory.IsValid() || !ReadBridge(device, directory.Get()))
                    return false;
            }
        }
        return true;
    }

    bool ReadBridge(const tDevice& device, int directory)
    {
        tFoundBridge bridge;
        bridge.address = device.address;
        static const char* const kIds[] = {"vendor", "device", "subsystem_vendor", "subsystem_device"};
        for (int i = 0; i < 4; ++i)
        {
            uint32_t value = 0;
            if (!ReadAttribute(directory, device.name, kIds[i], 0xFFFF, value))
                return false;
            bridge.ids[i] = static_cast<uint16_t>(value);
        }
        if (!ReadAttribute(directory, device.name, "secondary_bus_number", 0xFF, bridge.secondary))
            return false;
        if (!ReadNesting(device, bridge))
            return false;
        m_Bridges.push_back(std::move(bridge));
        return true;
    }

    // The chain from the link's target text: the components after the last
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
        const std::string shown = ShownTarget(target, static_cast<std::size_t>(length));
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
            return Fail(where + " links to " + shown + ", which holds no root bus (pciDDDD:BB)");
        for (const char* at = rootStart + 1; at < end;)
        {
            const char* stop = std::find(at, end, '/');
            tAddress level;
            if (!ParseDeviceName(at, static_cast<std::size_t>(stop - at), level))
                return Fail(where + " links to " + shown + ", whose part '" +
                            ShownText(at, static_cast<std::size_t>(stop - at), 64) +
                            "' below the root bus is not a PCI device");
            if (level.domain != bridge.root.domain || (bridge.chain.empty() && level.bus != bridge.root.bus))
                return Fail("bus numbers contradict the nesting: " + AddressText(level) + " lies directly below " +
                            (bridge.chain.empty() ? "root bus " + BusText(bridge.root.domain, bridge.root.bus)
                                                  : AddressText(bridge.chain.back())));
            bridge.chain.push_back(level);
            at = stop + (stop < end ? 1 : 0);
        }
        if (bridge.chain.empty() || bridge.chain.back().Key() != device.address.Key())
            return Fail(where + " links to " + shown + ", which is not that device");
        return true;
    }

    const tDevice* FindListed(uint64_t key) const
    {
        const auto found =
            std::lower_bound(m_Listed.begin(), m_Listed.end(), key,
                             [](const tDevice& device, uint64_t wanted) { return device.address.Key() < wanted; });
        return found != m_Listed.end() && found->address.Key() == key ? &*found : nullptr;
    }

    // The bus behind a listed device that is no bridge of the tree (a
    // CardBus bridge, say), read once when a device lies below it; false
    // with the reason when it cannot be read. `has` is false for a device
    // without one.
    bool BusBehindDevice(const tDevice& device, bool& has, uint32_t& bus)
    {
        const auto known = m_BehindDevice.find(device.address.Key());
        if (known == m_BehindDevice.end())
        {
            bool missing = false;
            uint32_t secondary = 0;
            const tDescriptorOwner directory(OpenDevice(device.name));
            if (!directory.IsValid() ||
                !ReadAttribute(directory.Get(), device.name, "secondary_bus_number", 0xFF, secondary, &missing))
                return false;
            // As for a bridge: a number not above its own bus is none.
            const int64_t behind = missing || secondary <= device.address.bus ? -1 : int64_t{secondary};
            m_BehindDevice.emplace(device.address.Key(), behind);
            has = behind >= 0;
            bus = static_cast<uint32_t>(behind);
            return true;
        }
        has = known->second >= 0;
        bus = static_cast<uint32_t>(known->second);
        return true;
    }

    static std::string ChainText(const tFoundBridge& bridge)
    {
        std::string text = "pci" + BusText(bridge.root.domain, bridge.root.bus);
        for (const tAddress& level : bridge.chain)
            text += "/" + AddressText(level);
        return text;
    }

    // Every level of the bridge's nesting lies on the bus behind the level
    // above it, which is a device that bus/pci/devices lists; and when a
    // bridge lies directly above, the nesting above is that bridge's own.
    bool CheckChain(const tFoundBridge& bridge, const std::unordered_map<uint64_t, std::size_t>& byAddress)
    {
        for (std::size_t index = 1; index < bridge.chain.size(); ++index)
        {
            const tAddress& level = bridge.chain[index];
            const tAddress& above = bridge.chain[index - 1];
            const auto aboveBridge = byAddress.find(above.Key());
            bool has = false;
            uint32_t behind = 0;
            if (aboveBridge != byAddress.end())
            {
                const tFoundBridge& parent = m_Bridges[aboveBridge->second];
                has = parent.HasSecondaryBus();
                behind = parent.secondary;
            }
            else
            {
                const tDevice* listed = FindListed(above.Key());
                if (!listed)
                    return Fail(AddressText(level) + " lies below " + AddressText(above) +
                                ", which bus/pci/devices does not list" + LevelOf(bridge, index));
                if (!BusBehindDevice(*listed, has, behind))
                    return false;
            }
            if (!has || behind != level.bus)
                return Fail("bus numbers contradict the nesting: " + AddressText(level) + " lies below " +
                            AddressText(above) + ", whose secondary bus is " +
                            (has ? BusText(above.domain, behind) : std::string("none")) + ", but is on bus " +
                            BusText(level.domain, level.bus) + LevelOf(bridge, index));
        }
        if (bridge.chain.size() < 2)
            return true;
        const auto parent = byAddress.find(bridge.chain[bridge.chain.size() - 2].Key());
        if (parent == byAddress.end())
            return true;
        const tFoundBridge& above = m_Bridges[parent->second];
        const bool same = RootKey(above.root) == RootKey(bridge.root) &&
                          above.chain.size() + 1 == bridge.chain.size() &&
                          std::equal(above.chain.begin(), above.chain.end(), bridge.chain.begin(),
                                     [](const tAddress& a, const tAddress& b) { return a.Key() == b.Key(); });
        if (!same)
            return Fail("the nesting contradicts itself: bus/pci/devices/" + AddressText(bridge.address) +
                        " links to " + ChainText(bridge) + ", but the link of " + AddressText(above.address) + " to " +
                        ChainText(above));
        return true;
    }

    // ", in the link of X" for a level above the bridge itself.
    static std::string LevelOf(const tFoundBridge& bridge, std::size_t index)
    {
        return index + 1 < bridge.chain.size() ? ", in the link of " + AddressText(bridge.address) : std::string();
    }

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
            if (!bridge.HasSecondaryBus())
                continue;
            const uint32_t secondary = bridge.address.domain << 8 | bridge.secondary;
            const auto claimed = behindBus.emplace(secondary, i);
            if (!claimed.second)
                return Fail(
                    "bus numbers contradict the nesting: " + AddressText(m_Bridges[claimed.first->second].address) +
                    " and " + AddressText(bridge.address) + " both have secondary bus " +
                    BusText(bridge.address.domain, bridge.secondary));
        }

        // The nesting must give the tree the bus numbers give: every level
        // of a bridge's nesting lies behind the level above it, and the
        // parent of each bridge is the bridge whose secondary bus is its bus.
        for (const tFoundBridge& bridge : m_Bridges)
        {
            if (!CheckChain(bridge, byAddress))
                return false;
            const uint32_t bus = bridge.address.domain << 8 | bridge.address.bus;
            const auto byBus = behindBus.find(bus);
            const tFoundBridge* busParent = byBus == behindBus.end() ? nullptr : &m_Bridges[byBus->second];
            const tFoundBridge* nestParent = nullptr;
            if (bridge.chain.size() >= 2)
            {
                const auto above = byAddress.find(bridge.chain[bridge.chain.size() - 2].Key());
                if (above != byAddress.end())
                    nestParent = &m_Bridges[above->second];
            }
            // A bridge below its bus's bridge passed the chain check.
            if (busParent && busParent != nestParent)
                return Fail("bus numbers contradict the nesting: " + AddressText(bridge.address) + " is on bus " +
                            BusText(bridge.address.domain, bridge.address.bus) + ", the secondary bus of " +
                            AddressText(busParent->address) + ", but does not lie below it");
        }

        const std::map<uint64_t, uint8_t> kinds = AssignKinds();
        std::unordered_set<uint32_t> references;
        references.reserve(m_Bridges.size());
        out.clear();
        out.reserve(m_Bridges.size());
        std::vector<uint8_t> levels;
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
            bridge.hasSecondaryBus = found.HasSecondaryBus();
            bridge.secondaryBus = found.address.domain << 8 | found.secondary;
            levels.clear();
            for (const tAddress& level : found.chain)
                levels.push_back(static_cast<uint8_t>(level.device << 3 | level.function));
            const uint8_t kind = kinds.at(RootKey(found.root));
            bridge.slotPath = qmtree::FormatSlotPath(kind, levels.data(), levels.size());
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
    const tResolution m_Resolution;
    std::unique_ptr<cResolver> m_Resolver;
    int m_Devices = -1;
    std::vector<tDevice> m_Listed;
    std::vector<tFoundBridge> m_Bridges;
    // The bus behind listed devices that are no bridges of the tree, once
    // read: -1 for none.
    std::unordered_map<uint64_t, int64_t> m_BehindDevice;
    std::string m_Error;
};
} // namespace

bool ReadSysfsTree(const std::string& root, qmtree::cBridgeTree& tree, std::string& error, tResolution resolution)
{
    for (int attempt = 1;; ++attempt)
    {
        cReader reader(root, resolution);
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
