// The trace for host applications: when VEDOVODIV_TRACE (on Windows also the
// registry value of platform/traceoutput.h) is set to [LEVEL:]DESTINATION,
// each exported call appends one line to DESTINATION, a file path, "stderr"
// or, on Windows, "debugger": time, process, thread, the call with its
// arguments, its result, and for a failure the recording site, the error
// detail and what the driver knows of the cause. Level 2 adds the decisions
// of each discovery, one line each, after its call's line.
//
// The setting is read once per load of the library, by the first exported
// call after the module was initialised; from then on a call costs one test
// of the cached level when tracing is off (source/ExportFrame.h). A file is opened, written and
// closed for each call (so it is complete whenever read, and never held
// open). A trace that cannot be written changes nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/status.h"
#include "source/qm/ChassisDiscovery.h"

// This load's trace level: unread until the first call.
enum : uint8_t
{
    kTraceUnread = 0,
    kTraceOff = 1,
    kTraceCalls = 2,     // level 1: one line per call
    kTraceDecisions = 3, // level 2: and each discovery's decisions
};
extern std::atomic<uint8_t> g_TraceLevel;

// Reads the setting when it is still unread; returns whether tracing is on.
// Never called while tracing is off.
bool ReadTraceLevel();

// One test of the cached level while tracing is off; the first call of a
// load reads the setting.
inline bool IsTraceOn()
{
    return g_TraceLevel.load(std::memory_order_acquire) != kTraceOff && ReadTraceLevel();
}

// Module initialisation: the setting is read again by the next call.
void ResetTrace();
// Module shutdown: nothing is traced until the next initialisation.
void StopTrace();

class cTraceRecord;

// The trace of one exported call, made only while tracing is on; it does
// nothing when memory for its record ran out.
class cTraceCall
{
public:
    cTraceCall() = default;
    ~cTraceCall()
    {
        if (m_Record)
            Discard();
    }
    cTraceCall(const cTraceCall&) = delete;
    cTraceCall& operator=(const cTraceCall&) = delete;

    // Starts the record (the caller found tracing on); `arguments(*this)`
    // then adds the arguments.
    template <class tArguments>
    void Begin(const char* name, tArguments&& arguments)
    {
        if (Start(name))
            arguments(*this);
    }

    // Arguments, in order: a text (null shows as null), a number, an out
    // pointer (shown as null or out).
    void Text(const char* name, const char* value);
    void Number(const char* name, uint32_t value);
    void OutPointer(const char* name, const void* pointer);

    // The value an out argument received.
    void Result(const char* name, int32_t value)
    {
        if (m_Record)
            AddResult(name, value, true);
    }
    void Result(const char* name, uint32_t value)
    {
        if (m_Record)
            AddResult(name, value, false);
    }

    // After the body of the call failed: `explain(manager)` adds reasons.
    template <class tExplain, class tManager>
    void Explain(tExplain&& explain, tManager& manager, const tStatus& status)
    {
        if (m_Record && IsError(status))
            explain(manager);
    }

    // Writes the call's lines with the status' outcome and, for a failure
    // the export itself recorded, `reason`.
    void Finish(const tStatus& status, const char* reason = nullptr)
    {
        if (m_Record)
            Write(status, reason);
    }

    // Makes this call the one the hooks below add to while it holds the
    // chassis manager's lock.
    class cCurrent
    {
    public:
        // `status` is the call's: an error detail merged into it is the
        // call's detail.
        cCurrent(cTraceCall& call, const tStatus& status);
        ~cCurrent();
        cCurrent(const cCurrent&) = delete;
        cCurrent& operator=(const cCurrent&) = delete;

    private:
        cTraceRecord* m_Record;
    };
    // The call current until the result goes out of scope.
    cCurrent MakeCurrent(const tStatus& status) { return cCurrent(*this, status); }

private:
    bool Start(const char* name);
    void AddResult(const char* name, uint32_t value, bool isSigned);
    void Write(const tStatus& status, const char* reason);
    void Discard();

    cTraceRecord* m_Record = nullptr;
};

// The call in progress under the manager's lock, or null.
extern std::atomic<cTraceRecord*> g_CurrentTrace;

// Why a root bus lookup failed, from what the cache holds for the pair
// (`chassis`, null when nothing).
void AddTraceIndexReason(const std::vector<discovery::tRootBusList>* chassis, uint32_t rootBusIndex,
                         uint32_t chassisIndex);
inline void TraceIndexReason(const std::vector<discovery::tRootBusList>* chassis, uint32_t rootBusIndex,
                             uint32_t chassisIndex)
{
    if (g_CurrentTrace.load(std::memory_order_relaxed))
        AddTraceIndexReason(chassis, rootBusIndex, chassisIndex);
}

// One discovery of (vendor, model) with `description`, as the report and the
// status show it after ReportDiscovery: at level 2 every decision; at level 1
// after a failure the description file and the entry it failed on.
void AddTraceDiscovery(cPxieChassisDriverDescIni& description, const char* vendor, const char* model,
                       const discovery::tDiscoveryReport& report, const tStatus& status);
inline void TraceDiscovery(cPxieChassisDriverDescIni& description, const char* vendor, const char* model,
                           const discovery::tDiscoveryReport& report, const tStatus& status)
{
    if (g_CurrentTrace.load(std::memory_order_relaxed))
        AddTraceDiscovery(description, vendor, model, report, status);
}
