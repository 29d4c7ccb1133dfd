#include "bridge_libraries/sysfs/SysfsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/descriptor.h"
#include "base/hexdigit.h"
#include "bridge_libraries/tree/LastError.h"
#include "bridge_libraries/tree/LinuxNumbering.h"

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

// The number of links one path may pass through, as the kernel counts.
constexpr int kMaxLinks = 40;

// Where resolving a path beneath the root failed on a link: the link (its
// path from the root as resolved so far) and its target text.
struct tFailedLink
{
    std::string link;
    std::string target;
};

// Opens paths relative to the root with every link resolved beneath it:
// openat2 with RESOLVE_BENEATH where the kernel has it, otherwise one
// component at a time, never above the root. A link that leads out of the
// root (absolute, or climbing above it) fails with EXDEV, links that loop
// with ELOOP. The last component is followed when it is a link, unless the
// flags hold O_NOFOLLOW.
class cResolver
{
public:
    cResolver(int root, tResolution resolution) : m_Root(root)
    {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
        // A kernel without the call (or a filter that refuses it) answers
        // the first try; the components are resolved here then.
        const int probe = resolution == tResolution::automatic ? Beneath(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
        m_Kernel = probe >= 0;
        if (probe >= 0)
            close(probe);
#else
        (void)resolution;
#endif
    }

    int Open(const std::string& path, int flags) const
    {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
        if (m_Kernel)
            return Beneath(path.c_str(), flags);
#endif
        return Walk(path, flags, nullptr);
    }

    // Why `path` fails with EXDEV or ELOOP: the link that leads out of the
    // root or the last one followed before the count ran out. False when the
    // path now resolves, or fails otherwise.
    bool Diagnose(const std::string& path, int flags, tFailedLink& failed) const
    {
        const int descriptor = Walk(path, flags, &failed);
        if (descriptor >= 0)
        {
            close(descriptor);
            return false;
        }
        return errno == EXDEV || errno == ELOOP;
    }

private:
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    int Beneath(const char* path, int flags) const
    {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0;; ++attempt)
        {
            const long descriptor = syscall(SYS_openat2, m_Root, path, &how, sizeof how);
            if (descriptor >= 0)
                return static_cast<int>(descriptor);
            // EAGAIN: a rename raced with "..": the kernel asks to try again.
            if ((errno != EAGAIN && errno != EINTR) || attempt == 8)
                return -1;
        }
    }
#endif

    static void Split(const char* text, std::size_t length, std::deque<std::string>& into)
    {
        std::vector<std::string> parts;
        const char* end = text + length;
        for (const char* at = text; at < end;)
        {
            const char* stop = std::find(at, end, '/');
            if (stop > at && !(stop - at == 1 && *at == '.'))
                parts.emplace_back(at, stop);
            at = stop + (stop < end ? 1 : 0);
        }
        into.insert(into.begin(), parts.begin(), parts.end());
    }

    static std::string Joined(const std::vector<std::string>& names, const std::string& last)
    {
        std::string path;
        for (const std::string& name : names)
            path += name + "/";
        return path + last;
    }

    // The directories a walk holds open below the root, closed when it ends.
    struct tHeld
    {
        std::vector<int> descriptors;
        std::vector<std::string> names; // for a diagnosis
        tHeld() = default;
        tHeld(const tHeld&) = delete;
        tHeld& operator=(const tHeld&) = delete;
        ~tHeld()
        {
            for (const int descriptor : descriptors)
                close(descriptor);
        }
    };

    // One component at a time: each is opened without following it; a
    // link's text takes its place; ".." goes back to the directory held
    // before, and never above the root.
    int Walk(const std::string& path, int flags, tFailedLink* failed) const
    {
        tHeld held;
        std::deque<std::string> pending;
        Split(path.data(), path.size(), pending);
        tFailedLink lastLink;
        int links = 0;
        const auto fail = [&](int error) {
            if (failed)
                *failed = lastLink;
            errno = error;
            return -1;
        };
        while (!pending.empty())
        {
            const std::string name = std::move(pending.front());
            pending.pop_front();
            const int at = held.descriptors.empty() ? m_Root : held.descriptors.back();
            if (name == "..")
            {
                if (held.descriptors.empty())
                    return fail(EXDEV);
                close(held.descriptors.back());
                held.descriptors.pop_back();
                held.names.pop_back();
                continue;
            }
            const bool last = pending.empty();
            tDescriptorOwner component(openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat status;
            if (!component.IsValid() || fstat(component.Get(), &status) != 0)
                return -1;
            if (S_ISLNK(status.st_mode) && !(last && (flags & O_NOFOLLOW)))
            {
                char target[PATH_MAX];
                const ssize_t length = readlinkat(component.Get(), "", target, sizeof target);
                if (length < 0)
                    return -1;
                lastLink = {Joined(held.names, name), std::string(target, static_cast<std::size_t>(length))};
                if (static_cast<std::size_t>(length) == sizeof target)
                    return fail(ENAMETOOLONG);
                if (++links > kMaxLinks)
                    return fail(ELOOP);
                if (length > 0 && target[0] == '/')
                    return fail(EXDEV);
                Split(target, static_cast<std::size_t>(length), pending);
                continue;
            }
            if (last)
                return openat(at, name.c_str(), flags | O_NOFOLLOW);
            if (!S_ISDIR(status.st_mode))
                return fail(ENOTDIR);
            held.descriptors.push_back(component.Get());
            component.Release();
            held.names.push_back(name);
        }
        return openat(held.descriptors.empty() ? m_Root : held.descriptors.back(), ".", flags);
    }

    int m_Root;
    bool m_Kernel = false;
};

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
            const int digit = HexDigitValue(*text);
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
