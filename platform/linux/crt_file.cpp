#include "platform/win32.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace
{
// The path as the file system takes it; false when it is not valid UTF-16.
bool ToSystemPath(const WCHAR* path, std::string& out)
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
} // namespace

FILE* _wfopen(const WCHAR* path, const WCHAR* mode)
{
    if (!path || !mode)
    {
        errno = EINVAL;
        return nullptr;
    }
    // Modes are plain ASCII letters ("rb", "wb", "r+b", ...).
    std::string narrowMode;
    for (const WCHAR* m = mode; *m; ++m)
    {
        if (*m > 0x7F)
        {
            errno = EINVAL;
            return nullptr;
        }
        narrowMode += static_cast<char>(*m);
    }
    std::string systemPath;
    try
    {
        if (!ToSystemPath(path, systemPath))
        {
            errno = EINVAL;
            return nullptr;
        }
    }
    catch (const std::bad_alloc&)
    {
        errno = ENOMEM;
        return nullptr;
    }
    FILE* file = std::fopen(systemPath.c_str(), narrowMode.c_str());
    if (!file)
        return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode))
    {
        std::fclose(file);
        errno = EACCES;
        return nullptr;
    }
    return file;
}
