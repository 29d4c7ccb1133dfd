// The PCI bridge tree both bridge libraries answer from: the bridges in
// answer order, with indexes for the searches the entry points make. The
// simulator fills one from its topology file, the Linux library from sysfs;
// everything else about the tree is this code, so the two answer alike.
//
// Bus numbers carry the PCI domain above the 8-bit bus: domain * 256 + bus,
// so the buses of domain 0 keep their plain numbers and no two buses of a
// machine share one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace qmtree
{
struct tBridge
{
    uint32_t reference = 0;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint16_t subsystemVendorId = 0;
    uint16_t subsystemId = 0;
    std::string slotPath; // the text the library hands out
    uint32_t bus = 0;     // domain * 256 + bus number
    uint32_t deviceNumber = 0;
    uint32_t function = 0;
    bool hasSecondaryBus = false;
    uint32_t secondaryBus = 0; // the bus behind the bridge, numbered like `bus`
    // Attributes besides the root bus number, which follows the secondary
    // bus unless given here.
    std::map<uint32_t, uint32_t> attributes;
};

class cBridgeTree
{
public:
    cBridgeTree() = default;
    // Takes the bridges in answer order and indexes them.
    explicit cBridgeTree(std::vector<tBridge> bridges);

    const std::vector<tBridge>& Bridges() const { return m_Bridges; }
    std::size_t Size() const { return m_Bridges.size(); }

    // The first bridge with the reference (a reference may repeat), or null.
    const tBridge* Find(uint32_t reference) const;
    tBridge* Find(uint32_t reference);
    // The first bridge whose secondary bus is `bus`, or null.
    const tBridge* BehindBus(uint32_t bus) const;
    // The bridge's parent: the first bridge whose secondary bus is its bus.
    const tBridge* ParentOf(const tBridge& bridge) const { return BehindBus(bridge.bus); }
    // References of the bridges on `bus`, in answer order.
    std::vector<uint32_t> OnBus(uint32_t bus) const;
    // The buses of the bridges without a parent, each once, in answer order.
    std::vector<uint32_t> RootBuses() const;

private:
    std::vector<tBridge> m_Bridges;
    std::unordered_map<uint32_t, std::size_t> m_ByReference; // first index
    std::unordered_map<uint32_t, std::size_t> m_BehindBus;   // first index
    std::unordered_map<uint32_t, std::vector<std::size_t>> m_OnBus;
};

// The slot path text: "MR", the kind in two upper-case hexadecimal digits,
// ":", then the elements in the same form separated by ",".
std::string FormatSlotPath(uint8_t kind, const uint8_t* elements, std::size_t count);
} // namespace qmtree
