// For the Linux stand-ins only: a UTF-16 Windows-form path as the file system
// takes it (UTF-8, backslashes turned into slashes).
#pragma once

#include <string>

#include "platform/win32.h"

// False when the path is not valid UTF-16.
inline bool ToSystemPath(LPCWSTR path, std::string& out)
{
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    out.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return true;
}
