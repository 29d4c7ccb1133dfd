// The registry calls over a registry editor export file; see win32_registry.h.
#include "platform/win32.h"
#include "base/hexdigit.h"
#include "base/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct tRegistryKey
{
    struct tValue
    {
        DWORD type;
        std::vector<BYTE> data;
    };
    std::string path; // full path from the root name, without trailing backslash
    // Names are matched without regard to ASCII case, as the registry does.
    std::map<std::string, tValue> values;
};

namespace
{
constexpr char kDefaultRegistryFile[] = "/etc/vedovodiv/registry.reg";
constexpr char kRegistryFileVariable[] = "VEDOVODIV_REGISTRY";

std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

const char* PredefinedRootName(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT)
        return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS)
        return "HKEY_USERS";
    if (key == HKEY_CURRENT_CONFIG)
        return "HKEY_CURRENT_CONFIG";
    return nullptr;
}

void AppendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80)
        out += static_cast<char>(codePoint);
    else if (codePoint < 0x800)
    {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16LE bytes to UTF-8; an unpaired surrogate becomes U+FFFD and an odd
// last byte is dropped.
std::string Utf16LeToUtf8(const BYTE* bytes, size_t size)
{
    std::string out;
    const size_t units = size / 2;
    for (size_t i = 0; i < units; ++i)
    {
        uint32_t unit = bytes[2 * i] | (bytes[2 * i + 1] << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units)
        {
            const uint32_t low = bytes[2 * i + 2] | (bytes[2 * i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000)
            {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// The Windows error number for a failed open or read of the registry file.
// The registry helper turns them into: 2 -52006 (no registry: the key is
// missing), 5 -52009, 8 -52000, and 4 and 1117 -52003 (the file exists but
// cannot be read now; the next open tries again).
LONG FileError(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENXIO: // a socket or a device without its driver: not a file
        return ERROR_BADDB;
    default:
        return ERROR_IO_DEVICE;
    }
}

// The whole registry file as UTF-8 text, or an error number. Only a regular
// file is read: a FIFO would block the caller (and with it the driver's lock)
// and a device such as /dev/zero never ends, so anything else is a registry
// file in no usable form (ERROR_BADDB). Opening never blocks, never makes a
// terminal the process's controlling one and never leaks into a child.
// `check`, when given, learns the path and the errno of a failure.
LONG ReadRegistryFile(std::string& text, tRegistryFileCheck* check = nullptr)
{
    const char* path = RegistryFilePath();
    if (check)
        check->path = path;
    const auto failed = [check](int error) {
        if (check)
            check->systemError = error;
        return FileError(error);
    };
    const tDescriptorOwner file(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsValid())
        return failed(errno);
    struct stat info;
    if (fstat(file.Get(), &info) != 0)
        return failed(errno);
    if (!S_ISREG(info.st_mode))
        return ERROR_BADDB;
    // Nothing is allocated for a file too large to be one (a sparse file
    // may claim any size), nor read on past the bound should it grow.
    const auto tooLarge = [check](uint64_t size) {
        if (check)
            check->tooLarge = size;
        return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    };
    if (static_cast<uint64_t>(info.st_size) > kMaxRegistryFileBytes)
        return tooLarge(static_cast<uint64_t>(info.st_size));

    // Read straight into the text, sized by the file (one byte more, so that
    // the end shows at once) and grown should it grow: no block on the
    // stack of a host's thread, whose stack may be small.
    std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t used = 0;
    for (;;)
    {
        if (used > kMaxRegistryFileBytes)
            return tooLarge(used);
        if (used == bytes.size())
            bytes.resize(std::min<size_t>(2 * bytes.size(), kMaxRegistryFileBytes + 1));
        const ssize_t got = read(file.Get(), &bytes[used], bytes.size() - used);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        used += static_cast<size_t>(got);
    }
    bytes.resize(used);

    if (bytes.size() >= 2 && static_cast<BYTE>(bytes[0]) == 0xFF && static_cast<BYTE>(bytes[1]) == 0xFE)
        text = Utf16LeToUtf8(reinterpret_cast<const BYTE*>(bytes.data()) + 2, bytes.size() - 2);
    else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = bytes.substr(3);
    else
        text = std::move(bytes);
    return ERROR_SUCCESS;
}

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads a quoted text at the start of `text` with the format's two escapes,
// a doubled backslash and a backslash before a quote; any other backslash
// stays as it is. Moves `text` past it.
bool ReadQuoted(std::string_view& text, std::string& out)
{
    if (text.empty() || text[0] != '"')
        return false;
    out.clear();
    for (size_t i = 1; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '"')
        {
            text.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
            out += text[++i];
        else
            out += c;
    }
    return false;
}

// "01,ab,..." (spaces and line continuations already removed by the caller).
// A list ending in a comma is refused: it is what remains of a file torn
// after a line ending in ",\".
bool ReadHexBytes(std::string_view text, std::vector<BYTE>& out)
{
    out.clear();
    while (!text.empty())
    {
        if (text.size() < 2 || HexDigitValue(text[0]) < 0 || HexDigitValue(text[1]) < 0)
            return false;
        out.push_back(static_cast<BYTE>(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1])));
        text.remove_prefix(2);
        if (!text.empty())
        {
            // A comma always announces another byte: one at the end is a
            // list cut short.
            if (text[0] != ',' || text.size() == 1)
                return false;
            text.remove_prefix(1);
        }
    }
    return true;
}

// Parses the data after "=". Returns false for data the format does not
// allow; `erase` is set for the deletion form "-".
bool ReadValueData(std::string_view data, bool unicodeFile, tRegistryKey::tValue& value, bool& erase)
{
    erase = false;
    data = Trim(data);
    if (data == "-")
    {
        erase = true;
        return true;
    }
    if (!data.empty() && data[0] == '"')
    {
        std::string text;
        if (!ReadQuoted(data, text) || !Trim(data).empty())
            return false;
        value.type = REG_SZ;
        value.data.assign(text.begin(), text.end());
        value.data.push_back(0);
        return true;
    }
    if (data.compare(0, 6, "dword:") == 0)
    {
        const std::string_view digits = data.substr(6);
        if (digits.size() != 8)
            return false;
        uint32_t number = 0;
        for (char c : digits)
        {
            if (HexDigitValue(c) < 0)
                return false;
            number = number * 16 + static_cast<uint32_t>(HexDigitValue(c));
        }
        value.type = REG_DWORD;
        value.data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                      static_cast<BYTE>(number >> 24)};
        return true;
    }
    if (data.compare(0, 3, "hex") != 0)
        return false;
    data.remove_prefix(3);
    value.type = REG_BINARY;
    if (!data.empty() && data[0] == '(')
    {
        const size_t close = data.find(')');
        if (close == std::string_view::npos || close == 1)
            return false;
        DWORD type = 0;
        for (char c : data.substr(1, close - 1))
        {
            if (HexDigitValue(c) < 0)
                return false;
            type = type * 16 + static_cast<DWORD>(HexDigitValue(c));
        }
        value.type = type;
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data[0] != ':')
        return false;
    data.remove_prefix(1);
    std::string compact;
    for (char c : data)
        if (c != ' ' && c != '\t' && c != '\\' && c != '\r' && c != '\n')
            compact += c;
    if (!ReadHexBytes(compact, value.data))
        return false;
    // Texts in a UTF-16 export are UTF-16LE; the narrow calls give them as UTF-8.
    if (unicodeFile && (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ))
    {
        const std::string text = Utf16LeToUtf8(value.data.data(), value.data.size());
        value.data.assign(text.begin(), text.end());
    }
    return true;
}

// Fills `key` with the values of key `key.path` from the file text. A key
// exists when it or one of its subkeys has a key line. `check`, when given,
// learns where a malformed file goes wrong.
LONG LoadKey(const std::string& text, tRegistryKey& key, tRegistryFileCheck* check = nullptr)
{
    const std::string wanted = FoldCase(key.path);
    bool found = false;
    bool inKey = false;
    bool headerSeen = false;
    bool unicodeFile = false;
    size_t lineNumber = 0; // of the last line taken
    const auto malformed = [&](size_t at, const char* problem, bool header = false) {
        if (check)
        {
            check->line = at;
            check->problem = problem;
            check->header = header;
        }
        return ERROR_BADDB;
    };

    size_t position = 0;
    while (position < text.size())
    {
        size_t end = text.find('\n', position);
        if (end == std::string::npos)
            end = text.size();
        std::string line(text, position, end - position);
        position = end + 1;
        const size_t first = ++lineNumber;

        std::string_view view = Trim(line);
        if (view.empty() || view[0] == ';')
            continue;
        if (!headerSeen)
        {
            if (view == "Windows Registry Editor Version 5.00")
                unicodeFile = true;
            else if (view != "REGEDIT4")
                return malformed(first,
                                 "the file's first line is neither \"Windows Registry Editor Version 5.00\" nor "
                                 "\"REGEDIT4\"",
                                 true);
            headerSeen = true;
            continue;
        }
        if (view[0] == '[')
        {
            const size_t close = view.rfind(']');
            if (close == std::string_view::npos)
                return malformed(first, "a key line without its closing \"]\"");
            const std::string_view name = view.substr(1, close - 1);
            // "[-key]" deletes a key: nothing below it exists.
            inKey = false;
            if (!name.empty() && name[0] != '-')
            {
                const std::string folded = FoldCase(name);
                inKey = folded == wanted;
                if (inKey || (folded.size() > wanted.size() && folded.compare(0, wanted.size(), wanted) == 0 &&
                              folded[wanted.size()] == '\\'))
                    found = true;
            }
            continue;
        }
        if (!inKey)
            continue;

        // A hexadecimal list may go on over lines ending in a backslash.
        while (Trim(line).size() > 0 && Trim(line).back() == '\\' && position < text.size())
        {
            end = text.find('\n', position);
            if (end == std::string::npos)
                end = text.size();
            line += std::string(text, position, end - position);
            position = end + 1;
            ++lineNumber;
        }
        view = Trim(line);
        // A continuation the file ends before: a torn file (one being
        // rewritten), whose value would read as a shorter one.
        if (view.back() == '\\')
            return malformed(first, "the file ends inside this value, continued with \"\\\"");

        std::string name;
        if (view[0] == '@')
            view.remove_prefix(1);
        else if (!ReadQuoted(view, name))
            return malformed(first, "a value line begins with neither a quoted name nor \"@\"");
        view = Trim(view);
        if (view.empty() || view[0] != '=')
            return malformed(first, "no \"=\" after the value's name");
        view.remove_prefix(1);

        tRegistryKey::tValue value{REG_NONE, {}};
        bool erase = false;
        if (!ReadValueData(view, unicodeFile, value, erase))
            return malformed(first, "the data after \"=\" is neither a quoted text nor dword:, hex: or hex(n): data");
        if (erase)
            key.values.erase(FoldCase(name));
        else
            key.values[FoldCase(name)] = std::move(value);
    }
    if (!headerSeen)
        return malformed(lineNumber > 0 ? lineNumber : 1, "the file holds no line but blank lines and comments", true);
    return found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The full path of `subKey` below `key`, from the root's name, without
// trailing backslashes.
LONG KeyPath(HKEY key, LPCSTR subKey, std::string& path)
{
    const char* root = PredefinedRootName(key);
    if (!root && !key)
        return ERROR_INVALID_HANDLE;
    path = root ? std::string(root) : key->path;
    std::string_view relative = subKey ? subKey : "";
    while (!relative.empty() && relative.back() == '\\')
        relative.remove_suffix(1);
    if (!relative.empty())
    {
        if (relative[0] == '\\' || relative.find("\\\\") != std::string_view::npos)
            return ERROR_FILE_NOT_FOUND;
        path += '\\';
        path += relative;
    }
    return ERROR_SUCCESS;
}
} // namespace

const char* RegistryFilePath()
{
    const char* path = std::getenv(kRegistryFileVariable);
    return path && *path ? path : kDefaultRegistryFile;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    try
    {
        std::string path;
        const LONG named = KeyPath(key, subKey, path);
        if (named != ERROR_SUCCESS)
            return named;

        std::string text;
        const LONG read = ReadRegistryFile(text);
        if (read != ERROR_SUCCESS)
            return read;
        // Owned until handed out: loading the key may run out of memory.
        std::unique_ptr<tRegistryKey> opened(new tRegistryKey);
        opened->path = std::move(path);
        const LONG loaded = LoadKey(text, *opened);
        if (loaded != ERROR_SUCCESS)
            return loaded;
        *result = opened.release();
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    if (reserved || (data && !dataSize))
        return ERROR_INVALID_PARAMETER;
    if (!key)
        return ERROR_INVALID_HANDLE;
    // The roots hold no values of their own here.
    if (PredefinedRootName(key))
        return ERROR_FILE_NOT_FOUND;
    try
    {
        const auto found = key->values.find(FoldCase(valueName ? valueName : ""));
        if (found == key->values.end())
            return ERROR_FILE_NOT_FOUND;
        const tRegistryKey::tValue& value = found->second;
        if (type)
            *type = value.type;
        if (!dataSize)
            return ERROR_SUCCESS;
        const DWORD size = static_cast<DWORD>(value.data.size());
        if (data)
        {
            if (*dataSize < size)
            {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            if (size)
                std::memcpy(data, value.data.data(), size);
        }
        *dataSize = size;
        return ERROR_SUCCESS;
    }
    catch (const std::bad_alloc&)
    {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

LONG RegCloseKey(HKEY key)
{
    if (!key || PredefinedRootName(key))
        return key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

tRegistryFileCheck CheckRegistryFile(LPCSTR subKey)
{
    tRegistryFileCheck check;
    try
    {
        tRegistryKey key;
        std::string text;
        check.error = ReadRegistryFile(text, &check);
        if (check.error == ERROR_SUCCESS)
            check.error = KeyPath(HKEY_LOCAL_MACHINE, subKey, key.path);
        if (check.error == ERROR_SUCCESS)
            check.error = LoadKey(text, key, &check);
    }
    catch (const std::bad_alloc&)
    {
        check.error = ERROR_NOT_ENOUGH_MEMORY;
    }
    return check;
}
