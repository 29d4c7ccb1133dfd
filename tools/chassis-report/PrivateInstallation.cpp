/*
 * Lets a run of the tool show the driver an installation of the run's own while the machine's
 * registry stays as it is. A scratch directory holds files for as long as its object lives, and
 * its path, or another one, is turned into an install value that UsePrivateRegistry puts into a
 * substitute registry. On Windows that registry is a temporary key mapped over HKEY_LOCAL_MACHINE;
 * elsewhere it is a registry text in memory, named by an environment variable. Both act on the
 * whole process, so the call has to come before the driver reads its registry.
 */
#include "PrivateInstallation.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Text.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>

#include "platform/traceoutput.h"
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#endif

// Reports no failure itself: m_Path stays empty when there is no temporary directory or all 100
// names fail, so a caller has to check the path before using it.
cScratchDirectory::cScratchDirectory(const std::string& prefix)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        return;
#ifdef _WIN32
    const unsigned process = static_cast<unsigned>(_getpid());
#else
    const unsigned process = static_cast<unsigned>(getpid());
#endif
    // A name no other run takes: one that exists, whoever made it, is
    // passed over.
    for (unsigned attempt = 0; attempt < 100; ++attempt)
    {
        const std::filesystem::path candidate =
            base / (prefix + "-" + std::to_string(process) + "-" + std::to_string(attempt));
        // create_directory returns false without an error for a directory that already exists.
        // Only a true result proves that this run made it, which matters because the destructor
        // deletes the whole tree.
        if (std::filesystem::create_directory(candidate, error) && !error)
        {
            m_Path = candidate;
            return;
        }
    }
}

cScratchDirectory::~cScratchDirectory()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor; what
    // cannot be removed is left behind.
    std::error_code error;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, error);
}

tInstallValue InstallValueFor(const std::string& directory)
{
    tInstallValue value;
    value.present = true;
    value.type = REG_SZ;
    value.data = directory;
    // Either separator counts as an ending on both platforms, so "/tmp/x" becomes "/tmp/x/" while
    // "/tmp/x/" stays as it is. An empty directory becomes the separator alone.
    if (value.data.empty() || (value.data.back() != '/' && value.data.back() != '\\'))
#ifdef _WIN32
        value.data += '\\';
#else
        value.data += '/';
#endif
    return value;
}

#ifdef _WIN32
namespace
{
std::wstring Wide(const std::string& text)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted,
    // and an empty text measures 0 and gives an empty result.
    const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(units > 0 ? static_cast<size_t>(units) : 0, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

tWords WindowsError(const char* what, LONG error)
{
    return tWords(Format("%s (Windows error %ld)", what, static_cast<long>(error)));
}

// The key of the user's own that stands for HKEY_LOCAL_MACHINE in this
// process, removed with the mapping when the process ends.
class cPrivateKey
{
public:
    ~cPrivateKey()
    {
        if (m_Name.empty())
            return;
        // The mapping is undone before the key behind it is deleted, so HKEY_LOCAL_MACHINE does
        // not point at a deleted key.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_Name.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, m_Name.c_str());
    }

    // Maps HKEY_LOCAL_MACHINE to a new, empty key; once per process.
    bool Map(tWords& why)
    {
        if (!m_Name.empty())
            return true;
        // Directly below the user's root, where no Wow6432Node lies on the
        // way: the 32-bit view the driver asks for then finds what was
        // written for it.
        for (unsigned attempt = 0; attempt < 100; ++attempt)
        {
            const std::wstring name =
                L"Vedovodiv chassis-report " + std::to_wstring(_getpid()) + L"-" + std::to_wstring(attempt);
            HKEY key = nullptr;
            DWORD disposition = 0;
            // Volatile, so the key is never saved to disk, even when the process ends without
            // running the destructor.
            const LONG created = RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                                 KEY_ALL_ACCESS, nullptr, &key, &disposition);
            if (created != ERROR_SUCCESS)
            {
                why = WindowsError("no key of the user's own can be made for a registry of the run's own", created);
                return false;
            }
            // RegCreateKeyExW also succeeds by opening an existing key. Using that one would share
            // another run's values and delete them at the end, so the next number is tried.
            if (disposition != REG_CREATED_NEW_KEY)
            {
                RegCloseKey(key);
                continue;
            }
            const LONG mapped = RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
            RegCloseKey(key);
            m_Name = name;
            if (mapped != ERROR_SUCCESS)
            {
                why = WindowsError("HKEY_LOCAL_MACHINE cannot be mapped to a registry of the run's own", mapped);
                return false;
            }
            return true;
        }
        why = "no key of the user's own can be made for a registry of the run's own: every name is taken";
        return false;
    }

private:
    std::wstring m_Name;
};

// Writes a value below the mapped HKEY_LOCAL_MACHINE, in the view the
// driver reads.
LONG WriteValue(const char* keyPath, const wchar_t* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    // Below a volatile key Windows accepts only volatile subkeys, so this option has to match the
    // one Map uses.
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    if (type == REG_SZ || type == REG_EXPAND_SZ)
    {
        // Text is stored as UTF-16 with its terminator counted: five characters take 12 bytes.
        // Other types go in byte for byte, with nothing added.
        const std::wstring text = Wide(data);
        result = RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    else
        result = RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return result;
}

// The machine's trace setting, which the mapping would hide from the driver.
bool MachineTrace(std::string& utf8)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTraceRegistryKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    std::wstring value;
    // Asks for type and size first; a missing value, another type or more than 65536 bytes counts
    // as no setting.
    bool read = RegQueryValueExW(key, L"Trace", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
                size <= 65536;
    if (read)
    {
        // A registry text need not end in a null, so one zero character more is reserved: 10 bytes
        // give 6 characters. The wcslen below then stops inside the buffer and cuts the padding
        // off.
        value.assign(size / sizeof(wchar_t) + 1, L'\0');
        read =
            RegQueryValueExW(key, L"Trace", nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    if (!read)
        return false;
    value.resize(wcslen(value.c_str()));
    // With -1 as the length the count includes the terminator: "on" gives 3, and the string is
    // sized to 2.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, nullptr, 0, nullptr, nullptr);
    utf8.assign(bytes > 1 ? static_cast<size_t>(bytes) - 1 : 0, '\0');
    if (bytes > 1)
        WideCharToMultiByte(CP_UTF8, 0, value.c_str(), -1, &utf8[0], bytes, nullptr, nullptr);
    return true;
}
} // namespace

bool UsePrivateRegistry(const tInstallValue& value, tWords& why)
{
    static cPrivateKey key;
    std::string trace;
    // Has to be read before Map, after which HKEY_LOCAL_MACHINE leads to the empty key.
    const bool hasTrace = MachineTrace(trace);
    if (!key.Map(why))
        return false;
    // Without the copy only VEDOVODIV_TRACE switches the trace on.
    if (hasTrace)
        WriteValue(kTraceRegistryKey, L"Trace", REG_SZ, trace);
    // Without a value the mapped registry simply holds no install path, which is a valid setup and
    // not a failure.
    if (!value.present)
        return true;
    const LONG written = WriteValue(cPxiFilePaths::kInstallKey, L"Path", value.type, value.data);
    if (written != ERROR_SUCCESS)
    {
        why = WindowsError("the value \"Path\" cannot be written to the registry of the run's own", written);
        return false;
    }
    return true;
}
#else
namespace
{
// A text as a quoted text of the registry file: a backslash and a quote
// escaped with a backslash.
std::string RegistryQuoted(const std::string& text)
{
    // For example, C:\a is written as "C:\\a". Line breaks pass through unchanged, so the caller
    // has to refuse them first.
    std::string quoted = "\"";
    for (const char c : text)
    {
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
} // namespace

bool MemoryFile(const std::string& text, const char* name, std::string& path, tWords& why)
{
    const int file = memfd_create(name, MFD_CLOEXEC);
    if (file < 0)
    {
        why = Outside(std::strerror(errno));
        return false;
    }
    // write may take only part of the text, so the loop goes on from the bytes taken so far; an
    // interrupted call is repeated from the same place.
    for (std::size_t at = 0; at < text.size();)
    {
        const ssize_t written = write(file, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            why = Outside(std::strerror(errno));
            close(file);
            return false;
        }
        at += static_cast<std::size_t>(written);
    }
    // Left open for the whole run: its path names it.
    path = "/proc/self/fd/" + std::to_string(file);
    return true;
}

bool UsePrivateRegistry(const tInstallValue& value, tWords& why)
{
    // When no value is present the file consists of this header alone, a registry without any key.
    std::string text = "Windows Registry Editor Version 5.00\n";
    if (value.present)
    {
        // The format is read line by line, so a break inside the quoted text would end the entry
        // early.
        if (value.data.find_first_of("\r\n") != std::string::npos)
        {
            why = "a path that holds a line break cannot be named in a registry file";
            return false;
        }
        text += std::string("\n[HKEY_LOCAL_MACHINE\\") + cPxiFilePaths::kInstallKey + "]\n\"" +
                cPxiFilePaths::kInstallValue + "\"=";
        // The driver reads both text types alike.
        if (value.type == REG_SZ || value.type == REG_EXPAND_SZ)
            text += RegistryQuoted(value.data);
        else
        {
            // Other types become their number and bytes in hex: type 3 with the bytes 1 and 255
            // gives hex(3):01,ff. The cast to unsigned char keeps bytes from 0x80 up at two digits
            // where char is signed.
            text += Format("hex(%x):", static_cast<unsigned>(value.type));
            for (std::size_t i = 0; i < value.data.size(); ++i)
                text += Format("%s%02x", i ? "," : "", static_cast<unsigned char>(value.data[i]));
        }
        text += "\n";
    }
    std::string path;
    if (!MemoryFile(text, "chassis-report registry", path, why))
    {
        why = "no registry file of the run's own can be made: " + why;
        return false;
    }
    // The last argument replaces a value the variable already has, so the run's own registry wins
    // over one set by the user.
    if (setenv("VEDOVODIV_REGISTRY", path.c_str(), 1) != 0)
    {
        why = "VEDOVODIV_REGISTRY cannot be set: " + Outside(std::strerror(errno));
        return false;
    }
    return true;
}
#endif
