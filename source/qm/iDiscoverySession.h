// The queries chassis discovery makes of an open PCI bridge session, and no
// others. Each does nothing when the payload already holds an error and
// records its own failure in the payload. Bridge references are opaque:
// stored, compared and passed back only.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_tools/slotpath/cSlotPath.h"
#include "platform/payload.h"

class iDiscoverySession
{
public:
    virtual ~iDiscoverySession() = default;

    // Every bridge with these subsystem identifiers, whatever its vendor and
    // device identifiers, in the library's order. `bridges` is replaced only
    // when bridges were found without error; it is left as it is when none
    // match.
    virtual void FindBridgesBySubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId,
                                           std::vector<uint32_t>& bridges, tPayload& payload) = 0;
    // The bridge's position in the PCI tree.
    virtual void GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload) = 0;
    // The number of the PCI root bus behind the bridge (its root bus
    // attribute). A warning keeps `rootBus` as the library left it.
    virtual void GetRootBusNumber(uint32_t bridge, uint32_t& rootBus, tPayload& payload) = 0;
};
