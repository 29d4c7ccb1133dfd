// The session wrapper over the binding: closed (handle -1) until Open
// succeeds, closed again by Close or destruction. The binding, and with it
// the library, lives exactly as long as the wrapper.
//
// The library's answers are outside input: a count or size of 0 after
// "buffer too small", one above the caps below, or a second answer larger
// than the buffer is refused with -52005 and an "answer" detail, before
// anything is allocated or read out of bounds. A smaller second count
// shortens the list to what was written.
//
// A failure the library returns is recorded with the call's text as site
// and, when the library gives one, its reason as "library_reason".
#pragma once

#include "pci_bridge/cPciBrdDynLib.h"
#include "pci_bridge/iPciBrdWrapper_sc.h"

class cPciBrdWrapper_sc : public iPciBrdWrapper_sc
{
public:
    // Loads and binds the PCI bridge library (the binding records failures).
    explicit cPciBrdWrapper_sc(tPayload& payload, const char* library = kPciBridgeLibraryName);
    // Over entry points supplied by the host process.
    explicit cPciBrdWrapper_sc(const tQmPciBrdEntryPoints& entryPoints,
                               tQmPciBrd_GetLastErrorText lastErrorText = nullptr);
    ~cPciBrdWrapper_sc() override;
    cPciBrdWrapper_sc(const cPciBrdWrapper_sc&) = delete;
    cPciBrdWrapper_sc& operator=(const cPciBrdWrapper_sc&) = delete;

    int32_t Open(uint32_t flags, tPayload& payload) override;
    int32_t Close() override;
    bool IsOpen() const override { return m_Open; }

    void FindBridgesByPciIds(const uint16_t* vendorId, const uint16_t* deviceId, const uint16_t* subsystemVendorId,
                             const uint16_t* subsystemId, std::vector<uint32_t>& bridges, tPayload& payload) override;
    void FindBridgeByAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t& bridge,
                             tPayload& payload) override;
    void FindBridgeBySlotPath(const cSlotPath& slotPath, uint32_t& bridge, tPayload& payload) override;
    void FindParentBridgeForBus(uint32_t bus, uint32_t& bridge, tPayload& payload) override;
    void GetBridgeParent(uint32_t bridge, uint32_t& parent, tPayload& payload) override;
    void GetBridgeChildren(uint32_t bridge, std::vector<uint32_t>& children, tPayload& payload) override;
    void GetBusChildren(uint32_t bus, std::vector<uint32_t>& children, tPayload& payload) override;
    void GetRootBuses(std::vector<uint32_t>& buses, tPayload& payload) override;
    void GetBridgeAddress(uint32_t bridge, uint32_t& bus, uint32_t& device, uint32_t& function,
                          tPayload& payload) override;
    void GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload) override;
    void GetBridgeIds(uint32_t bridge, uint16_t& vendorId, uint16_t& deviceId, uint16_t& subsystemVendorId,
                      uint16_t& subsystemId, tPayload& payload) override;
    void SetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t value, tPayload& payload) override;
    void GetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t& value, tPayload& payload) override;
    void OpenBridge(uint32_t bridge, tPayload& payload) override;
    void CloseBridge(uint32_t bridge, tPayload& payload) override;
    void EepromUpdate(uint32_t bridge, const uint8_t* image, uint32_t size, tPayload& payload) override;

    // The most entries a list answer may have: every function of a PCI
    // segment (256 buses x 32 devices x 8 functions).
    static constexpr uint32_t kMaxListEntries = 65536;

private:
    tQmPciBrdSession m_Session;
    bool m_Open;
    cPciBrdDynLib m_PciBrdDynLib;
};
