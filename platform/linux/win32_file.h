// Linux stand-in for the Win32 file search calls.
// - A pattern is a path whose last component may hold the wildcards "*" and
//   "?", matched with ASCII letter case ignored, as Windows file systems do;
//   a last component without wildcards names one entry. Backslashes in the
//   pattern are path separators.
// - Windows also matches an entry's short 8.3 name ("QX-1084.ini~" as
//   "QX-108~1.INI" for "*.ini"); entries have none here, and the listing of
//   descriptions leaves such matches out on Windows too.
// - A name that holds a backslash, or is not UTF-8, is left out: no Windows
//   name can be like that.
// - Errors as on Windows: ERROR_FILE_NOT_FOUND when the directory exists but
//   nothing matches, ERROR_PATH_NOT_FOUND when it does not exist,
//   ERROR_NO_MORE_FILES at the end.
// - Entries come in the order NTFS lists them (platform/linux/upcase.h: by
//   the upper-case form of their UTF-16 names, as ordinals), not in the
//   directory's own order.
// - Last-write times are 100-nanosecond counts since 1601 from the entry's
//   modification time. A search for one exact name reports them and the
//   size; a wildcard search reports 0 for both (the system reads them for
//   one name only) and takes an entry's kind from the directory where it
//   can, which saves a status query per entry.
// Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE search);
