// Linux stand-in for the Win32 registry reading (RegOpenKeyExA, RegQueryValueExA, RegCloseKey).
// Include it through "platform/win32.h".
//
// The registry is a text file in the registry editor's export format
// ("Windows Registry Editor Version 5.00", "[HKEY_LOCAL_MACHINE\...]" key
// lines, "Name"="value" entries), UTF-8 or UTF-16LE with a byte-order mark.
// Its path is the environment variable VEDOVODIV_REGISTRY, or
// /etc/vedovodiv/registry.reg when that is unset or empty. RegOpenKeyExA reads
// the file each time, so a changed file is seen by the next open; an open key
// keeps the values it read. Linux has one registry view: KEY_WOW64_32KEY and
// KEY_WOW64_64KEY are accepted and change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/win32_base.h"

struct tRegistryKey;
typedef tRegistryKey* HKEY;
typedef HKEY* PHKEY;
typedef BYTE* LPBYTE;
typedef DWORD REGSAM;

// The registry file the calls read now: VEDOVODIV_REGISTRY or the default.
const char* RegistryFilePath();

#define VEDO_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<uintptr_t>(value)))
#define HKEY_CLASSES_ROOT VEDO_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER VEDO_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE VEDO_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS VEDO_PREDEFINED_HKEY(0x80000003u)
#define HKEY_CURRENT_CONFIG VEDO_PREDEFINED_HKEY(0x80000005u)

#define KEY_QUERY_VALUE 0x0001u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// The registry file is not in the export format, or is no regular file.
#define ERROR_BADDB 1009L
// The registry file cannot be opened or read now: no descriptor is left
// (EMFILE, ENFILE), or another failure that says nothing about its contents.
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_IO_DEVICE 1117L

// A registry file of more bytes than this is not read, whatever its size
// says or however it grows while read: ERROR_NOT_ENOUGH_MEMORY, as for a
// file there is no memory to read. Ours holds a few lines.
constexpr uint64_t kMaxRegistryFileBytes = 64u << 20;

// Opens `subKey` below `key` (a predefined root or an open key). A missing
// file or key gives ERROR_FILE_NOT_FOUND; a file that cannot be read, the
// errors above, ERROR_ACCESS_DENIED or ERROR_NOT_ENOUGH_MEMORY. The file is
// opened without blocking and read only when it is a regular file, so a FIFO
// or a device in its place gives ERROR_BADDB at once. A hexadecimal list cut
// short (a last line ending in a continuation, a trailing comma) makes the
// file malformed: ERROR_BADDB, never a shorter value.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Reads value `valueName` (null or empty: the default value "@"). With `data`
// null, stores the size in *dataSize; with a buffer smaller than the value,
// stores the size and gives ERROR_MORE_DATA. Texts come back as UTF-8 with
// the terminator the file gave them. A missing value gives ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

LONG RegCloseKey(HKEY key);

// What RegOpenKeyExA makes of the registry file for key `subKey` below
// HKEY_LOCAL_MACHINE, for a tool that says why the key cannot be opened:
// the file's path, the error RegOpenKeyExA gives, the system's errno of a
// failed open or read (0 otherwise) and, for a malformed file, the line
// (from 1) where reading stopped and what is wrong there. A file in no usable
// form but no text (a FIFO, a device) has line 0.
struct tRegistryFileCheck
{
    std::string path;
    LONG error = ERROR_SUCCESS;
    int systemError = 0;
    size_t line = 0;
    std::string problem;
    bool header = false;   // the problem is the missing first line of the format
    uint64_t tooLarge = 0; // the size of a file larger than kMaxRegistryFileBytes, 0 for others
};
tRegistryFileCheck CheckRegistryFile(LPCSTR subKey);
