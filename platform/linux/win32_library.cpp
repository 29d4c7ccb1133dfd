#include "platform/win32.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

bool EndsWithDll(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const char* suffix = name.c_str() + name.size() - 4;
    return suffix[0] == '.' && (suffix[1] | 0x20) == 'd' && (suffix[2] | 0x20) == 'l' && (suffix[3] | 0x20) == 'l';
}

// The file dlopen is asked for: backslashes become slashes and a file name
// "X.dll" becomes "libX.so", in whatever directory it is.
bool LoaderFileName(LPCWSTR fileName, std::string& file)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, fileName, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return false;
    file.assign(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, fileName, -1, &file[0], length, nullptr, nullptr) != length)
        return false;
    file.resize(static_cast<size_t>(length - 1));
    for (char& c : file)
        if (c == '\\')
            c = '/';
    if (EndsWithDll(file))
    {
        const size_t name = file.rfind('/') + 1; // 0 without a directory
        file = file.substr(0, name) + "lib" + file.substr(name, file.size() - name - 4) + ".so";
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
    std::string file;
    try
    {
        if (!LoaderFileName(fileName, file))
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    catch (...)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    if (module == nullptr || dlclose(module) != 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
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
