// Linux stand-in for the Win32 text conversion (MultiByteToWideChar, WideCharToMultiByte).
// Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"
