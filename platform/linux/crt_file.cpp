#include "platform/win32.h"
#include "platform/ascii.h"
#include "base/descriptor.h"
#include "platform/linux/systempath.h"
#include "platform/filereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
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

// The UTF-8 path as the file system takes it, into `out` (of `room` bytes)
// or, when longer, into `spill`; null with errno set when it cannot be had.
// The path its UTF-16 form names converts back to the same bytes, so only
// the separators change.
const char* SystemPath(const char* path, char* out, size_t room, std::string& spill)
{
    const size_t length = std::strlen(path);
    if (!IsAsciiBytes(path, length) && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) <= 0)
    {
        errno = EINVAL;
        return nullptr;
    }
    char* copy = out;
    if (length >= room)
    {
        try
        {
            spill.assign(path, length);
        }
        catch (const std::bad_alloc&)
        {
            errno = ENOMEM;
            return nullptr;
        }
        copy = &spill[0];
    }
    else
    {
        std::memcpy(out, path, length + 1);
    }
    // Only the separators change.
    char* const end = copy + length;
    for (char* at = copy; (at = static_cast<char*>(std::memchr(at, '\\', static_cast<size_t>(end - at)))); ++at)
        *at = '/';
    return copy;
}

// Opened as _wfopen opens: never waiting for a pipe's writer. The status is
// read once, for the reader; a file that is not regular reads blocking, as
// a stream would.
int OpenDescriptor(const char* systemPath, bool& known, bool& regular, int64_t& size)
{
    tDescriptorOwner descriptor(open(systemPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor.IsValid())
        return -1;
    struct stat status;
    known = fstat(descriptor.Get(), &status) == 0;
    if (known && S_ISDIR(status.st_mode))
    {
        known = false;
        errno = EACCES;
        return -1;
    }
    regular = known && S_ISREG(status.st_mode);
    size = known ? static_cast<int64_t>(status.st_size) : 0;
    if (!regular)
    {
        const int flags = fcntl(descriptor.Get(), F_GETFL);
        if (flags == -1 || fcntl(descriptor.Get(), F_SETFL, flags & ~O_NONBLOCK) == -1)
        {
            known = false;
            return -1;
        }
    }
    return descriptor.Release();
}
} // namespace

bool tFileReader::Open(const WCHAR* path)
{
    Close();
    std::string systemPath;
    if (!path)
        errno = EINVAL;
    else if (SystemPath(path, systemPath))
        m_Descriptor = OpenDescriptor(systemPath.c_str(), m_Known, m_Regular, m_Size);
    return m_Descriptor >= 0;
}

bool tFileReader::Open(const char* utf8Path)
{
    Close();
    // Most paths fit the stack.
    char local[512];
    std::string spill;
    const char* systemPath = utf8Path ? SystemPath(utf8Path, local, sizeof local, spill) : nullptr;
    if (!utf8Path)
        errno = EINVAL;
    else if (systemPath)
        m_Descriptor = OpenDescriptor(systemPath, m_Known, m_Regular, m_Size);
    return m_Descriptor >= 0;
}

void tFileReader::Close()
{
    if (m_Descriptor >= 0)
        tDescriptorTraits::Close(m_Descriptor);
    m_Descriptor = -1;
    m_Known = false;
    m_Regular = false;
    m_Size = 0;
    m_Read = 0;
}

size_t tFileReader::Read(void* buffer, size_t size, bool& failed)
{
    size_t got = 0;
    while (got < size)
    {
        const ssize_t step = read(m_Descriptor, static_cast<char*>(buffer) + got, size - got);
        if (step > 0)
        {
            got += static_cast<size_t>(step);
            m_Read += static_cast<uint64_t>(step);
            // A regular file that gave all its status said it holds and then
            // fewer bytes than asked for is at its end: asking once more only
            // to be told so is a system call per file. Files that say they
            // are empty (those of /proc) give their text in pieces.
            if (m_Regular && m_Size > 0 && m_Read >= static_cast<uint64_t>(m_Size) && got < size)
                break;
        }
        else if (step == 0)
            break;
        else if (errno != EINTR)
        {
            failed = true;
            break;
        }
    }
    return got;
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
