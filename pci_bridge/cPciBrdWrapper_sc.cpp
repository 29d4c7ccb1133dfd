#include "pci_bridge/cPciBrdWrapper_sc.h"

#include <new>

#include "platform/errorcodes.h"

iPciBrdWrapper_sc::~iPciBrdWrapper_sc() = default;

// The site texts (QM_ERROR_SITE) are the error constants hosts and tools
// already match on: they name each call with the argument names it had when
// they were fixed, not with those of the code around them.
namespace
{
constexpr tQmPciBrdSession kClosed = -1;

// Records a non-zero result of a call into `library` at `site`, with the
// library's reason for it when it gives one.
void Check(cPciBrdDynLib& library, int32_t result, tPayload& payload, const tErrorSite& site)
{
    if (result != 0 && SetPayloadError(payload, result, site))
        library.AddLastErrorText(result, payload);
}

// Check for a call about one bridge: the detail of an error it records names
// the bridge, which the call's text alone does not.
void CheckBridge(cPciBrdDynLib& library, int32_t result, uint32_t bridge, tPayload& payload, const tErrorSite& site)
{
    if (result == 0 || !SetPayloadError(payload, result, site))
        return;
    if (result < 0)
        AddNumberMember(payload, "bridge", bridge);
    library.AddLastErrorText(result, payload);
}

// An answer outside the two-call protocol: -52005 at the call's site, with
// what was wrong with the answer.
void RecordBadAnswer(tPayload& payload, const tErrorSite& site, const char* answer)
{
    if (SetPayloadError(payload, qmapalerr_invalidParameter, site))
        AddStringMember(payload, "answer", answer);
}

// The two-call protocol of the list queries: a first call with no buffer for
// the count, a second with a buffer of that many entries. `call(entries,
// &count)` calls the library. `list` is replaced only on success.
template <class tCall>
void QueryList(cPciBrdDynLib& library, tCall&& call, std::vector<uint32_t>& list, tPayload& payload,
               const tErrorSite& firstSite, const tErrorSite& secondSite)
{
    if (IsError(payload))
        return;
    uint32_t count = 0;
    const int32_t first = call(nullptr, &count);
    // The transient "buffer too small" is never recorded, so a warning the
    // payload carries survives the query.
    if (first != qmpcibrderr_bufferTooSmall)
    {
        Check(library, first, payload, firstSite);
        return;
    }
    if (count == 0)
        return RecordBadAnswer(payload, firstSite, "a count of 0 with buffer too small");
    if (count > cPciBrdWrapper_sc::kMaxListEntries)
        return RecordBadAnswer(payload, firstSite, "a count above 65536");

    try
    {
        std::vector<uint32_t> entries(count);
        uint32_t written = count;
        Check(library, call(&entries[0], &written), payload, secondSite);
        if (IsError(payload))
            return;
        if (written > count)
            return RecordBadAnswer(payload, secondSite, "a second count larger than the first");
        entries.resize(written);
        list.swap(entries);
    }
    QM_PAYLOAD_CATCH_MEMORY(payload)
}
} // namespace

cPciBrdWrapper_sc::cPciBrdWrapper_sc(tPayload& payload, const char* library)
    : m_Session(kClosed), m_Open(false), m_PciBrdDynLib(payload, library)
{
}

cPciBrdWrapper_sc::cPciBrdWrapper_sc(const tQmPciBrdEntryPoints& entryPoints, tQmPciBrd_GetLastErrorText lastErrorText)
    : m_Session(kClosed), m_Open(false), m_PciBrdDynLib(entryPoints, lastErrorText)
{
}

cPciBrdWrapper_sc::~cPciBrdWrapper_sc()
{
    if (m_Open)
        Close();
}

int32_t cPciBrdWrapper_sc::Open(uint32_t flags, tPayload& payload)
{
    if (IsError(payload))
        return 0;
    if (m_Open)
        Close();
    const int32_t result = m_PciBrdDynLib.OpenSession(flags, &m_Session);
    Check(m_PciBrdDynLib, result, payload, QM_ERROR_SITE("m_PciBrdDynLib.OpenSession( a_Flags, &m_Session )"));
    if (IsError(payload))
        m_Session = kClosed;
    else
        m_Open = true;
    return result;
}

int32_t cPciBrdWrapper_sc::Close()
{
    // Only a session that was opened is closed in the library.
    const int32_t result = m_Open ? m_PciBrdDynLib.CloseSession(m_Session) : 0;
    m_Open = false;
    m_Session = kClosed;
    return result;
}

void cPciBrdWrapper_sc::FindBridgesByPciIds(const uint16_t* vendorId, const uint16_t* deviceId,
                                            const uint16_t* subsystemVendorId, const uint16_t* subsystemId,
                                            std::vector<uint32_t>& bridges, tPayload& payload)
{
    QueryList(
        m_PciBrdDynLib,
        [&](tQmPciBrdBridge* entries, uint32_t* count) {
            return m_PciBrdDynLib.FindBridgesByPciIds(m_Session, vendorId, deviceId, subsystemVendorId, subsystemId,
                                                      entries, count);
        },
        bridges, payload,
        QM_ERROR_SITE("m_PciBrdDynLib.FindBridgesByPciIds( m_Session, a_pVid, a_pPid, a_pSsVid, a_pSsPid, 0, "
                      "&l_BridgeCount )"),
        QM_ERROR_SITE("m_PciBrdDynLib.FindBridgesByPciIds( m_Session, a_pVid, a_pPid, a_pSsVid, a_pSsPid, "
                      "&l_Bridges[0], &l_BridgeCount )"));
}

void cPciBrdWrapper_sc::FindBridgeByAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t& bridge,
                                            tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.FindBridgeByAddress(m_Session, bus, device, function, &bridge), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.FindBridgeByAddress( m_Session, a_Bus, a_Device, a_Function, &a_rBridgeRef )"));
}

void cPciBrdWrapper_sc::FindBridgeBySlotPath(const cSlotPath& slotPath, uint32_t& bridge, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.FindBridgeBySlotPath(m_Session, slotPath, &bridge), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.FindBridgeBySlotPath( m_Session, a_SlotPath, &a_rBridgeRef )"));
}

void cPciBrdWrapper_sc::FindParentBridgeForBus(uint32_t bus, uint32_t& bridge, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.FindParentBridgeForBus(m_Session, bus, &bridge), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.FindParentBridgeForBus( m_Session, a_Bus, &a_rBridgeRef )"));
}

void cPciBrdWrapper_sc::GetBridgeParent(uint32_t bridge, uint32_t& parent, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.GetBridgeParent(m_Session, bridge, &parent), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeParent( m_Session, a_BridgeRef, &a_rParentRef )"));
}

void cPciBrdWrapper_sc::GetBridgeChildren(uint32_t bridge, std::vector<uint32_t>& children, tPayload& payload)
{
    QueryList(
        m_PciBrdDynLib,
        [&](tQmPciBrdBridge* entries, uint32_t* count) {
            return m_PciBrdDynLib.GetBridgeChildren(m_Session, bridge, entries, count);
        },
        children, payload,
        QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeChildren( m_Session, a_BridgeRef, 0, &l_ChildCount )"),
        QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeChildren( m_Session, a_BridgeRef, &l_Children[0], &l_ChildCount )"));
}

void cPciBrdWrapper_sc::GetBusChildren(uint32_t bus, std::vector<uint32_t>& children, tPayload& payload)
{
    QueryList(
        m_PciBrdDynLib,
        [&](tQmPciBrdBridge* entries, uint32_t* count) {
            return m_PciBrdDynLib.GetBusChildren(m_Session, bus, entries, count);
        },
        children, payload, QM_ERROR_SITE("m_PciBrdDynLib.GetBusChildren( m_Session, a_Bus, 0, &l_ChildCount )"),
        QM_ERROR_SITE("m_PciBrdDynLib.GetBusChildren( m_Session, a_Bus, &l_Children[0], &l_ChildCount )"));
}

void cPciBrdWrapper_sc::GetRootBuses(std::vector<uint32_t>& buses, tPayload& payload)
{
    QueryList(
        m_PciBrdDynLib,
        [&](uint32_t* entries, uint32_t* count) { return m_PciBrdDynLib.GetRootBuses(m_Session, entries, count); },
        buses, payload, QM_ERROR_SITE("m_PciBrdDynLib.GetRootBuses( m_Session, 0, &l_BusCount )"),
        QM_ERROR_SITE("m_PciBrdDynLib.GetRootBuses( m_Session, &l_Buses[0], &l_BusCount )"));
}

void cPciBrdWrapper_sc::GetBridgeAddress(uint32_t bridge, uint32_t& bus, uint32_t& device, uint32_t& function,
                                         tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(
        m_PciBrdDynLib, m_PciBrdDynLib.GetBridgeAddress(m_Session, bridge, &bus, &device, &function), payload,
        QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeAddress( m_Session, a_BridgeRef, &a_rBus, &a_rDevice, &a_rFunction )"));
}

void cPciBrdWrapper_sc::GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload)
{
    if (IsError(payload))
        return;
    CheckBridge(m_PciBrdDynLib, m_PciBrdDynLib.GetBridgeSlotPath(m_Session, bridge, slotPath), bridge, payload,
                QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeSlotPath( m_Session, a_BridgeRef, a_rSlotPath )"));
}

void cPciBrdWrapper_sc::GetBridgeIds(uint32_t bridge, uint16_t& vendorId, uint16_t& deviceId,
                                     uint16_t& subsystemVendorId, uint16_t& subsystemId, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(
        m_PciBrdDynLib,
        m_PciBrdDynLib.GetBridgeIds(m_Session, bridge, &vendorId, &deviceId, &subsystemVendorId, &subsystemId), payload,
        QM_ERROR_SITE("m_PciBrdDynLib.GetBridgeIds( m_Session, a_BridgeRef, &a_rVid, &a_rPid, &a_rSsVid, &a_rSsPid )"));
}

void cPciBrdWrapper_sc::SetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t value, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.SetAttributeU32(m_Session, bridge, attributeId, value), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.SetAttributeU32( m_Session, a_BridgeRef, a_AttributeId, a_AttributeValue )"));
}

void cPciBrdWrapper_sc::GetAttributeU32(uint32_t bridge, uint32_t attributeId, uint32_t& value, tPayload& payload)
{
    if (IsError(payload))
        return;
    CheckBridge(
        m_PciBrdDynLib, m_PciBrdDynLib.GetAttributeU32(m_Session, bridge, attributeId, &value), bridge, payload,
        QM_ERROR_SITE("m_PciBrdDynLib.GetAttributeU32( m_Session, a_BridgeRef, a_AttributeId, &a_rAttributeBuffer )"));
}

void cPciBrdWrapper_sc::OpenBridge(uint32_t bridge, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.OpenBridge(m_Session, bridge), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.OpenBridge( m_Session, a_BridgeRef )"));
}

void cPciBrdWrapper_sc::CloseBridge(uint32_t bridge, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.CloseBridge(m_Session, bridge), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.CloseBridge( m_Session, a_BridgeRef )"));
}

void cPciBrdWrapper_sc::EepromUpdate(uint32_t bridge, const uint8_t* image, uint32_t size, tPayload& payload)
{
    if (IsError(payload))
        return;
    Check(m_PciBrdDynLib, m_PciBrdDynLib.EepromUpdate(m_Session, bridge, image, size), payload,
          QM_ERROR_SITE("m_PciBrdDynLib.EepromUpdate( m_Session, a_BridgeRef, a_pImage, a_ImageSize )"));
}
