#include "source/Module.h"

#include <new>

#include "hardware_database/cPxiDeviceDbManager.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "source/qm/cPxieChassis.h"

namespace
{
cPxieChassis* g_pChassisManager = nullptr;
}

cPxieChassis* GetChassisManager()
{
    return g_pChassisManager;
}

void InitializeModule(tStatus& status)
{
    if (g_pChassisManager)
        return;

    cPxieChassis* manager = nullptr;
    if (!IsError(status))
    {
        void* memory = AllocateMemory(sizeof(cPxieChassis));
        if (memory)
            manager = new (memory) cPxieChassis(status);
        else
            QM_RECORD(status, qmapalerr_memoryFull);
    }
    g_pChassisManager = manager;
    cPxiDeviceDbManager::CreateInstance(status);
}

void ShutdownModule()
{
    if (!g_pChassisManager)
        return;
    g_pChassisManager->~cPxieChassis();
    FreeMemory(g_pChassisManager);
    cPxiDeviceDbManager::DestroyInstance();
    g_pChassisManager = nullptr;
}
