// UTF-8 and UTF-16 texts for tests that call the wide Windows functions,
// converted by the platform's own conversion calls (MultiByteToWideChar on
// Windows, the platform layer's on Linux).
#pragma once

#include <string>

#include "platform/widestring.h"
#include "platform/win32.h"

namespace widetext
{
// A UTF-8 text in UTF-16; empty if it cannot be converted.
inline tWString Wide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return tWString();
    tWString wide(static_cast<size_t>(size), 0);
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
    wide.resize(static_cast<size_t>(size) - 1);
    return wide;
}

// A UTF-16 text in UTF-8; empty if it cannot be converted.
inline std::string Narrow(const WCHAR* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(static_cast<size_t>(size) - 1);
    return narrow;
}
} // namespace widetext
