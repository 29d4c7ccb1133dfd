#include "source/Module.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "platform/win32.h"
#include "source/Trace.h"
#include "source/qm/cPxieChassis.h"

namespace
{
std::atomic<cPxieChassis*> g_pChassisManager{nullptr};
// Calls that got the manager and have not returned yet.
std::atomic<uint32_t> g_CallsInside{0};

void DestroyModuleObjects(cPxieChassis* manager)
{
    if (manager)
    {
        manager->~cPxieChassis();
        FreeMemory(manager);
    }
    cPxiDeviceDbManager::DestroyInstance();
    cPxiFilePaths::ForgetInstallPath();
}
} // namespace

cPxieChassis* GetChassisManager()
{
    return g_pChassisManager.load();
}

void InitializeModule(tStatus& status)
{
    if (g_pChassisManager.load() || IsError(status))
        return;
    // Each load reads the trace setting at its first call.
    ResetTrace();

    cPxieChassis* manager = nullptr;
    void* memory = AllocateMemory(sizeof(cPxieChassis));
    if (memory)
        manager = new (memory) cPxieChassis(status);
    else
        QM_RECORD(status, qmapalerr_memoryFull);
    cPxiDeviceDbManager::CreateInstance(status);
    if (IsError(status))
    {
        // Windows sends detach after a failed attach, the Linux loader does
        // not: either way nothing half-built may serve a call.
        DestroyModuleObjects(manager);
        return;
    }
    // Published last, so a call sees either nothing or both objects.
    g_pChassisManager.store(manager);
}

void ShutdownModule()
{
    cPxieChassis* manager = g_pChassisManager.exchange(nullptr);
    if (!manager)
        return;
    // At process exit on Linux the other threads still run: the call holding
    // the manager's lock and those waiting for it finish before anything is
    // freed. New calls no longer get the manager, so the wait ends.
    while (g_CallsInside.load() != 0)
        Sleep(1);
    StopTrace();
    DestroyModuleObjects(manager);
}

void WithdrawModule()
{
    g_pChassisManager.store(nullptr);
}

tModuleCall::tModuleCall() : m_Manager(nullptr)
{
    // Calls after the withdrawal are not counted, so they never delay it.
    if (!g_pChassisManager.load())
        return;
    ++g_CallsInside;
    // Read again after counting: a manager seen now is one ShutdownModule
    // waits for, since it withdraws before it looks at the count.
    m_Manager = g_pChassisManager.load();
    if (!m_Manager)
        --g_CallsInside;
}

tModuleCall::~tModuleCall()
{
    if (m_Manager)
        --g_CallsInside;
}
