// Reading the live PCI tree from sysfs into the bridges' tree: the Linux
// bridge library's way of filling the tree that bridge_libraries/tree/
// answers from (links resolved by SysfsResolver, names and numbers read by
// SysfsParsers).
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

#include <string>

#include "bridge_libraries/sysfs/SysfsResolver.h"
#include "bridge_libraries/tree/BridgeTree.h"

namespace qmsysfs
{
// Reads the tree below `root`. A tree that changes while it is read is read
// again, up to three times in all. On failure returns false with the reason
// in `error` (one line, every text from the tree escaped) and leaves `tree`
// as it was.
bool ReadSysfsTree(const std::string& root, qmtree::cBridgeTree& tree, std::string& error,
                   tResolution resolution = tResolution::automatic);
} // namespace qmsysfs
