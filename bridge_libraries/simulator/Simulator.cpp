// The simulated PCI bridge library: the 18 entry points over the topology
// file named by QMPCIBRD_SIM_TOPOLOGY, with the call log named by
// QMPCIBRD_SIM_LOG, and GetLastErrorText with the reason of a topology in
// error or of an injected fault. One lock serialises every call, so the library is safe
// to use from any number of threads.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/simulator/Topology.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "bridge_libraries/tree/LastError.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#ifdef _WIN32
#define QMSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define QMSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define QMSIM_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define QMSIM_PRINTF(formatIndex, firstArgument)
#endif

namespace qmsim
{
namespace
{
using qmtree::ShownText;

// A file named by an environment variable. Windows paths are read and opened
// as UTF-16, so any path the process environment can hold works.
class cNamedFile
{
public:
    explicit cNamedFile(const char* variable)
    {
#ifdef _WIN32
        wchar_t name[64];
        std::mbstowcs(name, variable, 64);
        const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
        if (length > 1)
        {
            m_Path.resize(length);
            m_Path.resize(GetEnvironmentVariableW(name, &m_Path[0], length));
        }
#else
        const char* value = std::getenv(variable);
        m_Path = value ? value : "";
#endif
    }

    bool IsNamed() const
    {
        return !m_Path.empty();
    }

    FILE* Open(const char* mode) const
    {
#ifdef _WIN32
        const std::wstring wideMode(mode, mode + std::strlen(mode));
        return _wfopen(m_Path.c_str(), wideMode.c_str());
#else
        return std::fopen(m_Path.c_str(), mode);
#endif
    }

    // The path as UTF-8, for the log.
    std::string Shown() const
    {
#ifdef _WIN32
        const int length = WideCharToMultiByte(CP_UTF8, 0, m_Path.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string text(length > 0 ? length : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, m_Path.c_str(), -1, &text[0], length, nullptr, nullptr);
        text.resize(text.size() - 1);
        return text;
#else
        return m_Path;
#endif
    }

private:
#ifdef _WIN32
    std::wstring m_Path;
#else
    std::string m_Path;
#endif
};

// The size of an open file, 0 when it has none (a pipe, a device).
unsigned long long SizeOf(FILE* stream)
{
#ifdef _WIN32
    struct _stat64 status;
    const bool known = _fstat64(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status;
    const bool known = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
#endif
    return known ? static_cast<unsigned long long>(status.st_size) : 0;
}

// Waits inside a call, as a library waiting for the hardware does. On Linux
// a thread cancelled meanwhile unwinds from here.
void Pause(uint32_t milliseconds)
{
    if (milliseconds == 0)
        return;
#ifdef _WIN32
    Sleep(milliseconds);
#else
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
#endif
}

// Everything one load of the library knows; made when the library is
// loaded, logged and dropped when it is unloaded.
class cSimulator
{
public:
    cSimulator() : m_Log(QMPCIBRD_SIM_LOG_VARIABLE)
    {
        const cNamedFile file(QMPCIBRD_SIM_TOPOLOGY_VARIABLE);
        if (file.IsNamed())
            ReadTopology(file);
        m_TopologyShown = ShownText(file.Shown());
        m_ReasonsToStandardError = cNamedFile(QMPCIBRD_STDERR_VARIABLE).Shown() == "1";
        m_NextSession = m_Topology.firstSession;
        // The reason quotes the path and the file's words: shown escaped, so
        // no path or text ends the line or steers the terminal.
        if (!m_TopologyError.empty())
        {
            m_TopologyError = ShownText(m_TopologyError);
            Log("load error %s", m_TopologyError.c_str());
        }
        else
        {
            Log("load topology=%s bridges=%u faults=%u", file.IsNamed() ? m_TopologyShown.c_str() : "none",
                static_cast<unsigned>(m_Topology.tree.Size()), static_cast<unsigned>(m_Topology.faults.size()));
        }
    }

    ~cSimulator()
    {
        Log("max_open_sessions %u", static_cast<unsigned>(m_MaxOpenSessions));
        Log("unload open_sessions=%u", static_cast<unsigned>(m_Sessions.size()));
    }

    QMSIM_PRINTF(2, 3) void Log(const char* format, ...)
    {
        if (!m_Log.IsNamed())
            return;
        char text[1024];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text, sizeof text, format, arguments);
        va_end(arguments);
        // Opened per line, so the log is complete whenever another program reads it.
        if (FILE* log = m_Log.Open("a"))
        {
            std::fprintf(log, "%s\n", text);
            std::fclose(log);
        }
    }

    // The call fails (or warns) with `code`: the reason is kept for
    // GetLastErrorText, and written to the standard error stream only when
    // asked, since a host's stream is its own.
    void Reason(int32_t code, const std::string& reason) const
    {
        qmtree::RecordReason(code, reason);
        if (m_ReasonsToStandardError)
            std::fprintf(stderr, "qmpcibrd simulator: %s\n", reason.c_str());
    }

    std::mutex m_Lock;
    tTopology m_Topology;
    std::string m_TopologyError; // shown escaped
    std::string m_TopologyShown; // the file's path, shown escaped
    bool m_ReasonsToStandardError = false;
    uint32_t m_Calls[kEntryCount] = {};
    std::set<tQmPciBrdSession> m_Sessions;
    tQmPciBrdSession m_NextSession = 1;
    std::size_t m_MaxOpenSessions = 0;

private:
    // Nothing escapes the library's constructor: a file that cannot be
    // read, or more than memory holds, is an error of this load. A file
    // longer than a topology may be (a device that never ends, /dev/zero) is
    // refused before it takes the process's memory; a pipe is read as it
    // comes, so a test can hold a load inside the reading.
    void ReadTopology(const cNamedFile& file)
    {
        FILE* stream = file.Open("rb");
        if (!stream)
        {
            m_TopologyError = "cannot open topology file " + file.Shown();
            return;
        }
        try
        {
            std::string text;
            char block[4096];
            bool longer = SizeOf(stream) > kMaxTopologyBytes;
            for (std::size_t read; !longer && (read = std::fread(block, 1, sizeof block, stream)) > 0;)
            {
                longer = text.size() + read > kMaxTopologyBytes;
                text.append(block, longer ? 0 : read);
            }
            const bool failed = std::ferror(stream) != 0;
            std::fclose(stream);
            stream = nullptr;
            std::string error;
            if (longer)
                m_TopologyError = "topology file " + file.Shown() + " is larger than " +
                                  std::to_string(kMaxTopologyBytes >> 20) + " MiB";
            else if (failed)
                m_TopologyError = "cannot read topology file " + file.Shown();
            else if (!ParseTopology(text, m_Topology, error))
                m_TopologyError = file.Shown() + ": " + error;
        }
        catch (const std::bad_alloc&)
        {
            if (stream)
                std::fclose(stream);
            m_TopologyError = "topology file " + file.Shown() + " does not fit in memory";
        }
        if (!m_TopologyError.empty())
            m_Topology = tTopology();
    }

    cNamedFile m_Log;
};

#ifdef _WIN32
cSimulator g_Simulator;
#else
// Made by the shared object's constructor and dropped by its destructor
// rather than as a static object. At process exit the destructors of static
// objects run among the exit handlers, while a host thread may still be in
// the middle of a call; the loader runs this destructor later, after that of
// the driver, which was loaded first and waits for the calls in progress.
alignas(cSimulator) unsigned char g_SimulatorStorage[sizeof(cSimulator)];
cSimulator& g_Simulator = *reinterpret_cast<cSimulator*>(g_SimulatorStorage);

__attribute__((constructor)) void MakeSimulator()
{
    new (g_SimulatorStorage) cSimulator();
}

__attribute__((destructor)) void DropSimulator()
{
    g_Simulator.~cSimulator();
}
#endif

// One entry-point call: holds the lock, counts the call, applies the injected
// fault and writes the log line with its arguments, result and outputs.
class cCall
{
public:
    cCall(tEntry entry, bool passesBuffer, std::string arguments)
        : m_Guard(g_Simulator.m_Lock), m_Entry(entry), m_Arguments(std::move(arguments))
    {
        qmtree::ForgetReason();
        const uint32_t number = ++g_Simulator.m_Calls[static_cast<unsigned>(entry)];
        for (const tFault& fault : g_Simulator.m_Topology.faults)
        {
            const bool applies = fault.when == tWhen::always ||
                                 (fault.when == tWhen::nthCall && fault.call == number) ||
                                 (fault.when == tWhen::withBuffer && passesBuffer);
            if (fault.entry == entry && applies)
            {
                m_Injected = fault.code;
                m_InjectedLine = fault.line;
                break;
            }
        }
        Pause(g_Simulator.m_Topology.delayMilliseconds[static_cast<unsigned>(entry)]);
    }

    ~cCall()
    {
        g_Simulator.Log("%s %s -> %d%s%s", EntryName(m_Entry), m_Arguments.c_str(), m_Result,
                        m_Outputs.empty() ? "" : " ", m_Outputs.c_str());
    }

    cCall(const cCall&) = delete;
    cCall& operator=(const cCall&) = delete;

    // False, with the result set, when an injected error ends the call.
    bool Begin()
    {
        if (m_Injected < 0)
        {
            m_Result = m_Injected;
            ReasonOfInjection();
            return false;
        }
        return true;
    }

    // Begin, then the session must be open.
    bool Begin(tQmPciBrdSession session)
    {
        if (!Begin())
            return false;
        if (!g_Simulator.m_Sessions.count(session))
        {
            Finish(QMPCIBRD_SIM_INVALID_SESSION);
            return false;
        }
        return true;
    }

    // An injected warning replaces a success, after the work was done.
    int32_t Finish(int32_t result, std::string outputs = std::string())
    {
        const bool warned = result == 0 && m_Injected > 0;
        m_Result = warned ? m_Injected : result;
        if (warned)
            ReasonOfInjection();
        m_Outputs = std::move(outputs);
        return m_Result;
    }

    int32_t Result() const { return m_Result; }

    // Begin with the session, then `answer(outputs)` over the tree: its
    // result finishes the call and its outputs go to the log line.
    template <class tAnswer>
    int32_t Answer(tQmPciBrdSession session, tAnswer&& answer)
    {
        if (!Begin(session))
            return m_Result;
        std::string outputs;
        const int32_t result = answer(&outputs);
        return Finish(result, std::move(outputs));
    }

    const tAnswerShape& Shape() const { return g_Simulator.m_Topology.shapes[static_cast<unsigned>(m_Entry)]; }

private:
    // A simulated failure says so, and which line of which file made it, so
    // nobody takes it for the machine's.
    void ReasonOfInjection() const
    {
        g_Simulator.Reason(m_Injected, Format("the topology file %s injects %d at line %u (%s %s)",
                                              g_Simulator.m_TopologyShown.c_str(), m_Injected, m_InjectedLine,
                                              EntryName(m_Entry), ShownText(m_Arguments).c_str()));
    }

    std::lock_guard<std::mutex> m_Guard;
    tEntry m_Entry;
    std::string m_Arguments;
    std::string m_Outputs;
    int32_t m_Injected = 0;
    unsigned m_InjectedLine = 0;
    int32_t m_Result = 0;
};

qmtree::cBridgeTree& Tree()
{
    return g_Simulator.m_Topology.tree;
}

std::string ShowBuffer(const void* buffer, const uint32_t* count)
{
    if (!count)
        return "null";
    return buffer ? Format("[%u]", *count) : Format("null/%u", *count);
}

std::string ShowId(const uint16_t* id)
{
    return id ? Format("%04x", *id) : "*";
}
} // namespace
} // namespace qmsim

using namespace qmsim;

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_OpenSession(uint32_t flags, tQmPciBrdSession* session)
{
    cCall call(tEntry::OpenSession, false, Format("flags=0x%x", flags));
    if (!call.Begin())
        return call.Result();
    if (!g_Simulator.m_TopologyError.empty())
    {
        g_Simulator.Reason(QMPCIBRD_SIM_TOPOLOGY_INVALID, g_Simulator.m_TopologyError);
        return call.Finish(QMPCIBRD_SIM_TOPOLOGY_INVALID);
    }
    if (!session)
        return call.Finish(QMPCIBRD_SIM_INVALID_PARAMETER);
    const tQmPciBrdSession handle = g_Simulator.m_NextSession++;
    g_Simulator.m_Sessions.insert(handle);
    g_Simulator.m_MaxOpenSessions = std::max(g_Simulator.m_MaxOpenSessions, g_Simulator.m_Sessions.size());
    *session = handle;
    return call.Finish(0, Format("session=%d open=%u", handle, static_cast<unsigned>(g_Simulator.m_Sessions.size())));
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_CloseSession(tQmPciBrdSession session)
{
    cCall call(tEntry::CloseSession, false, Format("session=%d", session));
    if (!call.Begin(session))
        return call.Result();
    g_Simulator.m_Sessions.erase(session);
    return call.Finish(0, Format("open=%u", static_cast<unsigned>(g_Simulator.m_Sessions.size())));
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_FindBridgesByPciIds(tQmPciBrdSession session, const uint16_t* vendorId,
                                                                const uint16_t* deviceId,
                                                                const uint16_t* subsystemVendorId,
                                                                const uint16_t* subsystemId, tQmPciBrdBridge* bridges,
                                                                uint32_t* count)
{
    cCall call(tEntry::FindBridgesByPciIds, bridges != nullptr,
               Format("session=%d vendor=%s device=%s subvendor=%s subsystem=%s bridges=%s", session,
                      ShowId(vendorId).c_str(), ShowId(deviceId).c_str(), ShowId(subsystemVendorId).c_str(),
                      ShowId(subsystemId).c_str(), ShowBuffer(bridges, count).c_str()));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::FindBridgesByPciIds(Tree(), vendorId, deviceId, subsystemVendorId, subsystemId, bridges, count,
                                           call.Shape(), outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_FindBridgeByAddress(tQmPciBrdSession session, uint32_t bus, uint32_t device,
                                                                uint32_t function, tQmPciBrdBridge* bridge)
{
    cCall call(tEntry::FindBridgeByAddress, false,
               Format("session=%d address=%02x:%02x.%x", session, bus, device, function));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::FindBridgeByAddress(Tree(), bus, device, function, bridge, outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_FindBridgeBySlotPath(tQmPciBrdSession session, const char* slotPath,
                                                                 tQmPciBrdBridge* bridge)
{
    cCall call(tEntry::FindBridgeBySlotPath, false,
               Format("session=%d slot=%s", session, slotPath ? slotPath : "null"));
    return call.Answer(
        session, [&](std::string* outputs) { return qmtree::FindBridgeBySlotPath(Tree(), slotPath, bridge, outputs); });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_FindParentBridgeForBus(tQmPciBrdSession session, uint32_t bus,
                                                                   tQmPciBrdBridge* bridge)
{
    cCall call(tEntry::FindParentBridgeForBus, false, Format("session=%d bus=0x%x", session, bus));
    return call.Answer(
        session, [&](std::string* outputs) { return qmtree::FindParentBridgeForBus(Tree(), bus, bridge, outputs); });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBridgeParent(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                            tQmPciBrdBridge* parent)
{
    cCall call(tEntry::GetBridgeParent, false, Format("session=%d bridge=0x%x", session, bridge));
    return call.Answer(session,
                       [&](std::string* outputs) { return qmtree::GetBridgeParent(Tree(), bridge, parent, outputs); });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBridgeChildren(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                              tQmPciBrdBridge* children, uint32_t* count)
{
    cCall call(tEntry::GetBridgeChildren, children != nullptr,
               Format("session=%d bridge=0x%x children=%s", session, bridge, ShowBuffer(children, count).c_str()));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetBridgeChildren(Tree(), bridge, children, count, call.Shape(), outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBusChildren(tQmPciBrdSession session, uint32_t bus,
                                                           tQmPciBrdBridge* children, uint32_t* count)
{
    cCall call(tEntry::GetBusChildren, children != nullptr,
               Format("session=%d bus=0x%x children=%s", session, bus, ShowBuffer(children, count).c_str()));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetBusChildren(Tree(), bus, children, count, call.Shape(), outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetRootBuses(tQmPciBrdSession session, uint32_t* buses, uint32_t* count)
{
    cCall call(tEntry::GetRootBuses, buses != nullptr,
               Format("session=%d buses=%s", session, ShowBuffer(buses, count).c_str()));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetRootBuses(Tree(), buses, count, call.Shape(), outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBridgeAddress(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                             uint32_t* bus, uint32_t* device, uint32_t* function)
{
    cCall call(tEntry::GetBridgeAddress, false, Format("session=%d bridge=0x%x", session, bridge));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetBridgeAddress(Tree(), bridge, bus, device, function, outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBridgeSlotPath(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                              char* buffer, uint32_t* size)
{
    cCall call(tEntry::GetBridgeSlotPath, buffer != nullptr,
               Format("session=%d bridge=0x%x buffer=%s", session, bridge, ShowBuffer(buffer, size).c_str()));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetBridgeSlotPath(Tree(), bridge, buffer, size, call.Shape(), outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetBridgeIds(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                         uint16_t* vendorId, uint16_t* deviceId,
                                                         uint16_t* subsystemVendorId, uint16_t* subsystemId)
{
    cCall call(tEntry::GetBridgeIds, false, Format("session=%d bridge=0x%x", session, bridge));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetBridgeIds(Tree(), bridge, vendorId, deviceId, subsystemVendorId, subsystemId, outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_SetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                            uint32_t attributeId, uint32_t value)
{
    cCall call(tEntry::SetAttributeU32, false,
               Format("session=%d bridge=0x%x attribute=0x%x value=%u", session, bridge, attributeId, value));
    if (!call.Begin(session))
        return call.Result();
    // Kept until the library is unloaded.
    return call.Finish(qmtree::SetAttributeU32(Tree(), bridge, attributeId, value));
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetAttributeU32(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                            uint32_t attributeId, uint32_t* value)
{
    cCall call(tEntry::GetAttributeU32, false,
               Format("session=%d bridge=0x%x attribute=0x%x", session, bridge, attributeId));
    return call.Answer(session, [&](std::string* outputs) {
        return qmtree::GetAttributeU32(Tree(), bridge, attributeId, value, outputs);
    });
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_OpenBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    cCall call(tEntry::OpenBridge, false, Format("session=%d bridge=0x%x", session, bridge));
    return call.Begin(session) ? call.Finish(qmtree::CheckBridge(Tree(), bridge)) : call.Result();
}

QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_CloseBridge(tQmPciBrdSession session, tQmPciBrdBridge bridge)
{
    cCall call(tEntry::CloseBridge, false, Format("session=%d bridge=0x%x", session, bridge));
    return call.Begin(session) ? call.Finish(qmtree::CheckBridge(Tree(), bridge)) : call.Result();
}

#ifndef QMPCIBRD_SIM_WITHOUT_EEPROM_UPDATE
// The image is accepted and forgotten.
QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_EepromUpdate(tQmPciBrdSession session, tQmPciBrdBridge bridge,
                                                         const uint8_t* image, uint32_t size)
{
    cCall call(tEntry::EepromUpdate, false, Format("session=%d bridge=0x%x size=%u", session, bridge, size));
    if (!call.Begin(session))
        return call.Result();
    return call.Finish(qmtree::AcceptEepromImage(Tree(), bridge, image, size));
}
#endif

#ifndef QMPCIBRD_SIM_WITHOUT_LAST_ERROR_TEXT
// Answered outside the call lock and the log: it asks about the thread's
// latest call and changes nothing.
QMSIM_EXPORT int32_t QMPCIBRD_CALL QmPciBrd_GetLastErrorText(int32_t* code, char* buffer, uint32_t* size)
{
    return qmtree::AnswerLastErrorText(code, buffer, size);
}
#endif
