// The library's entry point: process attach creates the process-wide objects,
// process detach destroys them. Loads nothing and touches no file.
#include "platform/win32.h"
#include "source/Module.h"

#if defined(_WIN32) && defined(__GLIBCXX__)
#include "base/windows/threadruntime.h"

// The Windows flavours link the C++ runtime into the DLL, and its emergency
// exception pool is never freed by the runtime itself, nor are the
// thread-specific keys given back: without this every FreeLibrary would
// leave them behind.
namespace __gnu_cxx
{
void __freeres();
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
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
        // Process exit on Windows: the other threads were stopped, perhaps
        // inside a call, so there is nothing to wait for and nothing that can
        // safely be freed. The Linux loader passes null in both cases, and
        // ShutdownModule is safe at exit there.
        if (reserved != nullptr)
        {
            WithdrawModule();
            return TRUE;
        }
        ShutdownModule();
#if defined(_WIN32) && defined(__GLIBCXX__)
        __gnu_cxx::__freeres();
        vedo::ReleaseThreadRuntime();
#endif
        return TRUE;
    default:
        return TRUE;
    }
}
