// Delivers process attach and detach to the library's DllMain when the shared
// object is loaded and unloaded. Linked into the shared library only.
//
// The destructor runs both at dlclose and at process exit, and cannot tell
// them apart; detach is given a null `reserved` in both cases, and the
// module's teardown is safe at exit, where other threads may still be inside
// a call: it waits for them.
#include "platform/win32.h"
#include "base/cancellation.h"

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
    // A destructor cannot unwind, so the wait for other threads' calls must
    // not act on a cancellation of the exiting thread.
    const tCancellationHeldOff heldOff;
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}
} // namespace
