// Linux stand-in for the run-time library's wide-path file opening (_wfopen).
// Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"
