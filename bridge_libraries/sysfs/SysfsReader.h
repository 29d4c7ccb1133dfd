// Reading the live PCI tree from sysfs into the bridges' tree: the Linux
// bridge library's way of filling the tree that bridge_libraries/tree/ answers from.
//
// What is read, below ROOT (the directory standing for /sys): the listing of
// ROOT/bus/pci/devices, the target text of each of its links (the nesting
// devices/.../pciDDDD:BB/DDDD:BB:DD.F/...), and the world-readable files
// class, vendor, device, subsystem_vendor, subsystem_device and
// secondary_bus_number of the devices. Every link on the way to a file is
// resolved beneath ROOT: one that leads out of it, or links that loop, fail
// the reading. Nothing else is opened, no link inside a device directory is
// followed and nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge_libraries/tree/BridgeTree.h"

namespace qmsysfs
{
struct tAddress
{
    uint32_t domain = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;

    // Orders addresses as PCI address order: domain, bus, device, function.
    uint64_t Key() const { return uint64_t{domain} << 16 | bus << 8 | device << 3 | function; }
};

// The largest domain number: its buses (domain * 256 + bus) fit 32 bits.
constexpr uint32_t kMaxDomain = 0xFFFFFF;

// A device's name, "DDDD:BB:DD.F" in hexadecimal as the kernel writes it
// (the domain in 4 to 6 digits).
bool ParseDeviceName(const char* text, std::size_t length, tAddress& address);
// A root bus directory's name, "pciDDDD:BB".
bool ParseRootName(const char* text, std::size_t length, tAddress& address);
// The contents of a number attribute: "0x" and 1 to 8 hexadecimal digits or
// 1 to 10 decimal digits, then at most one line end; at most `max`.
bool ParseAttribute(const char* text, std::size_t length, uint32_t max, uint32_t& value);

// The bridge reference of a bridge at `address`: domain, bus, device and
// function packed as 16, 8, 5 and 3 bits. Domains above 0xFFFF (Linux
// numbers those behind a volume-management controller from 0x10000) count
// down from 0xFFFF: 0x10000 packs as 0xFFFF, 0x10001 as 0xFFFE.
uint32_t BridgeReference(const tAddress& address);

// How links are resolved beneath the root: by the kernel (openat2 with
// RESOLVE_BENEATH) where it can, otherwise one path component at a time; or
// always one component at a time (for tests of the kernels without openat2).
enum class tResolution
{
    automatic,
    components,
};

// Reads the tree below `root`. A tree that changes while it is read is read
// again, up to three times in all. On failure returns false with the reason
// in `error` (one line, every text from the tree escaped) and leaves `tree`
// as it was.
bool ReadSysfsTree(const std::string& root, qmtree::cBridgeTree& tree, std::string& error,
                   tResolution resolution = tResolution::automatic);
} // namespace qmsysfs
