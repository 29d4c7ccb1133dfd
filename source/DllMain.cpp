// The library's entry point: process attach creates the process-wide objects,
// process detach destroys them. Loads nothing and touches no file.
#include "platform/win32.h"
#include "source/Module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
    {
        DisableThreadLibraryCalls(instance);
        tStatus status;
        InitStatus(status);
        InitializeModule(status);
        return IsError(status) ? FALSE : TRUE;
    }
    case DLL_PROCESS_DETACH:
        ShutdownModule();
        return TRUE;
    default:
        return TRUE;
    }
}
