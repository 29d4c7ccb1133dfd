// A file opened for binary reading together with the status of the open
// file (its type and size), which the INI reader asks of every file: on
// Windows _wfopen(path, "rb") and _fstat64, on Linux one call of the
// platform layer that makes fewer system calls for the same.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <sys/stat.h>

#include <cstdio>

// Fails as _wfopen fails (errno, and the last error of the system); `known`
// says whether `info` could be read from the open file.
inline FILE* OpenForReading(const WCHAR* path, struct _stat64& info, bool& known)
{
    FILE* stream = _wfopen(path, L"rb");
    known = stream && _fstat64(_fileno(stream), &info) == 0;
    return stream;
}
#endif
