// One value read as the driver reads it: open the key (32-bit view), ask the
// size, then read. Shared by the registry tests of this folder.
#pragma once

#include <string>

#include "platform/win32.h"

// The value's type and bytes, or the error of the first failing call.
inline LONG QueryRegistryValue(const char* key, const char* name, DWORD& type, std::string& data)
{
    HKEY handle = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ | KEY_WOW64_32KEY, &handle);
    if (result != ERROR_SUCCESS)
        return result;
    DWORD size = 0;
    result = RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS)
    {
        data.assign(size, '?');
        result = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size);
        data.resize(size);
    }
    RegCloseKey(handle);
    return result;
}
