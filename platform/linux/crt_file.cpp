#include "platform/win32.h"
#include "platform/linux/systempath.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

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
