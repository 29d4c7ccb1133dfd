// A file opened to be read whole, with the status of the open file (its
// type and size), which the INI reader asks of every file. On Windows the
// run-time library's stream (_wfopen "rb", _fstat64, fread); on Linux a
// descriptor of the platform layer: open, its status, the reads and close,
// with no stream to allocate and no path converted twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/win32.h"

class tFileReader
{
public:
    tFileReader() = default;
    ~tFileReader() { Close(); }
    tFileReader(const tFileReader&) = delete;
    tFileReader& operator=(const tFileReader&) = delete;

    // Opens the file for reading, never waiting (a pipe without a writer
    // opens at once); a directory cannot be opened (errno EACCES). False as
    // _wfopen fails: errno, and the last error of the system. The UTF-8 path
    // is taken as the same path in UTF-16 would be; one that is not valid
    // UTF-8 fails with EINVAL.
    bool Open(const WCHAR* path);
    bool Open(const char* utf8Path);
    void Close();

    // The status of the open file, when `Known()`.
    bool Known() const { return m_Known; }
    bool IsRegularFile() const { return m_Regular; }
    int64_t Size() const { return m_Size; }

    // Reads up to `size` bytes into `buffer`: fewer only at the end of the
    // file or when reading failed, which sets `failed`.
    size_t Read(void* buffer, size_t size, bool& failed);

private:
    bool m_Known = false;
    bool m_Regular = false;
    int64_t m_Size = 0;
#ifdef _WIN32
    std::FILE* m_Stream = nullptr;
#else
    int m_Descriptor = -1;
    uint64_t m_Read = 0; // bytes read so far
#endif
};
