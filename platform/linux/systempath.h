// For the Linux stand-ins only: a UTF-16 Windows-form path as the file system
// takes it (UTF-8, backslashes turned into slashes).
#pragma once

#include <climits>
#include <string>

#include "platform/win32.h"

// False when the path is not valid UTF-16.
inline bool ToSystemPath(LPCWSTR path, std::string& out)
{
    size_t units = 0;
    unsigned bits = 0;
    for (; path[units] != 0; ++units)
        bits |= path[units];
    // An ASCII path, the common case, is copied unit by unit.
    if (bits < 0x80)
    {
        out.resize(units);
        char* system = &out[0];
        for (size_t i = 0; i < units; ++i)
            system[i] = path[i] == '\\' ? '/' : static_cast<char>(path[i]);
        return true;
    }
    // Otherwise one conversion into room for the longest form (three bytes a unit;
    // a surrogate pair gives four for two); a path too long for that asks
    // for its size first.
    int size;
    if (units <= static_cast<size_t>(INT_MAX) / 3)
    {
        out.resize(3 * units + 1);
        size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, static_cast<int>(units) + 1, &out[0],
                                   static_cast<int>(out.size()), nullptr, nullptr);
    }
    else
    {
        size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
        if (size > 0)
        {
            out.resize(static_cast<size_t>(size));
            WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, &out[0], size, nullptr, nullptr);
        }
    }
    if (size <= 0)
        return false;
    out.resize(static_cast<size_t>(size) - 1);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return true;
}
