#include "driver_tools/winlap/winlap.h"

#include <cstring>
#include <new>

#include "driver_tools/stringutil/stringutil.h"
#include "platform/errorcodes.h"
#include "platform/widestring.h"
#include "platform/win32owners.h"

namespace
{
// The system ran out of memory for the search itself.
bool IsOutOfMemory(DWORD error)
{
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

void VisitEntries(const char* pattern, const std::function<bool(const std::string& path)>& visit, tStatus& status)
{
    tWString widePattern;
    Utf8ToUtf16(pattern, widePattern, kCodePageUtf8, status);
    if (IsError(status))
        return;

    WIN32_FIND_DATAW entry;
    tFindOwner search(FindFirstFileW(widePattern.c_str(), &entry));
    if (!search.IsValid())
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            QM_RECORD(status, qmhwdbwarn_nothingFound);
        else if (IsOutOfMemory(error))
            QM_RECORD(status, qmapalerr_memoryFull);
        else
            QM_RECORD(status, qmhwdberr_listingFailed);
        return;
    }

    // Entries are named relative to the pattern's directory.
    size_t directoryLength = std::strlen(pattern);
    while (directoryLength > 0 && !IsSeparator(pattern[directoryLength - 1]))
        --directoryLength;
    std::string path(pattern, directoryLength);
    std::string name; // reused: its room grows to the longest name

    do
    {
        // A name without a UTF-8 form cannot be opened by its UTF-8 path: it
        // is skipped rather than hiding every other entry.
        tStatus local;
        InitStatus(local);
        Utf16ToUtf8(entry.cFileName, name, local);
        if (local.code == qmapalerr_memoryFull)
        {
            MergeStatus(status, local);
            return;
        }
        if (IsError(local))
            continue;
        path.resize(directoryLength);
        path += name;
        if (!visit(path))
            return;
    } while (FindNextFileW(search.Get(), &entry));
}
} // namespace

void VisitFiles(const char* pattern, const std::function<bool(const std::string& path)>& visit, tStatus& status)
{
    if (IsError(status))
        return;
    if (!pattern || !*pattern)
    {
        QM_RECORD(status, qmhwdberr_emptyPattern);
        return;
    }
    try
    {
        VisitEntries(pattern, visit, status);
    }
    QM_CATCH_MEMORY(status)
}

void ListFiles(const char* pattern, std::vector<std::string>& files, tStatus& status)
{
    VisitFiles(
        pattern,
        [&files](const std::string& path) {
            files.push_back(path);
            return true;
        },
        status);
}

void GetLastWriteTime(const char* path, uint64_t* lastWriteTime, tStatus& status)
{
    if (IsError(status))
        return;
    if (!lastWriteTime || !path || !*path)
    {
        QM_RECORD(status, qmhwdberr_invalidText);
        return;
    }
    try
    {
        std::string entryPath(path);
        if (entryPath.back() == '\\')
            entryPath.pop_back();
        tWString widePath;
        Utf8ToUtf16(entryPath.c_str(), widePath, kCodePageUtf8, status);
        if (IsError(status))
            return;
        // Without wildcards the search finds the entry itself, as its parent
        // directory lists it.
        WIN32_FIND_DATAW entry;
        tFindOwner search(FindFirstFileW(widePath.c_str(), &entry));
        if (!search.IsValid())
        {
            QM_RECORD(status, IsOutOfMemory(GetLastError()) ? qmapalerr_memoryFull : qmhwdberr_fileUnreadable);
            return;
        }
        *lastWriteTime =
            (static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime;
    }
    QM_CATCH_MEMORY(status)
}
