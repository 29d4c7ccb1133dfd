// The thread primitives of the C and C++ runtime linked into our Windows
// DLLs. The toolchain's own thread library gives every loaded copy a TLS
// index, a per-thread record and two handles, and keeps them after the copy
// is unloaded: a host loading the library again and again runs out of TLS
// indexes after about a thousand loads and the runtime aborts. The
// replacement in threadruntime.cpp keeps its locks in the library's image;
// only its thread-specific keys live outside it.
//
// Not for these DLLs: thread_local objects with a destructor. The C++ runtime
// keeps the library loaded until such an object's thread ends and then
// unloads it from the library's own code.
#pragma once

namespace vedo
{
// Gives the thread-specific keys back, running the runtime's cleanup for the
// value every thread still holds. Called when the library is unloaded, after
// the last of its own code has run.
void ReleaseThreadRuntime();
} // namespace vedo
