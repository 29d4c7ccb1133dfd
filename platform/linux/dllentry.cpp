// Delivers process attach and detach to the library's DllMain when the shared
// object is loaded and unloaded. Linked into the shared library only.
#include "platform/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace
{
// dlopen cannot be refused from here: a failed attach leaves the module
// uninitialised, and every export then reports that it is unavailable.
__attribute__((constructor)) void ProcessAttach()
{
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void ProcessDetach()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
} // namespace
