#include "platform/dynlib.h"

#include <cstring>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

namespace
{
// A growing UTF-16 buffer: each growth to max(127, needed, 1.5 x current).
class cWideBuffer
{
public:
    cWideBuffer() = default;
    ~cWideBuffer() { FreeMemory(m_Units); }
    cWideBuffer(const cWideBuffer&) = delete;
    cWideBuffer& operator=(const cWideBuffer&) = delete;

    bool Append(WCHAR unit)
    {
        if (m_Count == m_Capacity)
        {
            size_t capacity = m_Count + 1;
            if (capacity < 127)
                capacity = 127;
            if (capacity < m_Capacity + m_Capacity / 2)
                capacity = m_Capacity + m_Capacity / 2;
            void* units = ReallocateMemory(m_Units, capacity * sizeof(WCHAR));
            if (units == nullptr)
                return false;
            m_Units = static_cast<WCHAR*>(units);
            m_Capacity = capacity;
        }
        m_Units[m_Count++] = unit;
        return true;
    }

    WCHAR* Release()
    {
        WCHAR* units = m_Units;
        m_Units = nullptr;
        m_Count = m_Capacity = 0;
        return units;
    }

private:
    WCHAR* m_Units = nullptr;
    size_t m_Count = 0;
    size_t m_Capacity = 0;
};

bool AppendCodePoint(cWideBuffer& buffer, uint32_t codePoint)
{
    if (codePoint < 0x10000)
        return buffer.Append(static_cast<WCHAR>(codePoint));
    codePoint -= 0x10000;
    return buffer.Append(static_cast<WCHAR>(0xD800 + (codePoint >> 10))) &&
           buffer.Append(static_cast<WCHAR>(0xDC00 + (codePoint & 0x3FF)));
}

// The "internal_error" member: the system error and, when the system has
// one, its message without the trailing line break.
void AddSystemError(tPayload& payload, DWORD error)
{
    tPayloadPosition position = AddObjectMember(payload, "internal_error");
    AddStringMember(payload, position, "api", "win32");
    AddNumberMember(payload, position, "code", static_cast<uint32_t>(error));

    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0, nullptr);
    if (length == 0 || message == nullptr)
        return;
    size_t end = strnlen(message, length);
    while (end > 0 && (message[end - 1] == '\r' || message[end - 1] == '\n' || message[end - 1] == ' '))
        message[--end] = '\0';
    AddStringMember(payload, position, "string", message);
    LocalFree(message);
}
} // namespace

WCHAR* DecodeLoaderPath(const char* path, tPayload& payload)
{
    if (IsError(payload))
        return nullptr;
    cWideBuffer buffer;
    bool complete = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(path ? path : "");
    while (*p != 0 && complete)
    {
        const unsigned char lead = *p++;
        uint32_t codePoint = lead;
        int following = 0;
        if ((lead & 0xE0) == 0xC0)
            codePoint = lead & 0x1F, following = 1;
        else if ((lead & 0xF0) == 0xE0)
            codePoint = lead & 0x0F, following = 2;
        else if ((lead & 0xF8) == 0xF0)
            codePoint = lead & 0x07, following = 3;
        for (; following > 0 && *p != 0; --following)
            codePoint = (codePoint << 6) | (*p++ & 0x3Fu);
        if (following > 0)
            break; // the text ends inside a sequence
        complete = AppendCodePoint(buffer, codePoint);
    }
    if (!complete || !buffer.Append(0))
    {
        QM_PAYLOAD_RECORD(payload, qmapalerr_memoryFull, "qmapalerr_memoryFull");
        return nullptr;
    }
    return buffer.Release();
}

HMODULE LoadLibraryByPath(const char* path, tPayload& payload)
{
    if (IsError(payload))
        return nullptr;
    WCHAR* widePath = DecodeLoaderPath(path, payload);
    if (widePath == nullptr)
        return nullptr;
    HMODULE module = LoadLibraryExW(widePath, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    const DWORD error = GetLastError();
    FreeMemory(widePath);
    if (module != nullptr)
        return module;

    if (QM_PAYLOAD_RECORD(payload, qmapalerr_invalidParameter, "qmapalerr_invalidParameter"))
    {
        tPayloadPosition position = AddObjectMember(payload, "qmdynlib_debug");
        AddStringMember(payload, position, "debug", "failed to qmdynlib_load library");
        AddStringMember(payload, position, "path", path ? path : "");
        AddSystemError(payload, error);
    }
    return nullptr;
}

tSymbol FindSymbol(HMODULE module, const char* name, tPayload& payload)
{
    if (IsError(payload))
        return nullptr;
    DWORD error = module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    if (module != nullptr && name != nullptr)
    {
        if (const FARPROC symbol = GetProcAddress(module, name))
            return reinterpret_cast<tSymbol>(symbol);
        error = GetLastError();
    }

    if (QM_PAYLOAD_RECORD(payload, qmapalerr_invalidParameter, "qmapalerr_invalidParameter"))
    {
        tPayloadPosition position = AddObjectMember(payload, "qmdynlib_debug");
        AddStringMember(payload, position, "debug", "failed to get symbol");
        AddStringMember(payload, position, "qmdynlib_symbol", name ? name : "");
        AddSystemError(payload, error);
    }
    return nullptr;
}
