// Loading a library by path and looking up its entry points, with failures
// reported in an error detail payload together with the system's own
// description of them.
//
// Libraries load from the default safe directories only (the application's
// directory, System32 and directories the host added): never from the
// current directory or PATH, where anybody could place a file of that name.
#pragma once

#include "platform/payload.h"
#include "platform/win32.h"

// An entry point as the loader returns it; callers cast it to its real type.
using tSymbol = void (*)();

// Loads the library at the UTF-8 `path` (a bare file name is searched in the
// safe directories). Returns null and records in the payload on failure:
//   -52005  the library cannot be loaded ("qmdynlib_debug" and
//           "internal_error" details with the system's error and message)
//   -52000  out of memory while converting the path
// Does nothing and returns null when the payload holds an error.
HMODULE LoadLibraryByPath(const char* path, tPayload& payload);

// Looks up `name` in `module`; null and -52005 (with "qmdynlib_symbol") when
// it is not exported. Does nothing when the payload holds an error.
tSymbol FindSymbol(HMODULE module, const char* name, tPayload& payload);

// The loader's UTF-8 decoder: lead bytes of one to four bytes, any other byte
// standing for itself, continuation bytes taken without checks; code points
// from 0x10000 become surrogate pairs. A sequence cut short by the end of the
// text is dropped. Returns a NUL-terminated buffer to free with FreeMemory,
// or null with -52000 recorded when memory runs out.
WCHAR* DecodeLoaderPath(const char* path, tPayload& payload);
