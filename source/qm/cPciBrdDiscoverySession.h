// An open PCI bridge session seen through the queries of discovery: each is
// the one library call discovery has always made for it.
#pragma once

#include <cstdint>
#include <vector>

#include "source/qm/iDiscoverySession.h"

class iPciBrdWrapper_sc;

class cPciBrdDiscoverySession : public iDiscoverySession
{
public:
    // Borrows the session, which must outlive this object.
    explicit cPciBrdDiscoverySession(iPciBrdWrapper_sc& session) : m_Session(session) {}

    void FindBridgesBySubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId, std::vector<uint32_t>& bridges,
                                   tPayload& payload) override;
    void GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload) override;
    void GetRootBusNumber(uint32_t bridge, uint32_t& rootBus, tPayload& payload) override;

private:
    iPciBrdWrapper_sc& m_Session;
};
