// Linux stand-in for the Win32 library loading and system messages (LoadLibraryExW, GetProcAddress, FreeLibrary, FormatMessageA, LocalFree).
// Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"
