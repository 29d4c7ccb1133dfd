// Linux stand-in for the run-time library's wide-path file opening (_wfopen).
// The path is UTF-16 in Windows form: it is converted to UTF-8 and its
// backslashes become slashes. As on Windows, a directory cannot be opened as
// a file (errno EACCES), and an invalid UTF-16 path fails with EINVAL.
// Include it through "platform/win32.h".
#pragma once

#include <cstdio>

#include "platform/linux/win32_base.h"

FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
