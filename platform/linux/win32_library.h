// Linux stand-in for the Win32 library loading and system messages:
// LoadLibraryExW, GetProcAddress, FreeLibrary, FormatMessageA and LocalFree.
// A file name "X.dll" stands for "libX.so". A bare name is found through the
// dynamic loader's normal search (which never looks in the current
// directory); a name with a path separator is loaded as that file. Failures set the last error as Windows
// does (126 for a library, 127 for a name), and FormatMessageA gives the
// dynamic loader's message for them. Include it through "platform/win32.h".
#pragma once

#include <cstdarg>

#include "platform/linux/win32_base.h"

typedef void* HLOCAL;
typedef const void* LPCVOID;
typedef intptr_t (*FARPROC)();

#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) ((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary))

#define ERROR_MR_MID_NOT_FOUND 317L

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// FORMAT_MESSAGE_FROM_SYSTEM only; with FORMAT_MESSAGE_ALLOCATE_BUFFER,
// `buffer` is the address of a char* that receives a block for LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
HLOCAL LocalFree(HLOCAL memory);
