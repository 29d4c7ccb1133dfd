// The one place the system's code gets the Win32 API from. On Windows these
// are the real headers; on Linux the project's own small layer provides the
// subset the code calls, with the same names, types and error numbers.
#pragma once

#ifdef _WIN32
#include <windows.h>
#define VEDO_W(text) L##text
#else
#include "platform/linux/win32_base.h"
#include "platform/linux/win32_text.h"
#include "platform/linux/win32_file.h"
#include "platform/linux/win32_registry.h"
#include "platform/linux/win32_library.h"
#include "platform/linux/crt_file.h"
#define VEDO_W(text) u##text
#endif
