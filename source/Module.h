// Process-wide state of the library and its attach and detach steps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/status.h"

class cPxieChassis;

// The one chassis manager, or null while the library is not initialised.
cPxieChassis* GetChassisManager();

// Creates the chassis manager and the device database unless they exist.
// When either step fails, what was built is destroyed again: the module is
// either whole or absent, whatever the loader does after a failed attach.
void InitializeModule(tStatus& status);
// Withdraws the chassis manager, so that calls from then on return -52003,
// waits until every call that got it has returned, and destroys the manager,
// the device database and the cached installation path. Does nothing when
// the library is not initialised.
void ShutdownModule();
// Withdraws the chassis manager and frees nothing. For process exit on
// Windows, where the other threads are already gone, perhaps stopped inside
// a call, and the system takes the memory back.
void WithdrawModule();

namespace module_detail
{
// The published manager; null before the attach, after a failed one and
// from the start of the detach on.
extern std::atomic<cPxieChassis*> g_ChassisManager;
// Calls counted in before they took the manager's lock (less those that
// returned without it), and calls counted out while they still held it.
// They are equal when no call that got the manager is left; counting out
// under the lock costs a plain store, not a second read-modify-write.
extern std::atomic<uint32_t> g_CallsEntered;
extern std::atomic<uint32_t> g_CallsDone;
} // namespace module_detail

// One exported call with valid arguments, from its check of the module to
// its return. Manager() is the chassis manager, or null when the library is
// not initialised or is shutting down; ShutdownModule waits for every call
// that got a manager. A call that got it takes the manager's lock and, while
// it holds it, counts itself out through cCountedOut.
class cModuleCall
{
public:
    cModuleCall() : m_Manager(nullptr)
    {
        using namespace module_detail;
        // Calls after the withdrawal are not counted, so they never delay it.
        if (!g_ChassisManager.load())
            return;
        g_CallsEntered.fetch_add(1);
        // Read again after counting: a manager seen now is one ShutdownModule
        // waits for, since it withdraws before it looks at the counts.
        m_Manager = g_ChassisManager.load();
        if (!m_Manager)
            g_CallsEntered.fetch_sub(1);
    }
    cModuleCall(const cModuleCall&) = delete;
    cModuleCall& operator=(const cModuleCall&) = delete;

    cPxieChassis* Manager() const { return m_Manager; }

    // Made right after the manager's lock was entered, gone before it is
    // left, on every path: only one thread at a time writes the count of
    // calls done, so a load and a store make the increment.
    struct cCountedOut
    {
        cCountedOut() = default;
        ~cCountedOut()
        {
            using module_detail::g_CallsDone;
            g_CallsDone.store(g_CallsDone.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        }
        cCountedOut(const cCountedOut&) = delete;
        cCountedOut& operator=(const cCountedOut&) = delete;
    };

private:
    cPxieChassis* m_Manager;
};
