// Linux stand-ins for the run-time library's file calls the system uses:
// wide-path file opening (_wfopen) and the status of an open stream
// (_fileno, _fstat64). The path is UTF-16 in Windows form: it is converted to
// UTF-8 and its backslashes become slashes. As on Windows, a directory cannot
// be opened as a file (errno EACCES), an invalid UTF-16 path fails with
// EINVAL, and opening never waits: a pipe without a writer opens at once.
// Include it through "platform/win32.h".
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "platform/linux/win32_base.h"

#define _S_IFMT S_IFMT
#define _S_IFREG S_IFREG

// The fields of the run-time library's record that the system reads.
struct _stat64
{
    unsigned int st_mode;
    int64_t st_size;
};

// Modes: "r", "w" or "a", optionally "+", and "b" or "t", which change nothing.
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
int _fileno(FILE* stream);
int _fstat64(int descriptor, struct _stat64* info);
