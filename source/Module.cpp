#include "source/Module.h"

#include <atomic>
#include <cstdint>
#include <new>

#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/errorcodes.h"
#include "platform/fastmutex.h"
#include "platform/memoryallocation.h"
#include "platform/win32.h"
#include "source/Trace.h"
#include "source/qm/cPxieChassis.h"

namespace module_detail
{
std::atomic<cPxieChassis*> g_ChassisManager{nullptr};
std::atomic<uint32_t> g_CallsEntered{0};
std::atomic<uint32_t> g_CallsDone{0};
} // namespace module_detail

using module_detail::g_CallsDone;
using module_detail::g_CallsEntered;
using module_detail::g_ChassisManager;

namespace
{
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
    return g_ChassisManager.load();
}

void InitializeModule(tStatus& status)
{
    if (g_ChassisManager.load() || IsError(status))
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
    g_ChassisManager.store(manager);
}

void ShutdownModule()
{
    cPxieChassis* manager = g_ChassisManager.exchange(nullptr);
    if (!manager)
        return;
    // At process exit on Linux the other threads still run: the call holding
    // the manager's lock and those waiting for it finish before anything is
    // freed. New calls no longer get the manager, so the wait ends. The
    // counts wrap alike, so only their difference matters.
    while (g_CallsEntered.load() != g_CallsDone.load())
        Sleep(1);
    {
        // The last call counted itself out while it held the lock: once the
        // lock is had here, that call has left it.
        const tCriticalSectionGuard last(manager->Lock());
    }
    StopTrace();
    DestroyModuleObjects(manager);
}

void WithdrawModule()
{
    g_ChassisManager.store(nullptr);
}
