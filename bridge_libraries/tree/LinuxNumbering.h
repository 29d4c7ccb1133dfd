// How the Linux bridge library numbers what it reads of a machine: bridge
// references from PCI addresses and slot path kinds from root buses. The
// library over sysfs and the tool's import of lspci output both number so,
// and an import of a machine answers as the library does on it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace qmtree
{
// Domain, bus, device and function packed as 16, 8, 5 and 3 bits. Domains
// above 0xFFFF (Linux numbers those behind a volume-management controller
// from 0x10000) count down from 0xFFFF: 0x10000 packs as 0xFFFF.
uint32_t LinuxBridgeReference(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function);

// The key of a root bus: domain * 256 + bus.
inline uint64_t RootBusKey(uint32_t domain, uint32_t bus)
{
    return uint64_t{domain} << 8 | bus;
}

// The slot path kind of each root bus (keys as RootBusKey, any order, repeats
// allowed): its bus number, unless a root bus of a lower domain has that
// number already; then the lowest number no root bus has, so slot paths of
// two domains never coincide. When all 256 are taken, the root bus keeps its
// number.
std::map<uint64_t, uint8_t> AssignSlotPathKinds(const std::vector<uint64_t>& roots);
} // namespace qmtree
