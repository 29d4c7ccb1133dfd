// One session of the PCI bridge library as discovery queries it. Every query
// does nothing when the payload already holds an error and records its own
// failure in the payload, with the failing library call as the site. Bridge
// references are opaque: stored, compared and passed back only.
#pragma once

#include <cstdint>
#include <vector>

#include "driver_tools/slotpath/cSlotPath.h"
#include "platform/payload.h"

class iPciBrdWrapper_sc
{
public:
    virtual ~iPciBrdWrapper_sc();

    // Opens a session (closing an open one first); returns the library's result.
    virtual int32_t Open(uint32_t flags, tPayload& payload) = 0;
    // Closes the session if one is open; returns the library's result.
    virtual int32_t Close() = 0;
    virtual bool IsOpen() const = 0;

    // Bridges matching the identifiers (a null address matches any value), in
    // the library's order. `bridges` is replaced only when bridges were found
    // without error; it is left as it is when none match.
    virtual void FindBridgesByPciIds(const uint16_t* vendorId, const uint16_t* deviceId,
                                     const uint16_t* subsystemVendorId, const uint16_t* subsystemId,
                                     std::vector<uint32_t>& bridges, tPayload& payload) = 0;
    virtual void FindBridgeByAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t& bridge,
                                     tPayload& payload) = 0;
    virtual void FindBridgeBySlotPath(const cSlotPath& slotPath, uint32_t& bridge, tPayload& payload) = 0;
    virtual void FindParentBridgeForBus(uint32_t bus, uint32_t& bridge, tPayload& payload) = 0;
    virtual void GetBridgeParent(uint32_t bridge, uint32_t& parent, tPayload& payload) = 0;
    // The list queries follow FindBridgesByPciIds: replaced on success only.
    virtual void GetBridgeChildren(uint32_t bridge, std::vector<uint32_t>& children, tPayload& payload) = 0;
    virtual void GetBusChildren(uint32_t bus, std::vector<uint32_t>& children, tPayload& payload) = 0;
    virtual void GetRootBuses(std::vector<uint32_t>& buses, tPayload& payload) = 0;
    virtual void GetBridgeAddress(uint32_t bridge, uint32_t& bus, uint32_t& device, uint32_t& function,
                                  tPayload& payload) = 0;
    virtual void GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload) = 0;
    virtual void GetBridgeIds(uint32_t bridge, uint16_t& vendorId, uint16_t& deviceId, uint16_t& subsystemVendorId,
                              uint16_t& subsystemId, tPayload& payload) = 0;
    virtual void SetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t value, tPayload& payload) = 0;
    virtual void GetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t& value, tPayload& payload) = 0;
    virtual void OpenBridge(uint32_t bridge, tPayload& payload) = 0;
    virtual void CloseBridge(uint32_t bridge, tPayload& payload) = 0;
    virtual void EepromUpdate(uint32_t bridge, const uint8_t* image, uint32_t size, tPayload& payload) = 0;
};
