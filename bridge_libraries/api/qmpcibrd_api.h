/* The contract between the driver and the PCI bridge library "qmpcibrd.dll"
 * (libqmpcibrd.so on Linux): the entry points the driver binds by name at run
 * time, their list, and, in qmpcibrd_codes.h, the codes they answer with.
 * The driver's binding (pci_bridge/), the simulator and the Linux library
 * include it; none of them defines any of it again. Every entry point returns
 * a status code in the driver's code space: 0 success, negative error,
 * positive warning; QMPCIBRD_BUFFER_TOO_SMALL (-313002) means "buffer too
 * small: the needed count or size was written".
 *
 * Two-call queries (FindBridgesByPciIds, GetBridgeChildren, GetBusChildren,
 * GetRootBuses, GetBridgeSlotPath): the first call passes a null buffer and a
 * count or size of 0; the library answers 0 when there is nothing, or -313002
 * with the needed count (of 32-bit entries) or size (in bytes, terminating NUL
 * included) written; the second call passes a buffer of that many.
 *
 * Identifiers passed by address to FindBridgesByPciIds match any value when
 * the address is null. Bridge references are opaque 32-bit handles. */
#ifndef QMPCIBRD_API_H
#define QMPCIBRD_API_H

#include <stdint.h>

#include "bridge_libraries/api/qmpcibrd_codes.h"

#if defined(_WIN32)
#define QMPCIBRD_CALL __stdcall
#else
#define QMPCIBRD_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tQmPciBrdSession; /* -1 is never a valid session */
typedef uint32_t tQmPciBrdBridge;

/* Attribute read by discovery: the PCI root bus number behind a bridge. */
#define QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER 0x20000300u

typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_OpenSession)(uint32_t flags, tQmPciBrdSession* session);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_CloseSession)(tQmPciBrdSession session);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_FindBridgesByPciIds)(tQmPciBrdSession session, const uint16_t* vendorId,
                                                              const uint16_t* deviceId,
                                                              const uint16_t* subsystemVendorId,
                                                              const uint16_t* subsystemId, tQmPciBrdBridge* bridges,
                                                              uint32_t* count);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_FindBridgeByAddress)(tQmPciBrdSession session, uint32_t bus, uint32_t device,
                                                              uint32_t function, tQmPciBrdBridge* bridge);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_FindBridgeBySlotPath)(tQmPciBrdSession session, const char* slotPath,
                                                               tQmPciBrdBridge* bridge);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_FindParentBridgeForBus)(tQmPciBrdSession session, uint32_t bus,
                                                                 tQmPciBrdBridge* bridge);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBridgeParent)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                          tQmPciBrdBridge* parent);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBridgeChildren)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                            tQmPciBrdBridge* children, uint32_t* count);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBusChildren)(tQmPciBrdSession session, uint32_t bus,
                                                         tQmPciBrdBridge* children, uint32_t* count);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetRootBuses)(tQmPciBrdSession session, uint32_t* buses, uint32_t* count);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBridgeAddress)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                           uint32_t* bus, uint32_t* device, uint32_t* function);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBridgeSlotPath)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                            char* buffer, uint32_t* size);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetBridgeIds)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                       uint16_t* vendorId, uint16_t* deviceId,
                                                       uint16_t* subsystemVendorId, uint16_t* subsystemId);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_SetAttributeU32)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                          uint32_t attributeId, uint32_t value);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetAttributeU32)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                          uint32_t attributeId, uint32_t* value);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_OpenBridge)(tQmPciBrdSession session, tQmPciBrdBridge bridge);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_CloseBridge)(tQmPciBrdSession session, tQmPciBrdBridge bridge);
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_EepromUpdate)(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                       const uint8_t* image, uint32_t size);

/* The 18 names, in binding order: the one list of them. The build reads it
 * too, for the export tables the tests check (vedo_bridge_entry_points). */
#define QMPCIBRD_ENTRY_POINTS(X)                                                                                       \
    X(OpenSession)                                                                                                     \
    X(CloseSession)                                                                                                    \
    X(FindBridgesByPciIds)                                                                                             \
    X(FindBridgeByAddress)                                                                                             \
    X(FindBridgeBySlotPath)                                                                                            \
    X(FindParentBridgeForBus)                                                                                          \
    X(GetBridgeParent)                                                                                                 \
    X(GetBridgeChildren)                                                                                               \
    X(GetBusChildren)                                                                                                  \
    X(GetRootBuses)                                                                                                    \
    X(GetBridgeAddress)                                                                                                \
    X(GetBridgeSlotPath)                                                                                               \
    X(GetBridgeIds)                                                                                                    \
    X(SetAttributeU32)                                                                                                 \
    X(GetAttributeU32)                                                                                                 \
    X(OpenBridge)                                                                                                      \
    X(CloseBridge)                                                                                                     \
    X(EepromUpdate)

/* Optional, beside the 18: why the calling thread's latest call into the
 * library failed, for a library that can say more than its code. A library
 * without it binds as before; the driver's binding looks it up on its own and
 * asks it only right after a call that returned neither 0 nor -313002, on
 * the same thread. `code` receives the code that call returned (0 when the
 * thread's latest call did not fail, or left no reason); the text, one line
 * of UTF-8 without control characters, comes by the two-call protocol of
 * GetBridgeSlotPath: 0 with a size of 0 when there is none. Asking changes
 * nothing: the reason stays until the thread's next call. A null `code` or
 * `size` gives -313006. */
typedef int32_t(QMPCIBRD_CALL* tQmPciBrd_GetLastErrorText)(int32_t* code, char* buffer, uint32_t* size);

/* The optional names, looked up by the binding without failing a load. */
#define QMPCIBRD_OPTIONAL_ENTRY_POINTS(X) X(GetLastErrorText)

/* This project's libraries keep their reasons for GetLastErrorText and write
 * nothing to the host's standard error stream; with this variable set to 1
 * (read when the library is loaded) they also write each reason they record
 * there, one line each. */
#define QMPCIBRD_STDERR_VARIABLE "QMPCIBRD_STDERR"

#ifdef __cplusplus
}
#endif

#endif /* QMPCIBRD_API_H */
