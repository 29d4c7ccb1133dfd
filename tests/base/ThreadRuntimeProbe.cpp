// A DLL linked like ours, with the runtime's thread calls of
// base/windows/threadruntime.cpp, whose one export makes the runtime use
// every one of them: a guarded static (once, recursive mutex, condition
// variable under contention), an exception (the unwinder's mutex, the
// exception globals in a thread-specific key) and a thread-local variable.
// (A thread-local object with a destructor would keep the library loaded
// until its thread ends, and unload it from its own code then.)
#include <windows.h>

#include "base/windows/threadruntime.h"

#include <stdexcept>
#include <string>

namespace __gnu_cxx
{
void __freeres();
}

namespace
{
thread_local size_t t_MessageLength = 0;

const std::string& Greeting()
{
    static const std::string greeting(64, 'g');
    return greeting;
}
} // namespace

// The length of the message of an exception thrown and caught here, plus
// the length of a guarded static's text: 64 + 64.
extern "C" __declspec(dllexport) int ThrowAndCatch()
{
    try
    {
        throw std::runtime_error(std::string(64, 'x'));
    }
    catch (const std::exception& error)
    {
        t_MessageLength = std::string(error.what()).size();
    }
    return static_cast<int>(t_MessageLength + Greeting().size());
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
    {
        __gnu_cxx::__freeres();
        vedo::ReleaseThreadRuntime();
    }
    return TRUE;
}
