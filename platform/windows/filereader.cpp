#include "platform/filereader.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/memoryallocation.h"

bool tFileReader::Open(const WCHAR* path)
{
    Close();
    if (!path)
    {
        errno = EINVAL;
        return false;
    }
    m_Stream = _wfopen(path, L"rb");
    if (!m_Stream)
        return false;
    struct _stat64 info;
    m_Known = _fstat64(_fileno(m_Stream), &info) == 0;
    m_Regular = m_Known && (info.st_mode & _S_IFMT) == _S_IFREG;
    m_Size = m_Known ? static_cast<int64_t>(info.st_size) : 0;
    return true;
}

bool tFileReader::Open(const char* utf8Path)
{
    Close();
    if (!utf8Path)
    {
        errno = EINVAL;
        return false;
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (units <= 0)
    {
        errno = EINVAL;
        return false;
    }
    // Most paths fit the stack.
    WCHAR local[MAX_PATH];
    tMemoryOwner<WCHAR> spill;
    WCHAR* path = local;
    if (static_cast<size_t>(units) > sizeof local / sizeof local[0])
    {
        spill = AllocateBlock<WCHAR>(static_cast<size_t>(units));
        if (!spill.IsValid())
        {
            errno = ENOMEM;
            return false;
        }
        path = spill.Get();
    }
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, path, units);
    return Open(path);
}

void tFileReader::Close()
{
    if (m_Stream)
        std::fclose(m_Stream);
    m_Stream = nullptr;
    m_Known = false;
    m_Regular = false;
    m_Size = 0;
}

size_t tFileReader::Read(void* buffer, size_t size, bool& failed)
{
    const size_t got = std::fread(buffer, 1, size, m_Stream);
    if (got < size && std::ferror(m_Stream))
        failed = true;
    return got;
}
