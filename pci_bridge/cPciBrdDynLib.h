// The binding to the PCI bridge library: loads it, looks up its 18 entry
// points by name and forwards calls to them unchanged. A forwarder whose
// entry point is not bound returns -313008 (CloseBridge returns 0). The
// library is freed once, when the binding is destroyed.
//
// Beside the 18 the binding looks up the optional GetLastErrorText on its
// own: a library without it (a maker's) binds and answers exactly as
// before, and only a failure's detail goes without the library's reason.
#pragma once

#include <cstdint>

#include "bridge_libraries/api/qmpcibrd_api.h"
#include "driver_tools/slotpath/cSlotPath.h"
#include "platform/payload.h"
#include "platform/win32owners.h"

// The library's file name as the loader is given it.
constexpr char kPciBridgeLibraryName[] = "qmpcibrd.dll";

// Entry-point addresses, null where unbound, in binding order.
struct tQmPciBrdEntryPoints
{
#define QMPCIBRD_ENTRY_MEMBER(name) tQmPciBrd_##name name;
    QMPCIBRD_ENTRY_POINTS(QMPCIBRD_ENTRY_MEMBER)
#undef QMPCIBRD_ENTRY_MEMBER
};

class cPciBrdDynLib
{
public:
    // Loads `library` (a bare name from the places of platform/dynlib.h, the
    // driver's own directory among them; a path as it is) and binds its
    // entry points; does nothing when the payload holds an error. Records -52005 (loader details) when the
    // library or a name cannot be found, and -313008 when an entry point is
    // still unbound afterwards.
    explicit cPciBrdDynLib(tPayload& payload, const char* library = kPciBridgeLibraryName);
    // Binds entry points supplied by the host process; loads nothing.
    explicit cPciBrdDynLib(const tQmPciBrdEntryPoints& entryPoints, tQmPciBrd_GetLastErrorText lastErrorText = nullptr);
    virtual ~cPciBrdDynLib();
    cPciBrdDynLib(const cPciBrdDynLib&) = delete;
    cPciBrdDynLib& operator=(const cPciBrdDynLib&) = delete;

    virtual int32_t OpenSession(uint32_t flags, tQmPciBrdSession* session);
    virtual int32_t CloseSession(tQmPciBrdSession session);
    virtual int32_t FindBridgesByPciIds(tQmPciBrdSession session, const uint16_t* vendorId, const uint16_t* deviceId,
                                        const uint16_t* subsystemVendorId, const uint16_t* subsystemId,
                                        tQmPciBrdBridge* bridges, uint32_t* count);
    virtual int32_t FindBridgeByAddress(tQmPciBrdSession session, uint32_t bus, uint32_t device, uint32_t function,
                                        tQmPciBrdBridge* bridge);
    // Formats the path (its error, if any, is the result) and asks for it.
    virtual int32_t FindBridgeBySlotPath(tQmPciBrdSession session, const cSlotPath& slotPath, tQmPciBrdBridge* bridge);
    virtual int32_t FindParentBridgeForBus(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* bridge);
    virtual int32_t GetBridgeParent(tQmPciBrdSession session, tQmPciBrdBridge bridge, tQmPciBrdBridge* parent);
    virtual int32_t GetBridgeChildren(tQmPciBrdSession session, tQmPciBrdBridge bridge, tQmPciBrdBridge* children,
                                      uint32_t* count);
    virtual int32_t GetBusChildren(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* children, uint32_t* count);
    virtual int32_t GetRootBuses(tQmPciBrdSession session, uint32_t* buses, uint32_t* count);
    virtual int32_t GetBridgeAddress(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t* bus, uint32_t* device,
                                     uint32_t* function);
    // Runs the two-call query for the text and parses it into `slotPath`.
    // Results: the library's first-call result unless it is -313002 (after 0
    // the path is untouched), the second call's error, -52005 for a size of
    // 0 or above kMaxSlotPathBytes or a text without NUL inside the buffer,
    // -52000 when a text longer than kSmallSlotPathBytes finds no buffer, or
    // the parse result.
    virtual int32_t GetBridgeSlotPath(tQmPciBrdSession session, tQmPciBrdBridge bridge, cSlotPath& slotPath);
    virtual int32_t GetBridgeIds(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint16_t* vendorId,
                                 uint16_t* deviceId, uint16_t* subsystemVendorId, uint16_t* subsystemId);
    virtual int32_t SetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t attributeId,
                                    uint32_t value);
    virtual int32_t GetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t attributeId,
                                    uint32_t* value);
    virtual int32_t OpenBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge);
    virtual int32_t CloseBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge);
    virtual int32_t EepromUpdate(tQmPciBrdSession session, tQmPciBrdBridge bridge, const uint8_t* image, uint32_t size);

    bool IsLoaded() const { return m_Module.IsValid(); }

    // After a call of this thread into the library returned `result` (not 0,
    // not -313008): adds the library's reason for it to the payload as
    // "library_reason", when the library has GetLastErrorText and its answer
    // is a text for that same code. The answer is outside input: a size of
    // 0 or above kMaxReasonBytes, a text without NUL or a reason for another
    // code adds nothing.
    void AddLastErrorText(int32_t result, tPayload& payload);

    // The largest slot path text accepted from the library: far beyond any
    // real PCI tree (255 levels take 770 bytes).
    static constexpr uint32_t kMaxSlotPathBytes = 4096;
    // Texts up to this size (a path of 40 levels) are read into the stack.
    static constexpr uint32_t kSmallSlotPathBytes = 128;
    // The longest reason taken from the library, and the size read into the
    // stack (the libraries of this project keep theirs below 4096 bytes).
    static constexpr uint32_t kMaxReasonBytes = 65536;
    static constexpr uint32_t kSmallReasonBytes = 1024;

private:
    tModuleOwner m_Module; // freed once, when the binding is destroyed
    tQmPciBrdEntryPoints m_Entry;
    tQmPciBrd_GetLastErrorText m_LastErrorText = nullptr; // optional: null when the library lacks it
};
