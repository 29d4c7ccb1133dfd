// The PCI bridge library for Linux: the 18 entry points over the live PCI
// tree read from sysfs (README.md), and GetLastErrorText with the reason of
// a tree that cannot be read. Each session holds its own snapshot of
// the tree, read when it is opened, and every query of the session answers
// from it; the snapshot never changes, so queries need no lock. Changing
// calls are refused: the library only reads.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "base/cancellation.h"
#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"
#include "bridge_libraries/tree/Answers.h"
#include "bridge_libraries/tree/LastError.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "bridge_libraries/sysfs/SysfsReader.h"

#define QMSYSFS_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{
using tTree = std::shared_ptr<const qmtree::cBridgeTree>;

// The plain two-call protocol.
const qmtree::tAnswerShape kProtocol{};

class cSessions
{
public:
    tQmPciBrdSession Add(tTree tree)
    {
        const std::lock_guard<std::mutex> guard(m_Lock);
        tQmPciBrdSession handle;
        do
        {
            handle = m_Next;
            m_Next = m_Next == INT32_MAX ? 1 : m_Next + 1;
        } while (m_Open.count(handle));
        m_Open.emplace(handle, std::move(tree));
        return handle;
    }

    // The session's tree, held for the caller even if another thread closes
    // the session meanwhile; null when the session is not open.
    tTree Get(tQmPciBrdSession session)
    {
        const std::lock_guard<std::mutex> guard(m_Lock);
        const auto found = m_Open.find(session);
        return found == m_Open.end() ? nullptr : found->second;
    }

    bool Remove(tQmPciBrdSession session)
    {
        const std::lock_guard<std::mutex> guard(m_Lock);
        return m_Open.erase(session) > 0;
    }

    // Closes every session; a call still answering keeps its own tree.
    void Clear()
    {
        std::map<tQmPciBrdSession, tTree> open;
        {
            const std::lock_guard<std::mutex> guard(m_Lock);
            open.swap(m_Open);
        }
    }

private:
    std::mutex m_Lock;
    std::map<tQmPciBrdSession, tTree> m_Open;
    tQmPciBrdSession m_Next = 1; // handles are positive: -1 is never one
};

// Never destroyed: exit handlers run while other threads of the host may
// still be inside an entry point. Sessions a host left open are closed when
// the library is unloaded, which leaves an empty table holding no memory.
cSessions& Sessions()
{
    alignas(cSessions) static unsigned char storage[sizeof(cSessions)];
    static cSessions* const sessions = new (storage) cSessions;
    return *sessions;
}

__attribute__((destructor)) void CloseSessionsLeftOpen()
{
    Sessions().Clear();
}

// Whether each reason goes to the host's standard error stream too: only
// when asked, since a host's stream is its own (a service's may be a log, a
// GUI's nowhere). Read when the library is loaded.
bool g_ReasonsToStandardError = false;

__attribute__((constructor)) void ReadSettings()
{
    const char* setting = std::getenv(QMPCIBRD_STDERR_VARIABLE);
    g_ReasonsToStandardError = setting && std::strcmp(setting, "1") == 0;
}

// The call fails with `code`: the reason is kept for GetLastErrorText.
int32_t Fail(int32_t code, const std::string& reason)
{
    qmtree::RecordReason(code, reason);
    if (g_ReasonsToStandardError)
        std::fprintf(stderr, "qmpcibrd: %s\n", reason.c_str());
    return code;
}

// Runs an entry point's body; no exception of the library's own leaves it.
// A host's cancellation is acted on before anything is done, so the
// unwinding leaves no session behind; CloseSession is no cancellation point,
// since hosts close sessions from destructors. While a session reads sysfs
// the cancellation is held off (base/cancellation.h): a read is short, and
// an unwinding through the library's C interface, or a close() acting on it
// in a destructor, would end the process. The queries answer from the
// session's snapshot and reach no cancellation point, so they hold nothing
// off and cost no call for it.
enum class tEntry
{
    kQuery,      // answers from memory: a cancellation point on entry only
    kReadsFiles, // reads sysfs: cancellation held off while it runs
    kCloses,     // no cancellation point at all
};

template <class tBody>
int32_t Guarded(tBody&& body, tEntry entry = tEntry::kQuery)
{
    if (entry != tEntry::kCloses)
        pthread_testcancel();
    qmtree::ForgetReason();
    try
    {
        if (entry == tEntry::kReadsFiles)
        {
            const tCancellationHeldOff heldOff;
            return body();
        }
        return body();
    }
    catch (...)
    {
        // Only allocations throw here.
        return QMPCIBRD_NO_MEMORY;
    }
}

// Runs `body(tree)` over the session's tree.
template <class tBody>
int32_t WithTree(tQmPciBrdSession session, tBody&& body)
{
    return Guarded([&]() -> int32_t {
        const tTree tree = Sessions().Get(session);
        if (!tree)
            return QMPCIBRD_INVALID_SESSION;
        return body(*tree);
    });
}

std::string SysfsRoot()
{
    const char* root = std::getenv(QMPCIBRD_SYSFS_ROOT_VARIABLE);
    return root && *root ? root : "/sys";
}
} // namespace

QMSYSFS_EXPORT int32_t QmPciBrd_OpenSession(uint32_t, tQmPciBrdSession* session)
{
    return Guarded(
        [&]() -> int32_t {
            if (!session)
                return QMPCIBRD_INVALID_PARAMETER;
            auto tree = std::make_shared<qmtree::cBridgeTree>();
            std::string error;
            const std::string root = SysfsRoot();
            // The code alone cannot say what is wrong with the tree.
            if (!qmsysfs::ReadSysfsTree(root, *tree, error))
                return Fail(QMPCIBRD_TREE_INVALID,
                            "cannot read the PCI tree below " + qmtree::ShownText(root) + ": " + error);
            *session = Sessions().Add(std::move(tree));
            return 0;
        },
        tEntry::kReadsFiles);
}

QMSYSFS_EXPORT int32_t QmPciBrd_CloseSession(tQmPciBrdSession session)
{
    return Guarded([&]() -> int32_t { return Sessions().Remove(session) ? 0 : QMPCIBRD_INVALID_SESSION; },
                   tEntry::kCloses);
}

QMSYSFS_EXPORT int32_t QmPciBrd_FindBridgesByPciIds(tQmPciBrdSession session, const uint16_t* vendorId,
                                                    const uint16_t* deviceId, const uint16_t* subsystemVendorId,
                                                    const uint16_t* subsystemId, tQmPciBrdBridge* bridges,
                                                    uint32_t* count)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::FindBridgesByPciIds(tree, vendorId, deviceId, subsystemVendorId, subsystemId, bridges, count,
                                           kProtocol, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_FindBridgeByAddress(tQmPciBrdSession session, uint32_t bus, uint32_t device,
                                                    uint32_t function, tQmPciBrdBridge* bridge)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::FindBridgeByAddress(tree, bus, device, function, bridge, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_FindBridgeBySlotPath(tQmPciBrdSession session, const char* slotPath,
                                                     tQmPciBrdBridge* bridge)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::FindBridgeBySlotPath(tree, slotPath, bridge, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_FindParentBridgeForBus(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* bridge)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::FindParentBridgeForBus(tree, bus, bridge, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBridgeParent(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                tQmPciBrdBridge* parent)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBridgeParent(tree, bridge, parent, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBridgeChildren(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                  tQmPciBrdBridge* children, uint32_t* count)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBridgeChildren(tree, bridge, children, count, kProtocol, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBusChildren(tQmPciBrdSession session, uint32_t bus, tQmPciBrdBridge* children,
                                               uint32_t* count)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBusChildren(tree, bus, children, count, kProtocol, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetRootBuses(tQmPciBrdSession session, uint32_t* buses, uint32_t* count)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetRootBuses(tree, buses, count, kProtocol, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBridgeAddress(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t* bus,
                                                 uint32_t* device, uint32_t* function)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBridgeAddress(tree, bridge, bus, device, function, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBridgeSlotPath(tQmPciBrdSession session, tQmPciBrdBridge bridge, char* buffer,
                                                  uint32_t* size)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBridgeSlotPath(tree, bridge, buffer, size, kProtocol, nullptr);
    });
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetBridgeIds(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint16_t* vendorId,
                                             uint16_t* deviceId, uint16_t* subsystemVendorId, uint16_t* subsystemId)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetBridgeIds(tree, bridge, vendorId, deviceId, subsystemVendorId, subsystemId, nullptr);
    });
}

// Refused whatever the arguments: nothing is checked, nothing changes.
QMSYSFS_EXPORT int32_t QmPciBrd_SetAttributeU32(tQmPciBrdSession, tQmPciBrdBridge, uint32_t, uint32_t)
{
    qmtree::ForgetReason();
    return QMPCIBRD_READ_ONLY;
}

QMSYSFS_EXPORT int32_t QmPciBrd_GetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge, uint32_t attributeId,
                                                uint32_t* value)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) {
        return qmtree::GetAttributeU32(tree, bridge, attributeId, value, nullptr);
    });
}

// Opening and closing a bridge changes nothing here: they check the session
// and the bridge only.
QMSYSFS_EXPORT int32_t QmPciBrd_OpenBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) { return qmtree::CheckBridge(tree, bridge); });
}

QMSYSFS_EXPORT int32_t QmPciBrd_CloseBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    return WithTree(session, [&](const qmtree::cBridgeTree& tree) { return qmtree::CheckBridge(tree, bridge); });
}

// Refused whatever the arguments: no image is ever written.
QMSYSFS_EXPORT int32_t QmPciBrd_EepromUpdate(tQmPciBrdSession, tQmPciBrdBridge, const uint8_t*, uint32_t)
{
    qmtree::ForgetReason();
    return QMPCIBRD_READ_ONLY;
}

// Asks nothing of the tree: the reason the thread's latest call left.
QMSYSFS_EXPORT int32_t QmPciBrd_GetLastErrorText(int32_t* code, char* buffer, uint32_t* size)
{
    return qmtree::AnswerLastErrorText(code, buffer, size);
}
