#include "platform/traceoutput.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <string>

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

// Takes the `written` bytes of a cut write back out of the file `file`
// whose size was `before`, when they are still its last: nothing else was
// appended since. The end of a file is set through a handle that may write
// its data; the trace's own handle appends only, so one is opened anew on the
// same file.
void TakeBack(HANDLE file, LARGE_INTEGER before, DWORD written)
{
    LARGE_INTEGER after = {};
    if (!GetFileSizeEx(file, &after) || after.QuadPart != before.QuadPart + written)
        return;
    HANDLE writer = ReOpenFile(file, FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               FILE_FLAG_OPEN_REPARSE_POINT);
    if (writer == INVALID_HANDLE_VALUE)
        return;
    FILE_END_OF_FILE_INFO end = {};
    end.EndOfFile = before;
    if (SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end))
        SetFilePointerEx(file, before, nullptr, FILE_BEGIN);
    CloseHandle(writer);
}

// Writes `text` to the disk file `file` in one write, whole or not at all: a
// write cut short (a full disk) is taken back.
bool WriteWhole(HANDLE file, const char* text, size_t length)
{
    if (length > MAXDWORD)
        return false;
    // A handle that may not read the size (a host's standard error stream
    // of restricted rights) is still written, without the taking back.
    LARGE_INTEGER before = {};
    const bool sized = GetFileSizeEx(file, &before) != 0;
    DWORD written = 0;
    if (WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) && written == length)
        return true;
    if (written > 0 && sized)
        TakeBack(file, before, written);
    return false;
}

// How long a write to a standard error stream that may block (a pipe whose
// reader stopped reading, say) may take before it is cancelled, and how long
// a stream that took that long is then left alone before it is tried again.
constexpr DWORD kWriteWait = 100;
constexpr ULONGLONG kStalledPause = 1000;

// The standard error stream that held a write up until it was cancelled,
// and since when; and whether a write to it was cut, so that the next one
// begins with a line feed. Guarded by the trace's lock, like every write.
HANDLE g_StalledStream = nullptr;
ULONGLONG g_StalledSince = 0;
bool g_StandardErrorCut = false;

// The writing thread, while it writes.
struct tWatchedWrite
{
    HANDLE thread;
    std::atomic<bool> writing;
};

VOID CALLBACK CancelWrite(PVOID context, BOOLEAN)
{
    tWatchedWrite& watched = *static_cast<tWatchedWrite*>(context);
    if (watched.writing.load())
        CancelSynchronousIo(watched.thread);
}

// Writes `text` to `stream` (not a disk file): a pipe's write waits while the
// pipe is full, and Windows has no way to write to a pipe without waiting
// through a handle of someone else's, so a timer of the system's cancels a
// write that has not ended after kWriteWait, again each time it fires until
// the write has ended. Returns the bytes written.
DWORD WriteWatched(HANDLE stream, const char* text, size_t length)
{
    DWORD written = 0;
    tWatchedWrite watched;
    watched.thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    watched.writing = true;
    HANDLE timer = nullptr;
    if (watched.thread != nullptr && length <= MAXDWORD &&
        CreateTimerQueueTimer(&timer, nullptr, CancelWrite, &watched, kWriteWait, kWriteWait, WT_EXECUTEINTIMERTHREAD))
    {
        if (!WriteFile(stream, text, static_cast<DWORD>(length), &written, nullptr) &&
            GetLastError() == ERROR_OPERATION_ABORTED)
        {
            g_StalledStream = stream;
            g_StalledSince = GetTickCount64();
        }
        watched.writing = false;
        // Waits for a callback under way, so none touches this frame later.
        DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    }
    if (watched.thread != nullptr)
        CloseHandle(watched.thread);
    return written;
}

bool WriteStandardError(const char* text, size_t length)
{
    const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return false;
    if (GetFileType(stream) == FILE_TYPE_DISK)
        return WriteWhole(stream, text, length);
    if (stream == g_StalledStream && GetTickCount64() - g_StalledSince < kStalledPause)
        return false;
    g_StalledStream = nullptr;
    std::string cut;
    if (g_StandardErrorCut)
    {
        try
        {
            cut = "\n" + std::string(text, length);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        text = cut.data();
        length = cut.size();
    }
    const DWORD written = WriteWatched(stream, text, length);
    if (written > 0)
        g_StandardErrorCut = written < length;
    return written == length;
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
    const bool written = regular && WriteWhole(file, text, length);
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
        return WriteStandardError(text, length);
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
