#include "pci_bridge/cPciBrdDynLib.h"

#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

cPciBrdDynLib::cPciBrdDynLib(tPayload& payload, const char* library) : m_Entry{}
{
    if (IsError(payload))
        return;
    m_Module.Reset(LoadLibraryByPath(library, payload));
    if (!m_Module.IsValid())
        return;

    bool allBound = true;
#define QMPCIBRD_BIND(name)                                                                                            \
    m_Entry.name = reinterpret_cast<tQmPciBrd_##name>(FindSymbol(m_Module.Get(), "QmPciBrd_" #name, payload));         \
    allBound = allBound && m_Entry.name != nullptr;
    QMPCIBRD_ENTRY_POINTS(QMPCIBRD_BIND)
#undef QMPCIBRD_BIND
    if (!allBound && !IsError(payload))
        QM_PAYLOAD_RECORD(payload, qmpcibrderr_notBound, "qmpcibrderr_notBound");
    // Looked up past the loader, which would record its absence: a library
    // without it is as good as before.
    m_LastErrorText = reinterpret_cast<tQmPciBrd_GetLastErrorText>(
        reinterpret_cast<tSymbol>(GetProcAddress(m_Module.Get(), "QmPciBrd_GetLastErrorText")));
}

cPciBrdDynLib::cPciBrdDynLib(const tQmPciBrdEntryPoints& entryPoints, tQmPciBrd_GetLastErrorText lastErrorText)
    : m_Entry(entryPoints), m_LastErrorText(lastErrorText)
{
}

cPciBrdDynLib::~cPciBrdDynLib() = default;

namespace
{
// The two-call protocol for a text of at most `max` bytes, NUL included;
// `call(buffer, &size)` calls the library. The result is the first call's
// unless that is -313002 (`text` stays null); -52005 for a size of 0 or
// above `max`, or a text without NUL inside the buffer; -52000 when a text
// larger than `small` finds no memory; otherwise the second call's, with
// `text` at the text in `small` or `large` when it is not negative.
template <size_t N, class tCall>
int32_t ReadText(tCall&& call, uint32_t max, char (&small)[N], tMemoryOwner<char>& large, const char*& text)
{
    uint32_t size = 0;
    int32_t result = call(nullptr, &size);
    if (result != qmpcibrderr_bufferTooSmall)
        return result;
    // The library is outside input: a size it reports is checked before
    // anything is allocated, and its text must end inside the buffer.
    if (size == 0 || size > max)
        return qmapalerr_invalidParameter;
    char* buffer = small;
    if (size > N)
    {
        large = AllocateBlock<char>(size);
        if (!large.IsValid())
            return qmapalerr_memoryFull;
        buffer = large.Get();
    }
    uint32_t written = size;
    result = call(buffer, &written);
    if (result >= 0 && std::memchr(buffer, '\0', size) == nullptr)
        result = qmapalerr_invalidParameter;
    if (result >= 0)
        text = buffer;
    return result;
}
} // namespace

void cPciBrdDynLib::AddLastErrorText(int32_t result, tPayload& payload)
{
    if (!m_LastErrorText || result == 0 || result == qmpcibrderr_notBound)
        return;
    int32_t code = 0;
    char small[kSmallReasonBytes];
    tMemoryOwner<char> large;
    const char* text = nullptr;
    const int32_t read = ReadText([&](char* buffer, uint32_t* size) { return m_LastErrorText(&code, buffer, size); },
                                  kMaxReasonBytes, small, large, text);
    if (read == 0 && text != nullptr && code == result && *text != '\0')
        AddStringMember(payload, "library_reason", text);
}

// Calls the entry point `name` with the arguments, or gives `unbound`.
#define QMPCIBRD_FORWARD(name, unbound, ...) return m_Entry.name ? m_Entry.name(__VA_ARGS__) : (unbound)

int32_t cPciBrdDynLib::OpenSession(uint32_t flags, tQmPciBrdSession* session)
{
    QMPCIBRD_FORWARD(OpenSession, qmpcibrderr_notBound, flags, session);
}

int32_t cPciBrdDynLib::CloseSession(tQmPciBrdSession session)
{
    QMPCIBRD_FORWARD(CloseSession, qmpcibrderr_notBound, session);
}

int32_t cPciBrdDynLib::FindBridgesByPciIds(tQmPciBrdSession session, const uint16_t* vendorId, const uint16_t* deviceId,
                                           const uint16_t* subsystemVendorId, const uint16_t* subsystemId,
                                           tQmPciBrdBridge* bridges, uint32_t* count)
{
    QMPCIBRD_FORWARD(FindBridgesByPciIds, qmpcibrderr_notBound, session, vendorId, deviceId, subsystemVendorId,
                     subsystemId, bridges, count);
}

int32_t cPciBrdDynLib::FindBridgeByAddress(tQmPciBrdSession session, uint32_t bus, uint32_t device, uint32_t function,
                                           tQmPciBrdBridge* bridge)
{
    QMPCIBRD_FORWARD(FindBridgeByAddress, qmpcibrderr_notBound, session, bus, device, function, bridge);
}

int32_t cPciBrdDynLib::FindBridgeBySlotPath(tQmPciBrdSession session, const cSlotPath& slotPath,
                                            tQmPciBrdBridge* bridge)
{
    if (!m_Entry.FindBridgeBySlotPath)
        return qmpcibrderr_notBound;
    tStatus status;
    InitStatus(status);
    std::string text;
    slotPath.Format(text, status);
    if (IsError(status))
        return status.code;
    return m_Entry.FindBridgeBySlotPath(session, text.c_str(), bridge);
}

int32_t cPciBrdDynLib::FindParentBridgeForBus(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* bridge)
{
    QMPCIBRD_FORWARD(FindParentBridgeForBus, qmpcibrderr_notBound, session, bus, bridge);
}

int32_t cPciBrdDynLib::GetBridgeParent(tQmPciBrdSession session, tQmPciBrdBridge bridge, tQmPciBrdBridge* parent)
{
    QMPCIBRD_FORWARD(GetBridgeParent, qmpcibrderr_notBound, session, bridge, parent);
}

int32_t cPciBrdDynLib::GetBridgeChildren(tQmPciBrdSession session, tQmPciBrdBridge bridge, tQmPciBrdBridge* children,
                                         uint32_t* count)
{
    QMPCIBRD_FORWARD(GetBridgeChildren, qmpcibrderr_notBound, session, bridge, children, count);
}

int32_t cPciBrdDynLib::GetBusChildren(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* children,
                                      uint32_t* count)
{
    QMPCIBRD_FORWARD(GetBusChildren, qmpcibrderr_notBound, session, bus, children, count);
}

int32_t cPciBrdDynLib::GetRootBuses(tQmPciBrdSession session, uint32_t* buses, uint32_t* count)
{
    QMPCIBRD_FORWARD(GetRootBuses, qmpcibrderr_notBound, session, buses, count);
}

int32_t cPciBrdDynLib::GetBridgeAddress(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t* bus,
                                        uint32_t* device, uint32_t* function)
{
    QMPCIBRD_FORWARD(GetBridgeAddress, qmpcibrderr_notBound, session, bridge, bus, device, function);
}

int32_t cPciBrdDynLib::GetBridgeSlotPath(tQmPciBrdSession session, tQmPciBrdBridge bridge, cSlotPath& slotPath)
{
    if (!m_Entry.GetBridgeSlotPath)
        return qmpcibrderr_notBound;
    // A path of a usual depth fits on the stack; only a deeper one costs an
    // allocation.
    char small[kSmallSlotPathBytes];
    tMemoryOwner<char> large;
    const char* text = nullptr;
    const int32_t result =
        ReadText([&](char* buffer, uint32_t* size) { return m_Entry.GetBridgeSlotPath(session, bridge, buffer, size); },
                 kMaxSlotPathBytes, small, large, text);
    if (text == nullptr)
        return result;
    tStatus status;
    InitStatus(status);
    slotPath.Parse(text, status);
    return status.code;
}

int32_t cPciBrdDynLib::GetBridgeIds(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint16_t* vendorId,
                                    uint16_t* deviceId, uint16_t* subsystemVendorId, uint16_t* subsystemId)
{
    QMPCIBRD_FORWARD(GetBridgeIds, qmpcibrderr_notBound, session, bridge, vendorId, deviceId, subsystemVendorId,
                     subsystemId);
}

int32_t cPciBrdDynLib::SetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t attributeId,
                                       uint32_t value)
{
    QMPCIBRD_FORWARD(SetAttributeU32, qmpcibrderr_notBound, session, bridge, attributeId, value);
}

int32_t cPciBrdDynLib::GetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t attributeId,
                                       uint32_t* value)
{
    QMPCIBRD_FORWARD(GetAttributeU32, qmpcibrderr_notBound, session, bridge, attributeId, value);
}

int32_t cPciBrdDynLib::OpenBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    QMPCIBRD_FORWARD(OpenBridge, qmpcibrderr_notBound, session, bridge);
}

int32_t cPciBrdDynLib::CloseBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    // Nothing to close without the entry point.
    QMPCIBRD_FORWARD(CloseBridge, 0, session, bridge);
}

int32_t cPciBrdDynLib::EepromUpdate(tQmPciBrdSession session, tQmPciBrdBridge bridge, const uint8_t* image,
                                    uint32_t size)
{
    QMPCIBRD_FORWARD(EepromUpdate, qmpcibrderr_notBound, session, bridge, image, size);
}
