#include "source/qm/cPciBrdDiscoverySession.h"

#include "bridge_libraries/api/qmpcibrd_api.h"
#include "pci_bridge/iPciBrdWrapper_sc.h"

void cPciBrdDiscoverySession::FindBridgesBySubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId,
                                                        std::vector<uint32_t>& bridges, tPayload& payload)
{
    // Any vendor and device identifier.
    m_Session.FindBridgesByPciIds(nullptr, nullptr, &subsystemVendorId, &subsystemId, bridges, payload);
}

void cPciBrdDiscoverySession::GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload)
{
    m_Session.GetBridgeSlotPath(bridge, slotPath, payload);
}

void cPciBrdDiscoverySession::GetRootBusNumber(uint32_t bridge, uint32_t& rootBus, tPayload& payload)
{
    m_Session.GetAttributeU32(bridge, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, rootBus, payload);
}
