#include "platform/win32.h"
#include "base/descriptor.h"
#include "platform/linux/systempath.h"
#include "platform/linux/upcase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One listed entry; its name is in the search's name store.
struct tFoundEntry
{
    uint32_t name;   // offset of the UTF-16 name, NUL-terminated
    uint32_t length; // its units, the NUL included
    bool directory;
};

// An open search: every matching entry, read when the search starts and
// listed in the order upcase.h gives.
struct tSearch
{
    std::vector<WCHAR> names;
    std::vector<tFoundEntry> entries;
    size_t next = 0;
    // Of a search for one name; a listing reports none: nothing that lists
    // reads them, and a listing keeps no more of an entry than it must.
    uint64_t time = 0; // last write, 100-nanosecond units since 1601
    uint64_t size = 0;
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

void FillData(const tSearch& search, const tFoundEntry& entry, LPWIN32_FIND_DATAW data)
{
    // Every field but the name's unused tail: a search fills one record per
    // entry, and nothing reads past a name's terminator.
    std::memcpy(data->cFileName, search.names.data() + entry.name, entry.length * sizeof(WCHAR));
    data->cAlternateFileName[0] = 0;
    data->dwReserved0 = 0;
    data->dwReserved1 = 0;
    data->dwFileAttributes = entry.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    data->ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(search.time);
    data->ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(search.time >> 32);
    data->ftCreationTime = data->ftLastWriteTime;
    data->ftLastAccessTime = data->ftLastWriteTime;
    data->nFileSizeLow = static_cast<DWORD>(search.size);
    data->nFileSizeHigh = static_cast<DWORD>(search.size >> 32);
}

// A backslash, or a control character (1 to 31), which Windows file names
// never hold.
bool HoldsCharacterNoWindowsNameHas(const char* name)
{
    for (; *name; ++name)
        if (*name == '\\' || static_cast<unsigned char>(*name) < 0x20)
            return true;
    return false;
}

constexpr uint64_t kEpochDifference = 11644473600ull; // seconds from 1601 to 1970

// Adds an entry named by `name` (UTF-8, as on disk); false, adding nothing,
// when the name has no Windows form: not UTF-8, too long or holding a
// backslash or a control character. A backslash would also turn into a
// separator when the caller opens the entry by its path, naming some other
// file; a line break would break the lines of a listing. `info` null: no
// times or size are known.
bool AddEntry(tSearch& search, const char* name, bool directory, const struct stat* info)
{
    if (HoldsCharacterNoWindowsNameHas(name))
        return false;
    WCHAR wide[MAX_PATH];
    // An ASCII name, the common case, is widened unit by unit.
    int units = 0;
    while (units < MAX_PATH && name[units] != 0 && static_cast<unsigned char>(name[units]) < 0x80)
    {
        wide[units] = static_cast<WCHAR>(name[units]);
        ++units;
    }
    if (units < MAX_PATH && name[units] == 0)
        wide[units++] = 0;
    else
        units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide, MAX_PATH);
    if (units <= 0)
        return false;
    // Offsets are 32 bits: a listing of more than four billion units of
    // names is more than memory allows it anyway.
    if (search.names.size() > UINT32_MAX - static_cast<size_t>(units))
        throw std::bad_alloc();
    tFoundEntry entry;
    entry.name = static_cast<uint32_t>(search.names.size());
    entry.length = static_cast<uint32_t>(units);
    entry.directory = directory;
    if (info)
    {
        search.time = (static_cast<uint64_t>(info->st_mtim.tv_sec) + kEpochDifference) * 10000000ull +
                      static_cast<uint64_t>(info->st_mtim.tv_nsec) / 100u;
        search.size = static_cast<uint64_t>(info->st_size);
    }
    search.names.insert(search.names.end(), wide, wide + units);
    search.entries.push_back(entry);
    return true;
}

// Puts the entries in the order NTFS lists them. Each name's upper-case form
// is made once, as big-endian bytes with its terminator, so that comparing
// two is one memcmp in the order of the units (a terminator orders before
// any unit, so a name orders before its continuations); names equal in
// upper case, which are rare, go by their own units. Names of one directory
// often share a long beginning: the eight bytes of each key after the
// beginning all keys share, as one number, decide most comparisons alone.
void SortEntries(tSearch& search)
{
    const size_t count = search.entries.size();
    if (count < 2)
        return;
    const size_t units = search.names.size();
    std::vector<unsigned char> keys(2 * units);
    for (size_t i = 0; i < units; ++i)
    {
        const WCHAR mapped = upcase::UpcaseUnit(search.names[i]);
        keys[2 * i] = static_cast<unsigned char>(mapped >> 8);
        keys[2 * i + 1] = static_cast<unsigned char>(mapped);
    }
    const unsigned char* key = keys.data();
    // Bytes of the shared beginning, whole units, never past a terminator.
    size_t shared = 2 * (search.entries[0].length - 1);
    for (size_t e = 1; e < count && shared > 0; ++e)
    {
        const tFoundEntry& entry = search.entries[e];
        const unsigned char* first = key + 2 * search.entries[0].name;
        const unsigned char* other = key + 2 * entry.name;
        size_t same = 0;
        const size_t limit = std::min(shared, 2 * static_cast<size_t>(entry.length - 1));
        while (same < limit && first[same] == other[same])
            ++same;
        shared = same & ~static_cast<size_t>(1);
    }
    struct tSortKey
    {
        uint64_t prefix; // the eight key bytes after the shared beginning, zero-padded
        uint32_t entry;
    };
    std::vector<tSortKey> order(count);
    for (size_t e = 0; e < count; ++e)
    {
        const tFoundEntry& entry = search.entries[e];
        const unsigned char* bytes = key + 2 * entry.name + shared;
        const size_t available = 2 * entry.length - shared; // the terminator included
        uint64_t prefix = 0;
        for (size_t b = 0; b < 8; ++b)
            prefix = (prefix << 8) | (b < available ? bytes[b] : 0);
        order[e] = {prefix, static_cast<uint32_t>(e)};
    }
    const WCHAR* names = search.names.data();
    const std::vector<tFoundEntry>& entries = search.entries;
    std::sort(order.begin(), order.end(), [&](const tSortKey& left, const tSortKey& right) {
        if (left.prefix != right.prefix)
            return left.prefix < right.prefix;
        const tFoundEntry& a = entries[left.entry];
        const tFoundEntry& b = entries[right.entry];
        const size_t length = std::min(a.length, b.length);
        const int byKey = std::memcmp(key + 2 * a.name, key + 2 * b.name, 2 * length);
        if (byKey != 0)
            return byKey < 0;
        for (size_t i = 0; i < length; ++i)
            if (names[a.name + i] != names[b.name + i])
                return names[a.name + i] < names[b.name + i];
        return false;
    });
    std::vector<tFoundEntry> sorted;
    sorted.reserve(count);
    for (const tSortKey& sortKey : order)
        sorted.push_back(entries[sortKey.entry]);
    search.entries.swap(sorted);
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
        struct stat info;
        if (StatEntry(path, info))
            return AddEntry(search, name.c_str(), S_ISDIR(info.st_mode), &info) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        return IsDirectory(directory) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }

    // Closed on every path: collecting may run out of memory.
    const tListingOwner listing(opendir(directory.c_str()));
    if (!listing.IsValid())
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    const int directoryDescriptor = dirfd(listing.Get());
    while (const dirent* item = readdir(listing.Get()))
    {
        if (!Matches(name.c_str(), item->d_name))
            continue;
        // The directory says what most entries are; only a link or an entry
        // of a kind it does not tell is asked for, relative to the open
        // directory. A listing reports no times or sizes: nothing that lists
        // reads them, and a search for one name reports them.
        bool directory = item->d_type == DT_DIR;
        if (item->d_type != DT_REG && item->d_type != DT_DIR)
        {
            struct stat info;
            if (fstatat(directoryDescriptor, item->d_name, &info, 0) != 0 &&
                fstatat(directoryDescriptor, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            directory = S_ISDIR(info.st_mode);
        }
        AddEntry(search, item->d_name, directory, nullptr);
    }
    if (search.entries.empty())
        return ERROR_FILE_NOT_FOUND;
    SortEntries(search);
    return ERROR_SUCCESS;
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
    FillData(*search, search->entries[search->next++], data);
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
    FillData(*search, search->entries[search->next++], data);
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
