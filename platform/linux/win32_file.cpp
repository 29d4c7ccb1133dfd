#include "platform/win32.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/systempath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct tFoundEntry
{
    std::string name; // UTF-8, as on disk
    struct stat info;
};

// An open search: every matching entry, read when the search starts.
struct tSearch
{
    std::vector<tFoundEntry> entries;
    size_t next = 0;
};

char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" matches any run of characters, "?" any one character.
bool Matches(const char* pattern, const char* name)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name)
    {
        if (*pattern == '*')
        {
            star = pattern++;
            resume = name;
        }
        else if (*pattern == '?' || (*pattern && Fold(*pattern) == Fold(*name)))
        {
            ++pattern;
            ++name;
        }
        else if (star)
        {
            pattern = star + 1;
            name = ++resume;
        }
        else
        {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool FillData(const tFoundEntry& entry, LPWIN32_FIND_DATAW data)
{
    std::memset(data, 0, sizeof *data);
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry.name.c_str(), -1, data->cFileName, MAX_PATH);
    if (units <= 0)
        return false;
    data->dwFileAttributes = S_ISDIR(entry.info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    constexpr uint64_t kEpochDifference = 11644473600ull; // seconds from 1601 to 1970
    const uint64_t time = (static_cast<uint64_t>(entry.info.st_mtim.tv_sec) + kEpochDifference) * 10000000ull +
                          static_cast<uint64_t>(entry.info.st_mtim.tv_nsec) / 100u;
    data->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(time);
    data->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(time >> 32);
    data->ftCreationTime = data->ftLastWriteTime;
    data->ftLastAccessTime = data->ftLastWriteTime;
    const uint64_t size = static_cast<uint64_t>(entry.info.st_size);
    data->nFileSizeLow = static_cast<DWORD>(size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    return true;
}

bool StatEntry(const std::string& path, struct stat& info)
{
    return stat(path.c_str(), &info) == 0 || lstat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A backslash, or a control character (1 to 31), which Windows file names
// never hold.
bool HoldsCharacterNoWindowsNameHas(const std::string& name)
{
    for (const char c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// Collects the matching entries; returns the Windows error number.
DWORD Collect(const std::string& path, tSearch& search)
{
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);

    if (name.empty())
        return IsDirectory(directory) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;

    if (name.find_first_of("*?") == std::string::npos)
    {
        tFoundEntry entry{name, {}};
        if (StatEntry(path, entry.info))
        {
            search.entries.push_back(entry);
            return ERROR_SUCCESS;
        }
        return IsDirectory(directory) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }

    // Closed on every path: collecting may run out of memory.
    const tListingOwner listing(opendir(directory.c_str()));
    if (!listing.IsValid())
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    while (const dirent* item = readdir(listing.Get()))
    {
        if (!Matches(name.c_str(), item->d_name))
            continue;
        tFoundEntry entry{item->d_name, {}};
        // Names that are not UTF-8, too long or hold a backslash or a control
        // character cannot exist on Windows. A backslash would also turn into
        // a separator when the caller opens the entry by its path, naming
        // some other file; a line break would break the lines of a listing.
        const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry.name.c_str(), -1, nullptr, 0);
        if (units <= 0 || units > MAX_PATH || HoldsCharacterNoWindowsNameHas(entry.name))
            continue;
        if (!StatEntry(prefix + entry.name, entry.info))
            continue;
        search.entries.push_back(entry);
    }
    return search.entries.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}
} // namespace

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    if (!pattern || !data)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Like the system call, it reports a lack of memory as an error number.
    std::unique_ptr<tSearch> search;
    DWORD error = ERROR_SUCCESS;
    try
    {
        std::string path;
        if (!ToSystemPath(pattern, path))
            error = ERROR_INVALID_PARAMETER;
        else
        {
            search.reset(new tSearch);
            error = Collect(path, *search);
        }
    }
    catch (const std::bad_alloc&)
    {
        error = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (error != ERROR_SUCCESS)
    {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    FillData(search->entries[search->next++], data);
    return search.release();
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data)
{
    if (!handle || handle == INVALID_HANDLE_VALUE || !data)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    tSearch* search = static_cast<tSearch*>(handle);
    if (search->next >= search->entries.size())
    {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    FillData(search->entries[search->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<tSearch*>(handle);
    return TRUE;
}
