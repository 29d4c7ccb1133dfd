// Builds that link the C++ runtime into the library (the Windows flavours,
// and the Linux private-runtime build) release its emergency exception pool
// when the library is unloaded; the runtime never frees it itself, so every
// load would leave one behind. On Windows the runtime's thread-specific keys
// go back too.
#ifdef _WIN32
#include "base/windows/threadruntime.h"
#endif

namespace __gnu_cxx
{
void __freeres();
}

namespace
{
__attribute__((destructor)) void ReleasePrivateRuntime()
{
    __gnu_cxx::__freeres();
#ifdef _WIN32
    vedo::ReleaseThreadRuntime();
#endif
}
} // namespace
