#include "platform/dynlib.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"

namespace
{
// A growing UTF-16 buffer: each growth to max(127, needed, 1.5 x current).
class tWideBuffer
{
public:
    bool Append(WCHAR unit)
    {
        if (m_Count == m_Capacity)
        {
            size_t capacity = m_Count + 1;
            if (capacity < 127)
                capacity = 127;
            if (capacity < m_Capacity + m_Capacity / 2)
                capacity = m_Capacity + m_Capacity / 2;
            void* units = ReallocateMemory(m_Units.Get(), capacity * sizeof(WCHAR));
            if (units == nullptr)
                return false;
            // The old block went into the new one.
            m_Units.Release();
            m_Units.Reset(static_cast<WCHAR*>(units));
            m_Capacity = capacity;
        }
        m_Units.Get()[m_Count++] = unit;
        return true;
    }

    WCHAR* Release()
    {
        m_Count = m_Capacity = 0;
        return m_Units.Release();
    }

private:
    tMemoryOwner<WCHAR> m_Units;
    size_t m_Count = 0;
    size_t m_Capacity = 0;
};

bool AppendCodePoint(tWideBuffer& buffer, uint32_t codePoint)
{
    if (codePoint < 0x10000)
        return buffer.Append(static_cast<WCHAR>(codePoint));
    codePoint -= 0x10000;
    return buffer.Append(static_cast<WCHAR>(0xD800 + (codePoint >> 10))) &&
           buffer.Append(static_cast<WCHAR>(0xDC00 + (codePoint & 0x3FF)));
}

// Test seam over the one system call that loads a library; null: the system's.
tLoadLibraryExW g_LoadLibraryExW = nullptr;

// An address inside this module, the driver (or the program it is linked into).
const char kInOwnModule = 0;

HMODULE CallLoadLibraryExW(LPCWSTR file, DWORD flags)
{
    return g_LoadLibraryExW != nullptr ? g_LoadLibraryExW(file, nullptr, flags) : LoadLibraryExW(file, nullptr, flags);
}

size_t WideLength(const WCHAR* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// A name without directory or drive: the loader searches for it.
bool IsBareName(const WCHAR* name)
{
    for (const WCHAR* p = name; *p != 0; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            return false;
    return *name != 0;
}

// `directory` (its first `length` units, ending with a separator) followed
// by `name`, in a new buffer (length 0: a copy of `name`); none when memory
// runs out.
tMemoryOwner<WCHAR> JoinPath(const WCHAR* directory, size_t length, const WCHAR* name)
{
    const size_t nameLength = WideLength(name);
    tMemoryOwner<WCHAR> path = AllocateBlock<WCHAR>(length + nameLength + 1);
    if (!path.IsValid())
        return path;
    if (length > 0)
        std::memcpy(path.Get(), directory, length * sizeof(WCHAR));
    std::memcpy(path.Get() + length, name, (nameLength + 1) * sizeof(WCHAR));
    return path;
}

// The places one load looked in, in order, each with the system's error.
class tLoadSearch
{
public:
    // Loads `file` (a copy is kept for the error detail); `where` says where
    // the system searched a bare name, null for a path.
    HMODULE Try(const char* where, const WCHAR* file, DWORD flags)
    {
        HMODULE module = CallLoadLibraryExW(file, flags);
        const DWORD error = GetLastError();
        if (module != nullptr)
            return module;
        // Without memory for the copy the place goes unnamed: it only
        // serves the detail, which a lack of memory may shorten.
        tMemoryOwner<WCHAR> copy = JoinPath(nullptr, 0, file);
        const char* said = copy.IsValid() || where != nullptr ? where : "a path";
        Add(said, std::move(copy), error);
        return nullptr;
    }

    // A place that could not be tried: `what` says which, `error` why.
    void Skipped(const char* what, DWORD error) { Add(what, tMemoryOwner<WCHAR>(), error); }

    DWORD LastError() const { return m_Count > 0 ? m_Places[m_Count - 1].error : ERROR_MOD_NOT_FOUND; }
    DWORD ErrorOfFirst() const { return m_Count > 0 ? m_Places[0].error : ERROR_SUCCESS; }

    // "searched": each place and its error, "; " between them. A lack of
    // memory drops the member, as it drops any detail.
    void AddPlacesSearched(tPayload& payload, tPayloadPosition& position) const
    {
        try
        {
            std::string text;
            for (size_t i = 0; i < m_Count; ++i)
            {
                const tPlace& place = m_Places[i];
                if (i > 0)
                    text += "; ";
                if (place.file.IsValid())
                {
                    const WCHAR* wide = place.file.Get();
                    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
                    if (size > 1)
                    {
                        std::string file(static_cast<size_t>(size), '\0');
                        WideCharToMultiByte(CP_UTF8, 0, wide, -1, &file[0], size, nullptr, nullptr);
                        file.resize(static_cast<size_t>(size) - 1);
                        text += file;
                    }
                    if (place.where != nullptr)
                        text += " ";
                }
                if (place.where != nullptr)
                    text += place.where;
                text += " (error " + std::to_string(place.error) + ")";
            }
            AddStringMember(payload, position, "searched", text.c_str());
        }
        catch (const std::bad_alloc&)
        {
        }
    }

private:
    struct tPlace
    {
        const char* where;
        tMemoryOwner<WCHAR> file; // none for a place that could not be tried
        DWORD error;
    };

    void Add(const char* where, tMemoryOwner<WCHAR> file, DWORD error)
    {
        if (m_Count < kMaxPlaces)
            m_Places[m_Count++] = tPlace{where, std::move(file), error};
    }

    static constexpr size_t kMaxPlaces = 4;
    tPlace m_Places[kMaxPlaces] = {};
    size_t m_Count = 0;
};

// The directory of this module's file, with its separator: its first
// `length` units in a new buffer. None with `error` when the system cannot
// say, or with `outOfMemory`.
tMemoryOwner<WCHAR> OwnDirectory(size_t& length, DWORD& error, bool& outOfMemory)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&kInOwnModule), &self))
    {
        error = GetLastError();
        return {};
    }
    // The longest path Windows has is 32,767 units.
    for (DWORD size = MAX_PATH;; size *= 2)
    {
        tMemoryOwner<WCHAR> file = AllocateBlock<WCHAR>(size);
        if (!file.IsValid())
        {
            outOfMemory = true;
            return {};
        }
        const DWORD got = GetModuleFileNameW(self, file.Get(), size);
        if (got == 0 || got >= size)
        {
            error = got == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
            if (got == 0 || size >= 32768)
                return {};
            continue;
        }
        length = got;
        const WCHAR* text = file.Get();
        while (length > 0 && text[length - 1] != '\\' && text[length - 1] != '/')
            --length;
        if (length == 0)
        {
            error = ERROR_PATH_NOT_FOUND;
            return {};
        }
        return file;
    }
}

// Loads `name` from the directory of this module's file by full path.
HMODULE TryOwnDirectory(const WCHAR* name, DWORD flags, tLoadSearch& search, bool& outOfMemory)
{
    size_t length = 0;
    DWORD error = ERROR_SUCCESS;
    const tMemoryOwner<WCHAR> directory = OwnDirectory(length, error, outOfMemory);
    if (!directory.IsValid())
    {
        if (!outOfMemory)
            search.Skipped("the driver's own directory, unknown", error);
        return nullptr;
    }
    const tMemoryOwner<WCHAR> path = JoinPath(directory.Get(), length, name);
    if (!path.IsValid())
    {
        outOfMemory = true;
        return nullptr;
    }
    return search.Try(nullptr, path.Get(), flags);
}

#ifdef _WIN32
// Loads `name` from the system directory by full path.
HMODULE TrySystemDirectory(const WCHAR* name, tLoadSearch& search, bool& outOfMemory)
{
    const UINT size = GetSystemDirectoryW(nullptr, 0);
    if (size == 0)
    {
        search.Skipped("the system directory, unknown", GetLastError());
        return nullptr;
    }
    const tMemoryOwner<WCHAR> directory = AllocateBlock<WCHAR>(size + 1);
    if (!directory.IsValid())
    {
        outOfMemory = true;
        return nullptr;
    }
    UINT length = GetSystemDirectoryW(directory.Get(), size);
    if (length == 0 || length >= size)
    {
        search.Skipped("the system directory, unknown", length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
        return nullptr;
    }
    if (directory.Get()[length - 1] != '\\')
        directory.Get()[length++] = '\\';
    const tMemoryOwner<WCHAR> path = JoinPath(directory.Get(), length, name);
    if (!path.IsValid())
    {
        outOfMemory = true;
        return nullptr;
    }
    return search.Try(nullptr, path.Get(), LOAD_WITH_ALTERED_SEARCH_PATH);
}
#endif

// The places a bare library name is taken from, in order, until one loads.
HMODULE SearchLibrary(const WCHAR* name, tLoadSearch& search, bool& outOfMemory)
{
#ifdef _WIN32
    // 1. The safe default directories: the application's directory, System32
    //    and the directories the host added; never the current directory or
    //    PATH, where anybody could place a file of that name.
    HMODULE module = search.Try("in the safe default directories", name, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module != nullptr)
        return module;
    // A system without the safe-search update refuses the flag.
    const bool flagRefused = search.ErrorOfFirst() == ERROR_INVALID_PARAMETER;
    // 2. The driver's own directory, which only an administrator controls
    //    and where a maker may install both; the library's own dependencies
    //    are then looked for beside it and in the safe directories.
    module = TryOwnDirectory(name,
                             flagRefused ? LOAD_WITH_ALTERED_SEARCH_PATH
                                         : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS,
                             search, outOfMemory);
    if (module != nullptr || outOfMemory || !flagRefused)
        return module;
    // 3. Without the flag, the system directory by full path: still neither
    //    the current directory nor PATH.
    return TrySystemDirectory(name, search, outOfMemory);
#else
    // 1. The driver's own directory: an empty element of LD_LIBRARY_PATH (a
    //    trailing colon) would otherwise put the current directory first.
    HMODULE module = TryOwnDirectory(name, 0, search, outOfMemory);
    if (module != nullptr || outOfMemory)
        return module;
    // 2. The dynamic loader's normal search.
    return search.Try("through the loader's search", name, 0);
#endif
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
    tWideBuffer buffer;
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
    const tMemoryOwner<WCHAR> widePath(DecodeLoaderPath(path, payload));
    if (!widePath.IsValid())
        return nullptr;
    tLoadSearch search;
    HMODULE module = nullptr;
    bool outOfMemory = false;
    if (IsBareName(widePath.Get()))
        module = SearchLibrary(widePath.Get(), search, outOfMemory);
    else
        module = search.Try(nullptr, widePath.Get(), LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module != nullptr)
        return module;
    if (outOfMemory)
    {
        QM_PAYLOAD_RECORD(payload, qmapalerr_memoryFull, "qmapalerr_memoryFull");
        return nullptr;
    }

    if (QM_PAYLOAD_RECORD(payload, qmapalerr_invalidParameter, "qmapalerr_invalidParameter"))
    {
        tPayloadPosition position = AddObjectMember(payload, "qmdynlib_debug");
        AddStringMember(payload, position, "debug", "failed to qmdynlib_load library");
        AddStringMember(payload, position, "path", path ? path : "");
        search.AddPlacesSearched(payload, position);
        AddSystemError(payload, search.LastError());
    }
    return nullptr;
}

void SetLoadLibraryExWForTesting(tLoadLibraryExW call)
{
    g_LoadLibraryExW = call;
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
