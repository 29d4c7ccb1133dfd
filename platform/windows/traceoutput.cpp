#include "platform/traceoutput.h"

#include <windows.h>

#include <cstdio>
#include <new>

namespace
{
std::wstring Widen(const char* text, size_t length)
{
    if (length == 0)
        return std::wstring();
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), &wide[0], units);
    return wide;
}

std::string Narrow(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size) - 1);
    return text;
}

std::string ReadVariable()
{
    wchar_t name[sizeof kTraceVariable];
    for (size_t i = 0; i < sizeof kTraceVariable; ++i)
        name[i] = static_cast<wchar_t>(kTraceVariable[i]);
    const DWORD units = GetEnvironmentVariableW(name, nullptr, 0);
    if (units <= 1)
        return std::string();
    std::wstring value(units, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, &value[0], units);
    if (got == 0 || got >= units)
        return std::string();
    return Narrow(value.c_str());
}

// kTraceRegistryValue, for the wide registry call.
constexpr wchar_t kValueName[] = L"Trace";

std::string ReadRegistryValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTraceRegistryKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return std::string();
    std::string setting;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(wchar_t) && size <= 65536)
    {
        // One unit more than the value, so the text ends even when the
        // value was stored without its terminator.
        std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            setting = Narrow(value.c_str());
    }
    RegCloseKey(key);
    return setting;
}

bool WriteAll(HANDLE file, const char* text, size_t length)
{
    while (length > 0)
    {
        const DWORD part = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(file, text, part, &written, nullptr) || written == 0)
            return false;
        text += written;
        length -= written;
    }
    return true;
}

bool WriteFileSink(const char* path, const char* text, size_t length)
{
    std::wstring widePath;
    try
    {
        widePath = Widen(path, std::char_traits<char>::length(path));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    if (widePath.empty())
        return false;
    // Appending only (FILE_APPEND_DATA without FILE_WRITE_DATA: every write
    // goes to the end). The reparse point itself is opened rather than
    // followed, and then refused.
    HANDLE file = CreateFileW(widePath.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
                         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    const bool written = regular && WriteAll(file, text, length);
    CloseHandle(file);
    return written;
}

bool WriteDebugger(const char* text, size_t length)
{
    try
    {
        const std::wstring wide = Widen(text, length);
        if (wide.empty())
            return false;
        OutputDebugStringW(wide.c_str());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

std::string ReadTraceSetting()
{
    std::string setting = ReadVariable();
    if (setting.empty())
        setting = ReadRegistryValue();
    return setting;
}

bool WriteTrace(tTraceSink sink, const char* path, const char* text, size_t length)
{
    switch (sink)
    {
    case tTraceSink::file:
        return path != nullptr && WriteFileSink(path, text, length);
    case tTraceSink::standardError:
    {
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        return error != nullptr && error != INVALID_HANDLE_VALUE && WriteAll(error, text, length);
    }
    case tTraceSink::debugger:
        return WriteDebugger(text, length);
    }
    return false;
}

void FormatTraceTime(char (&text)[kTraceTimeSize])
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME utc = {};
    FileTimeToSystemTime(&now, &utc);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const unsigned microseconds = static_cast<unsigned>((ticks / 10) % 1000000);
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour,
                  utc.wMinute, utc.wSecond, microseconds);
}

uint32_t TraceProcessId()
{
    return GetCurrentProcessId();
}

uint32_t TraceThreadId()
{
    return GetCurrentThreadId();
}
