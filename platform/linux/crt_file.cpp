#include "platform/win32.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/systempath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

namespace
{
// The open flags of a mode; false for a mode the run-time library rejects.
bool OpenFlags(const WCHAR* mode, int& flags)
{
    if (!*mode)
        return false;
    bool update = false;
    for (const WCHAR* m = mode + 1; *m; ++m)
    {
        if (*m == '+')
            update = true;
        else if (*m != 'b' && *m != 't')
            return false;
    }
    const int access = update ? O_RDWR : (*mode == 'r' ? O_RDONLY : O_WRONLY);
    switch (*mode)
    {
    case 'r':
        flags = access;
        return true;
    case 'w':
        flags = access | O_CREAT | O_TRUNC;
        return true;
    case 'a':
        flags = access | O_CREAT | O_APPEND;
        return true;
    default:
        return false;
    }
}

// The stdio mode for a descriptor opened with `flags`.
const char* StreamMode(int flags)
{
    const int access = flags & O_ACCMODE;
    if (flags & O_APPEND)
        return access == O_RDWR ? "a+" : "a";
    if (access == O_RDWR)
        return "r+";
    return access == O_RDONLY ? "r" : "w";
}

// A stream over a descriptor opened for reading, without the status query
// fdopen makes of its descriptor.
ssize_t ReadDescriptor(void* cookie, char* buffer, size_t size)
{
    return read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buffer, size);
}

int CloseDescriptor(void* cookie)
{
    // fclose is no cancellation point, and owners close streams in their
    // destructors: close() here must not act on a host's cancellation.
    const tCancellationHeldOff heldOff;
    return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

bool SystemPath(const WCHAR* path, std::string& systemPath)
{
    try
    {
        if (ToSystemPath(path, systemPath))
            return true;
        errno = EINVAL;
    }
    catch (const std::bad_alloc&)
    {
        errno = ENOMEM;
    }
    return false;
}
} // namespace

FILE* OpenForReading(const WCHAR* path, struct _stat64& info, bool& known)
{
    known = false;
    std::string systemPath;
    if (!path || !SystemPath(path, systemPath))
    {
        if (!path)
            errno = EINVAL;
        return nullptr;
    }
    // Opened as _wfopen opens: never waiting for a pipe's writer.
    tDescriptorOwner descriptor(open(systemPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.IsValid())
        return nullptr;
    struct stat status;
    known = fstat(descriptor.Get(), &status) == 0;
    if (known && S_ISDIR(status.st_mode))
    {
        known = false;
        errno = EACCES;
        return nullptr;
    }
    if (known)
    {
        info.st_mode = static_cast<unsigned int>(status.st_mode);
        info.st_size = static_cast<int64_t>(status.st_size);
    }
    if (!known || !S_ISREG(status.st_mode))
    {
        const int flags = fcntl(descriptor.Get(), F_GETFL);
        if (flags == -1 || fcntl(descriptor.Get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
        {
            known = false;
            return nullptr;
        }
    }
    cookie_io_functions_t functions{};
    functions.read = ReadDescriptor;
    functions.close = CloseDescriptor;
    FILE* stream = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(descriptor.Get())), "r", functions);
    if (!stream)
    {
        known = false;
        errno = ENOMEM;
        return nullptr;
    }
    descriptor.Release(); // the stream closes it now
    return stream;
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode)
{
    int flags = 0;
    if (!path || !mode || !OpenFlags(mode, flags))
    {
        errno = EINVAL;
        return nullptr;
    }
    std::string systemPath;
    if (!SystemPath(path, systemPath))
        return nullptr;
    // Without O_NONBLOCK, opening a pipe waits for a writer, forever if none
    // comes. The descriptor is the driver's own: no child of the host gets it.
    tDescriptorOwner descriptor(open(systemPath.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!descriptor.IsValid())
        return nullptr;
    struct stat info;
    const bool known = fstat(descriptor.Get(), &info) == 0;
    if (known && S_ISDIR(info.st_mode))
    {
        errno = EACCES;
        return nullptr;
    }
    // Reads and writes block as with any stream; only the open could not
    // wait. On a regular file the flag does nothing (open(2)), so it stays:
    // two calls less for every file read.
    if (!known || !S_ISREG(info.st_mode))
    {
        const int status = fcntl(descriptor.Get(), F_GETFL);
        if (status == -1 || fcntl(descriptor.Get(), F_SETFL, status & ~O_NONBLOCK) == -1)
            return nullptr;
    }
    FILE* file = fdopen(descriptor.Get(), StreamMode(flags));
    if (file)
        descriptor.Release(); // the stream closes it now
    return file;
}

int _fileno(FILE* stream)
{
    return fileno(stream);
}

int _fstat64(int descriptor, struct _stat64* info)
{
    struct stat system;
    if (!info || fstat(descriptor, &system) != 0)
    {
        errno = info ? errno : EINVAL;
        return -1;
    }
    info->st_mode = static_cast<unsigned int>(system.st_mode);
    info->st_size = static_cast<int64_t>(system.st_size);
    return 0;
}
