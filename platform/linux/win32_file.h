// Linux stand-in for the Win32 file search and wide-path file opening (FindFirstFileW, FindNextFileW, FindClose, _wfopen).
// Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"
