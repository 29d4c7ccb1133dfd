#include "platform/win32.h"
#include "base/cancellation.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The dynamic loader's message for this thread's latest failure, kept for
// FormatMessageA, which is asked about the error number only.
thread_local DWORD t_LoaderError = ERROR_SUCCESS;
thread_local char t_LoaderMessage[512];

void RecordLoaderFailure(DWORD error)
{
    const char* message = dlerror();
    std::snprintf(t_LoaderMessage, sizeof(t_LoaderMessage), "%s", message ? message : "");
    t_LoaderError = error;
    SetLastError(error);
}

bool EndsWithDll(const char* name, size_t length)
{
    if (length < 4)
        return false;
    const char* suffix = name + length - 4;
    return suffix[0] == '.' && (suffix[1] | 0x20) == 'd' && (suffix[2] | 0x20) == 'l' && (suffix[3] | 0x20) == 'l';
}

// The file dlopen is asked for: backslashes become slashes and a file name
// "X.dll" becomes "libX.so", in whatever directory it is. Built in a buffer on
// the stack: like the system's loader, this one allocates nothing of the
// program's, so a program whose allocations fail still loads libraries. A name
// that does not fit is longer than any path the file system takes.
bool LoaderFileName(LPCWSTR fileName, char (&file)[PATH_MAX])
{
    constexpr int kRoom = PATH_MAX - 3; // "X.dll" grows by two bytes to "libX.so"
    const int length = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, file, kRoom, nullptr, nullptr);
    if (length <= 0)
        return false;
    size_t end = static_cast<size_t>(length - 1);
    size_t name = 0; // start of the file name
    for (size_t i = 0; i < end; ++i)
    {
        if (file[i] == '\\')
            file[i] = '/';
        if (file[i] == '/')
            name = i + 1;
    }
    if (EndsWithDll(file, end))
    {
        end -= 4;
        std::memmove(file + name + 3, file + name, end - name);
        std::memcpy(file + name, "lib", 3);
        std::memcpy(file + end + 3, ".so", 4);
    }
    return true;
}
} // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD)
{
    if (fileName == nullptr || fileName[0] == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    char file[PATH_MAX];
    if (!LoaderFileName(fileName, file))
    {
        SetLastError(GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                                 : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The loader runs a library's constructors and destructors under its own
    // lock, and a thread cancelled there leaves that lock held for good: every
    // later load in the process would wait. Cancellation waits until the
    // loader has returned, here and in FreeLibrary.
    void* handle = nullptr;
    {
        const tCancellationHeldOff heldOff;
        handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr)
    {
        RecordLoaderFailure(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == nullptr || name == nullptr)
    {
        SetLastError(module == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name);
    if (symbol == nullptr)
    {
        RecordLoaderFailure(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    if (module == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const tCancellationHeldOff heldOff;
    if (dlclose(module) != 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module)
{
    if (module != nullptr)
        *module = nullptr;
    if (module == nullptr || moduleName == nullptr ||
        flags != (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info;
    link_map* map = nullptr;
    if (dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *module = reinterpret_cast<HMODULE>(map);
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    // On the stack, like the loader calls: nothing of the program's is allocated.
    char path[PATH_MAX];
    const char* name = nullptr;
    const link_map* map = reinterpret_cast<const link_map*>(module);
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
    {
        name = map->l_name;
    }
    else
    {
        // The program itself has no name in its link map.
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0)
        {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return 0;
        }
        path[length] = '\0';
        name = path;
    }
    if (name[0] != '/' || std::strchr(name, '\\') != nullptr)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    WCHAR wide[PATH_MAX];
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, PATH_MAX);
    if (units <= 0)
    {
        SetLastError(GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE
                                                                 : ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    const DWORD length = static_cast<DWORD>(units - 1);
    if (fileName == nullptr || size == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const DWORD copied = length < size ? length : size - 1;
    std::memcpy(fileName, wide, copied * sizeof(WCHAR));
    fileName[copied] = 0;
    if (length < size)
        return length;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*)
{
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (messageId != t_LoaderError || t_LoaderMessage[0] == '\0')
    {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    const size_t length = std::strlen(t_LoaderMessage);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER)
    {
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (copy == nullptr)
        {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, t_LoaderMessage, length + 1);
        *reinterpret_cast<char**>(buffer) = copy;
    }
    else
    {
        if (size <= length)
        {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(buffer, t_LoaderMessage, length + 1);
    }
    return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}
