// A fake sysfs tree for tests and benchmarks of the Linux bridge library:
// the devices of a short machine description laid out below a directory as
// the kernel lays them out below /sys, with the attribute files, the
// directory nesting devices/pciDDDD:BB/DDDD:BB:DD.F/..., the links of
// bus/pci/devices, and the links a real device directory holds (driver,
// subsystem, iommu_group, firmware_node, pci_bus/*/device, physfn and
// virtfnN), several of which lead back up the tree.
//
// Description, one device a line, "#" starts a comment, numbers hexadecimal:
//
//   bridge ADDRESS VENDOR:DEVICE SUBSYSTEM_VENDOR:SUBSYSTEM SECONDARY_BUS [key=value ...]
//   device ADDRESS VENDOR:DEVICE SUBSYSTEM_VENDOR:SUBSYSTEM [key=value ...]
//
// ADDRESS is DDDD:BB:DD.F. The bridge lines are those of the fixtures in
// tests/fixtures/pci-trees/, so a fixture file is a description. Keys:
//
//   class=CCCCCC    the class code (bridges 060400, devices 020000)
//   secondary=BB    a device's secondary bus (a CardBus bridge, say)
//   parent=ADDRESS  the device directly above in the nesting, whatever the
//                   bus numbers say; parent=root puts it on its root bus
//   host=ADDRESS    its root bus directory lies inside that device's
//                   directory (the domain behind a volume-management
//                   controller); implies a root-level device
//   physfn=ADDRESS  an SR-IOV virtual function of that physical function
//   driver=NAME     the driver link (bridges: pcieport)
//
// Without parent=, a device lies below the first bridge (or device with a
// secondary bus) of the description whose secondary bus is its bus, in its
// domain; without one it is on its root bus pciDDDD:BB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fakesysfs
{
struct tOptions
{
    // The links and files the library must never use (device links, config,
    // resource, irq, firmware nodes): off for very large trees, to build
    // them quickly. Attribute files of equal text are then hard links to one
    // file: change one by removing it and writing it anew.
    bool decorations = true;
    // The size of each device's config file (with decorations): 64 bytes,
    // what a user who is not root may read, or 256 or 4096 for what root
    // reads. A bridge's subsystem pair then lies in a subsystem capability
    // (ID 0x0D) at 0x40, as the kernel and lspci find it; in 64 bytes only
    // the pointer to it is there.
    unsigned configBytes = 64;
};

class cFakeSysfs
{
public:
    // Builds the description's devices below `root`, which is created if
    // needed. Throws std::invalid_argument for a line it cannot read.
    cFakeSysfs(const std::string& root, const std::string& description, tOptions options = tOptions());

    // The directory that stands for /sys.
    const std::string& Root() const { return m_Root; }
    // A device's directory, below Root()/devices/.
    std::string DeviceDirectory(const std::string& address) const;
    // A device's attribute file.
    std::string AttributeFile(const std::string& address, const std::string& attribute) const;

    // Adds the devices of more description lines.
    void Add(const std::string& description);
    // Removes the device as hot removal does: its directory with everything
    // below it, and their links in bus/pci/devices.
    void Remove(const std::string& address);

private:
    struct tDevice
    {
        std::string address;
        uint32_t domain = 0, bus = 0, device = 0, function = 0;
        uint16_t ids[4] = {};
        uint32_t classCode = 0;
        int secondary = -1;
        std::string parent; // "" by bus numbers, "root", or an address
        std::string host;
        std::string physfn;
        std::string driver;
        std::string directory; // relative to the root, once placed
    };

    void Parse(const std::string& description, std::vector<tDevice>& devices) const;
    void Place(tDevice& device, unsigned depth);
    void Write(const tDevice& device);
    void WriteAttribute(const std::filesystem::path& path, const std::string& text);

    std::string m_Root;
    tOptions m_Options;
    std::vector<std::string> m_Order;                 // addresses in description order
    std::map<std::string, tDevice> m_Devices;         // by address
    std::map<std::string, int> m_VirtualFunctions;    // per physical function
    std::map<std::string, std::string> m_SharedFiles; // by text, without decorations
    std::map<uint64_t, std::string> m_BehindBus;      // domain and bus: the first device with it as secondary
};

// The fixture files of tests/fixtures/pci-trees/, by file name, read from
// the source tree (VEDO_SOURCE_DIR).
std::string FixtureText(const std::string& name);

// A PXI system of three chassis for the Linux bridge library and the import.
// Root port 00:1c.0 leads through a host cable card to chassis 1 (a QX-1084:
// a switch with the four root-bus bridges 1a2b:7001 to 7004). A cable card in
// the slot behind chassis 1's fourth bridge leads to chassis 2, another
// QX-1084. Root port 00:1d.0 leads to a QX-1062 (1a2b:6201 and 6202). An
// endpoint in a slot of chassis 1 carries the anchor's subsystem pair.
inline constexpr char kThreeChassisSystem[] = R"(
bridge 0000:00:1c.0 8086:a110 8086:7270 01
bridge 0000:00:1d.0 8086:a111 8086:7270 40
bridge 0000:01:00.0 10b5:8733 1a2b:0001 02
bridge 0000:02:00.0 10b5:8747 10b5:8747 03
bridge 0000:03:01.0 10b5:8747 1a2b:7001 04
bridge 0000:03:02.0 10b5:8747 1a2b:7002 08
bridge 0000:03:03.0 10b5:8747 1a2b:7003 0c
bridge 0000:03:04.0 10b5:8747 1a2b:7004 10
device 0000:08:00.0 8086:1533 1a2b:7001
bridge 0000:10:00.0 10b5:8733 1a2b:0001 11
bridge 0000:11:00.0 10b5:8747 10b5:8747 12
bridge 0000:12:01.0 10b5:8747 1a2b:7001 13
bridge 0000:12:02.0 10b5:8747 1a2b:7002 18
bridge 0000:12:03.0 10b5:8747 1a2b:7003 1c
bridge 0000:12:04.0 10b5:8747 1a2b:7004 20
bridge 0000:40:00.0 10b5:8733 10b5:8733 41
bridge 0000:41:01.0 10b5:8733 1a2b:6201 42
bridge 0000:41:02.0 10b5:8733 1a2b:6202 48
)";

// A machine of three PCI domains, for the numbering of the Linux bridge
// library and of the import: on domain 0 a bridge left unconfigured (no bus
// behind it); domain 0x10000 behind a volume-management controller of
// domain 0; on domain 1 a bridge below a CardBus bridge, with a function
// and its SR-IOV virtual function behind it.
inline constexpr char kSeveralDomainsSystem[] = R"(
bridge 0000:00:1c.0 8086:a110 1a2b:7001 01
bridge 0000:01:00.0 10b5:8747 1a2b:7002 00
device 0000:00:0e.0 8086:467f 8086:0000 class=010400
bridge 10000:e0:06.0 8086:464d 8086:0000 e1 host=0000:00:0e.0
bridge 10000:e1:00.0 10b5:8747 1a2b:7002 e2
bridge 0001:00:1c.0 8086:a110 1a2b:7001 01
device 0001:01:00.0 1217:7134 1a2b:7002 class=060700 secondary=02
bridge 0001:02:00.0 104c:8240 1a2b:7002 03
device 0001:03:00.0 8086:10fb 1a2b:7002
device 0001:03:00.1 8086:10ed 1a2b:7002 physfn=0001:03:00.0
)";
} // namespace fakesysfs
