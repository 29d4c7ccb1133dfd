/*
 * Turns the state of a machine into a tBundle and a tBundle back into a working installation.
 * Recording collects facts, directory entries and the PCI topology in one bundle, checks its
 * limits and writes it only when it is complete. Replaying makes a scratch directory, puts the
 * entries below it, then gives a private registry a "Path" value that points there, so the files
 * have to be in place before the registry is switched. The two directions meet in the text of the
 * "registry-value" facts, which AddRegistryValue writes and ReplayedValue takes apart, so a change
 * to one needs the same change in the other.
 */
#include "CaseBundle.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "Descriptions.h"
#include "PrivateInstallation.h"
#include "Record.h"
#include "Text.h"
#include "hardware_database/cPxiFilePaths.h"
#include "hardware_database/iPxiDeviceIni.h"
#include "platform/errorcodes.h"
#include "platform/win32.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/traceoutput.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;
#endif

static_assert(bundle::kMaxKeptBytes == iPxiDeviceIni::kMaxDescriptionSize,
              "a bundle keeps every file the driver would read whole");

namespace
{
namespace fs = std::filesystem;
using bundle::tEntry;
using bundle::tKind;

#ifdef _WIN32
// Ends the scratch path in ReplayedValue when the recorded path ended in a separator of either
// kind.
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Read in both directions, by TypeName and TypeOf, so each number and each name may stand here
// only once. A type added here changes how new bundles spell it, while TypeOf still reads its
// older "type:N" spelling.
const struct
{
    uint32_t type;
    const char* name;
} kTypeNames[] = {{REG_NONE, "REG_NONE"},     {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
                  {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
                  {REG_QWORD, "REG_QWORD"}};

std::string TypeName(uint32_t type)
{
    for (const auto& known : kTypeNames)
        if (known.type == type)
            return known.name;
    // A number without a name stays readable for TypeOf: 5 is not in the table and becomes
    // "type:5".
    return "type:" + std::to_string(type);
}

// A type's number from its name; false for a word that names none.
bool TypeOf(const std::string& name, uint32_t& type)
{
    for (const auto& known : kTypeNames)
        if (name == known.name)
        {
            type = known.type;
            return true;
        }
    // After the five characters of "type:" come one to ten digits, hence the 15. Ten digits are
    // enough for 4294967295, the largest 32-bit type, and few enough that stoull cannot throw out
    // of range.
    if (name.compare(0, 5, "type:") != 0 || name.size() == 5 || name.size() > 15 ||
        name.find_first_not_of("0123456789", 5) != std::string::npos)
        return false;
    type = static_cast<uint32_t>(std::stoull(name.substr(5)) & 0xFFFFFFFFu);
    return true;
}

// The types whose data is a single string. REG_MULTI_SZ is not among them because its data holds
// NULs between its strings, and cutting at the first would lose the rest.
bool IsText(uint32_t type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// The full name as it stands in a fact. ReplayedValue builds its search text with this same
// function, so both sides agree on the form.
std::string ValueName(const char* key, const char* name)
{
    return std::string("HKEY_LOCAL_MACHINE\\") + key + "\\" + name;
}

// A path in the form the standard library's file calls take.
fs::path FileSystemPath(const std::string& utf8)
{
#ifdef _WIN32
    return fs::u8path(utf8);
#else
    return fs::path(DisplayPath(utf8));
#endif
}

// One name of a directory, as it is (a backslash is part of a Linux name).
fs::path NamePath(const std::string& name)
{
#ifdef _WIN32
    return fs::u8path(name);
#else
    return fs::path(name);
#endif
}

// On Windows the conversion can throw for a name that is not valid Unicode, which AddEntries
// catches. Elsewhere the bytes pass unchanged and need not be UTF-8; the bundle's form escapes
// those that are not.
std::string Utf8Of(const fs::path& path)
{
#ifdef _WIN32
    return path.u8string();
#else
    return path.string();
#endif
}

// The registry value `name` of `key` as a "registry-value" fact, when it
// can be read.
void AddRegistryValue(bundle::tBundle& bundle, const char* key, const char* name)
{
    uint32_t type = 0;
    std::string bytes;
    // A value that cannot be read adds no fact and no message. RecordBundle notices this by the
    // number of facts, so nothing else may be pushed here in that case.
    if (!ReadNarrowValue(key, name, type, bytes))
        return;
    // A text as the driver reads it: up to its NUL.
    if (IsText(type) || type == REG_MULTI_SZ)
        bytes = bytes.substr(0, IsText(type) ? bytes.find('\0') : bytes.size());
    // Name, type and data are parted by single spaces. Empty data leaves out the last space too,
    // so the fact ends with "REG_SZ", and ReplayedValue takes the missing space for empty data.
    bundle.facts.push_back(
        {"registry-value", ValueName(key, name) + " " + TypeName(type) + (bytes.empty() ? "" : " " + bytes)});
}

// The VEDOVODIV_* and QMPCIBRD_* variables of the environment, by name.
void AddSettings(bundle::tBundle& bundle)
{
    std::vector<std::string> settings;
    // Compares without regard to ASCII case: "vedovodiv_x=1" is cut to its first ten characters,
    // "vedovodiv_", and matches once in capitals. The shorter prefix needs nine of the ten. Only
    // the copy is changed; the fact keeps the variable's own spelling.
    const auto wanted = [](const std::string& setting) {
        std::string upper = setting.substr(0, 10);
        for (char& c : upper)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return upper.compare(0, 10, "VEDOVODIV_") == 0 || upper.compare(0, 9, "QMPCIBRD_") == 0;
    };
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
    // string and its NUL, and an empty string ends the loop.
    for (const wchar_t* at = block; at && *at; at += wcslen(at) + 1)
    {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, at, -1, nullptr, 0, nullptr, nullptr);
        // With a length of -1 the call counts the NUL as well, so the string is made one shorter.
        // The second call writes that NUL onto the string's own terminator. A failed conversion
        // gives 0 and an empty setting, which the filter drops.
        std::string setting(bytes > 1 ? static_cast<size_t>(bytes) - 1 : 0, '\0');
        if (bytes > 1)
            WideCharToMultiByte(CP_UTF8, 0, at, -1, &setting[0], bytes, nullptr, nullptr);
        if (wanted(setting))
            settings.push_back(setting);
    }
    if (block)
        FreeEnvironmentStringsW(block);
#else
    for (char** at = environ; at && *at; ++at)
        if (wanted(*at))
            settings.push_back(*at);
#endif
    // The order of the environment is arbitrary; sorted, the same settings give the same lines in
    // every bundle.
    std::sort(settings.begin(), settings.end());
    for (const std::string& setting : settings)
        bundle.facts.push_back({"setting", setting});
}

// A regular file's size, content (up to the size a description may have)
// and mode; false with the reason when it cannot be read.
bool ReadEntry(const fs::path& path, tEntry& entry)
{
#ifdef _WIN32
    // Windows has no permission bits to record, so hasMode stays false here and a replay elsewhere
    // falls back to 0644.
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        entry.reason = "it cannot be opened";
        return false;
    }
    std::error_code error;
    entry.size = fs::file_size(path, error);
#else
    // Without waiting: a pipe put there meanwhile opens at once.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    // The type is asked of the open descriptor, not of the path, because the file may have been
    // replaced since AddEntries looked at it.
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        entry.reason = descriptor < 0 ? std::strerror(errno) : "it is no longer a regular file";
        if (descriptor >= 0)
            close(descriptor);
        return false;
    }
    entry.size = static_cast<uint64_t>(status.st_size);
    entry.hasMode = true;
    entry.mode = status.st_mode & 07777u;
#endif
    // Such a file counts as read: its size is kept, its content stays empty, and Place recognises
    // it by that size.
    if (entry.size > bundle::kMaxKeptBytes)
    {
#ifndef _WIN32
        close(descriptor);
#endif
        return true;
    }
    char block[65536];
    for (;;)
    {
#ifdef _WIN32
        file.read(block, sizeof block);
        const std::streamsize got = file.gcount();
        if (got <= 0)
            break;
#else
        const ssize_t got = read(descriptor, block, sizeof block);
        // A signal can interrupt the read before any byte arrives; that is no end of the file.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
#endif
        entry.content.append(block, static_cast<size_t>(got));
        // Stops a file that keeps growing. The test follows the append, so the content passes the
        // limit by at most one block of 65536 bytes.
        if (entry.content.size() > bundle::kMaxKeptBytes)
            break;
    }
#ifndef _WIN32
    close(descriptor);
#endif
    // Its size is what was read, which a file that changed meanwhile may
    // not be.
    if (entry.content.size() > bundle::kMaxKeptBytes)
        entry.content.clear();
    else
        entry.size = entry.content.size();
    return true;
}

// Every entry of the description directory, by name.
void AddEntries(bundle::tBundle& bundle, const std::string& directory, FILE* errors)
{
    std::error_code error;
    fs::directory_iterator listing(FileSystemPath(directory), error);
    std::vector<std::pair<std::string, fs::path>> found;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error))
    {
        const fs::path& path = listing->path();
        try
        {
            // The name goes into the bundle and the full path serves to read the file. A name that
            // cannot be converted costs only that one entry.
            found.emplace_back(Utf8Of(path.filename()), path);
        }
        catch (const std::exception&)
        {
            std::fprintf(errors, "chassis-report: warning: a file of %s whose name is not Unicode is left out\n",
                         ShownPath(directory).c_str());
        }
    }
    // Directories are listed in no fixed order; sorting makes bundles of the same directory
    // comparable.
    std::sort(found.begin(), found.end());
    for (const auto& file : found)
    {
        tEntry entry;
        entry.name = file.first;
        std::error_code statusError;
        // Follows symbolic links: a link to a regular file is recorded as that file with its
        // content, and one without a target gives not_found. That case is asked before
        // statusError, since a missing target may set the error as well.
        const fs::file_status status = fs::status(file.second, statusError);
        if (status.type() == fs::file_type::regular)
        {
            if (!ReadEntry(file.second, entry))
                entry.kind = tKind::unreadable;
        }
        else if (status.type() == fs::file_type::directory)
            entry.kind = tKind::directory;
        else if (status.type() == fs::file_type::not_found)
        {
            entry.kind = tKind::unreadable;
            entry.reason = "a symbolic link to nothing";
        }
        else if (statusError)
        {
            entry.kind = tKind::unreadable;
            entry.reason = statusError.message();
        }
        else
            entry.kind = tKind::other;
        bundle.entries.push_back(std::move(entry));
    }
}

#ifndef _WIN32
// The version in a file's ELF version note (cmake/version_note.c.in), or "".
std::string ElfVersion(const std::string& path)
{
    // Walks the program headers to the note segments and through their notes. Both ELF classes are
    // read, but only little-endian files, and whatever does not fit ends in "".
    std::ifstream file(path, std::ios::binary);
    unsigned char header[64] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[5] != 1)
        return "";
    // These put numbers together byte by byte, so neither the alignment in the buffer nor the byte
    // order of this machine matters.
    const auto u16 = [](const unsigned char* p) { return static_cast<uint32_t>(p[0] | p[1] << 8); };
    const auto u32 = [&](const unsigned char* p) { return u16(p) | u16(p + 2) << 16; };
    const auto u64 = [&](const unsigned char* p) { return uint64_t{u32(p)} | uint64_t{u32(p + 4)} << 32; };
    // Byte 4 is the ELF class, 2 for 64-bit. It decides the offset of every field below, as the
    // two classes lay out their headers differently.
    const bool wide = header[4] == 2;
    const uint64_t table = wide ? u64(header + 32) : u32(header + 28);
    const uint32_t entrySize = wide ? u16(header + 54) : u16(header + 42);
    // The file states its own counts, so they are capped: at most 256 headers here and 65536 bytes
    // of each note segment below.
    const uint32_t entries = std::min<uint32_t>(wide ? u16(header + 56) : u16(header + 44), 256);
    for (uint32_t i = 0; i < entries && entrySize >= (wide ? 56u : 32u); ++i)
    {
        unsigned char entry[56] = {};
        if (!file.seekg(static_cast<std::streamoff>(table + uint64_t{i} * entrySize)) ||
            !file.read(reinterpret_cast<char*>(entry), wide ? 56 : 32) || u32(entry) != 4 /* PT_NOTE */)
            continue;
        const uint64_t offset = wide ? u64(entry + 8) : u32(entry + 4);
        const uint64_t size = std::min<uint64_t>(wide ? u64(entry + 32) : u32(entry + 16), 65536);
        const uint64_t align = (wide ? u64(entry + 48) : u32(entry + 28)) == 8 ? 8 : 4;
        std::vector<unsigned char> notes(static_cast<size_t>(size));
        if (!file.seekg(static_cast<std::streamoff>(offset)) ||
            !file.read(reinterpret_cast<char*>(notes.data()), static_cast<std::streamsize>(notes.size())))
        {
            // A failed read leaves the stream in an error state, and without this the reads of the
            // following headers would fail too.
            file.clear();
            continue;
        }
        // Name and descriptor are each filled up to the alignment. With 4, the ten bytes of
        // "Vedovodiv" and its NUL take 12, so in a note at 0 the descriptor starts at 12 + 12 =
        // 24; one of 6 bytes takes 8, and the next note starts at 32.
        const auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
        for (uint64_t at = 0; at + 12 <= notes.size();)
        {
            const uint32_t nameSize = u32(&notes[at]);
            const uint32_t descSize = u32(&notes[at + 4]);
            const uint32_t type = u32(&notes[at + 8]);
            // Positions are 64-bit, so the 32-bit sizes from the file cannot wrap round in the
            // sums and slip past the check against the end of the notes.
            const uint64_t name = at + 12;
            const uint64_t desc = name + padded(nameSize);
            if (desc + descSize > notes.size())
                break;
            if (type == 1 && nameSize == sizeof "Vedovodiv" && std::memcmp(&notes[name], "Vedovodiv", nameSize) == 0)
            {
                const char* text = reinterpret_cast<const char*>(&notes[desc]);
                // The descriptor may be filled with NULs or have none at all; strnlen handles both
                // and stays within it.
                return std::string(text, strnlen(text, descSize));
            }
            at = desc + padded(descSize);
        }
    }
    return "";
}
#endif

// How the driver's registry value "Path" of the bundle is to be given at the
// desk for the scratch installation `base`.
tInstallValue ReplayedValue(const bundle::tBundle& bundle, const std::string& base)
{
    // The space at the end closes the name, so a longer value name that merely begins with this
    // one does not match. The comparison ignores case, as registry names do.
    const std::string wanted = ValueName(cPxiFilePaths::kInstallKey, cPxiFilePaths::kInstallValue) + " ";
    for (const bundle::tFact& fact : bundle.facts)
    {
        if (fact.keyword != "registry-value" || fact.value.size() < wanted.size() ||
            !std::equal(wanted.begin(), wanted.end(), fact.value.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        const std::string rest = fact.value.substr(wanted.size());
        const std::size_t space = rest.find(' ');
        // A type with no space after it had empty data. Only the first space separates, so a path
        // such as "C:\Program Files\X" stays whole.
        const std::string data = space == std::string::npos ? std::string() : rest.substr(space + 1);
        tInstallValue value;
        // A type this build cannot name gives a default value, without falling back to
        // InstallValueFor below.
        if (!TypeOf(rest.substr(0, space), value.type))
            return value;
        value.present = true;
        // Data that is not a string goes back unchanged, so the driver meets the same wrong type
        // as on the machine. Only strings are redirected to the scratch directory; an empty one
        // stays empty, since that is a case of its own for the driver.
        if (!IsText(value.type))
            value.data = data;
        // The scratch installation in its place, as the machine's value
        // ended: with or without its separator, or empty.
        else if (!data.empty())
            value.data = base + (data.back() == '/' || data.back() == '\\' ? std::string(1, kSeparator) : "");
        return value;
    }
    // The machine's registry could not be read; a bundle made by hand that
    // names nothing gets the installation.
    if (bundle.Fact("registry-error"))
        return tInstallValue();
    return InstallValueFor(base);
}

// Why this system cannot hold a file of this name in a directory, or "".
std::string NameProblem(const std::string& name)
{
#ifdef _WIN32
    // The name must not be empty, as back() is called on it.
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos || name.back() == '.' || name.back() == ' ')
        return "Windows allows no such name";
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return "Windows allows no control character in a name";
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0) <= 0)
        return "its name is not UTF-8, and Windows names are Unicode";
    // Windows reserves device names with any extension and in any case: "con.txt" is cut at its
    // first dot to "con" and matches as "CON".
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    for (const char* device : {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                               "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"})
        if (stem == device)
            return "Windows gives this name to a device";
    return "";
#else
    (void)name;
    return "";
#endif
}

// Puts one entry of the bundle into the directory; false, with the reason,
// when it cannot be made here.
bool Place(const tEntry& entry, const fs::path& directory, std::string& why)
{
    why = NameProblem(entry.name);
    if (!why.empty())
        return false;
    const fs::path path = directory / NamePath(entry.name);
    std::error_code error;
    switch (entry.kind)
    {
    case tKind::directory:
        // An existing directory makes create_directory return false without setting an error,
        // hence the second message.
        if (!fs::create_directory(path, error))
            why = error ? error.message() : "it exists";
        return why.empty();
    case tKind::other:
#ifdef _WIN32
        why = "Windows has no pipe that a directory can hold";
        return false;
#else
        // A pipe: what the driver meets there is no regular file.
        if (mkfifo(path.c_str(), 0600) != 0)
            why = std::strerror(errno);
        return why.empty();
#endif
    case tKind::file:
    case tKind::unreadable:
        // Both kinds go on to be written below; an unreadable entry has no content and becomes an
        // empty file.
        break;
    }
#ifdef _WIN32
    if (entry.kind == tKind::unreadable)
    {
        why = "it could not be read on the machine, and the tool cannot make a file that this user cannot read";
        return false;
    }
#endif
    {
        // The inner block closes the stream before the file is resized and its mode set. The mode
        // has to come last, because a file with mode 0 could no longer be opened for writing by an
        // ordinary user.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << entry.content;
        if (!file.flush())
        {
            why = "it cannot be written";
            return false;
        }
    }
    // A file larger than a description may be stands as one just larger,
    // which the driver refuses as it refused the file on the machine.
    if (entry.kind == tKind::file && entry.size > bundle::kMaxKeptBytes)
        fs::resize_file(path, bundle::kMaxKeptBytes + 1, error);
#ifndef _WIN32
    // The machine's permission bits, which check judges; an unreadable file
    // stays unreadable.
    const unsigned mode = entry.kind == tKind::unreadable ? 0u : entry.hasMode ? entry.mode & 0777u : 0644u;
    // An explicit chmod, because the mode a new file gets is cut by the umask. Set-user, set-group
    // and sticky bits are recorded but masked out here: a recorded 04755 becomes 0755.
    if (chmod(path.c_str(), mode) != 0)
        why = std::strerror(errno);
#endif
    // Past the switch, only resize_file can have set this.
    if (error)
        why = error.message();
    return why.empty();
}
} // namespace

// Gives "unknown" instead of an empty text, so the facts made from it have a value.
std::string FileVersion(const std::string& path)
{
#ifdef _WIN32
    const std::wstring wide = FileSystemPath(path).wstring();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
    std::vector<BYTE> data(size);
    // A size of 0 means that the file has no version resource or cannot be read.
    if (size == 0 || !GetFileVersionInfoW(wide.c_str(), 0, size, data.data()))
        return "unknown";
    // One language and code page pair as the resource stores it, two 16-bit words in this order.
    struct tTranslation
    {
        WORD language;
        WORD codePage;
    };
    void* found = nullptr;
    UINT length = 0;
    // The length is in bytes here, and one pair takes 4; for the string below it is in characters
    // with the NUL, so more than 1 means a text that is not empty.
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &found, &length) && length >= 4)
    {
        const auto* translation = static_cast<const tTranslation*>(found);
        wchar_t query[64];
        // The string table is named by the pair in hexadecimal: language 0x0409 and code page
        // 0x04b0 give "040904b0". Only the first pair is tried.
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation->language, translation->codePage);
        if (VerQueryValueW(data.data(), query, &found, &length) && length > 1)
        {
            const wchar_t* text = static_cast<const wchar_t*>(found);
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
            std::string version(bytes > 1 ? static_cast<size_t>(bytes) - 1 : 0, '\0');
            if (bytes > 1)
                WideCharToMultiByte(CP_UTF8, 0, text, -1, &version[0], bytes, nullptr, nullptr);
            if (!version.empty())
                return version;
        }
    }
    if (VerQueryValueW(data.data(), L"\\", &found, &length) && length >= sizeof(VS_FIXEDFILEINFO))
    {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(found);
        return Format("%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                      fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
    }
    return "unknown";
#else
    const std::string version = ElfVersion(path);
    return version.empty() ? "unknown" : version;
#endif
}

// Returns 1 with nothing written when a limit is exceeded, otherwise the status of RecordTopology.
// A bundle can therefore be written although the result is not 0.
int RecordBundle(const std::string& driverPath, const std::string& bridgeLibrary, FILE* out, FILE* errors)
{
    bundle::tBundle bundle;
    const auto fact = [&bundle](const char* keyword, const std::string& value) {
        bundle.facts.push_back({keyword, value});
    };
    fact("recorded", UtcNow());
    fact("platform", MachineName());
    fact("tool", VEDO_VERSION);
    fact("driver", FileVersion(driverPath));
    fact("driver-file", DisplayPath(driverPath));
    fact("bridge-library", FileVersion(bridgeLibrary));
    fact("bridge-library-file", DisplayPath(bridgeLibrary));
    AddSettings(bundle);

#ifndef _WIN32
    fact("registry-file", RegistryFilePath());
#endif
    // The count is taken directly before the call and compared directly after it; a fact added in
    // between would pass for a registry value.
    const std::size_t values = bundle.facts.size();
    AddRegistryValue(bundle, cPxiFilePaths::kInstallKey, cPxiFilePaths::kInstallValue);
    const bool valueRead = bundle.facts.size() > values;
#ifdef _WIN32
    AddRegistryValue(bundle, kTraceRegistryKey, kTraceRegistryValue);
#endif
    const tInstallation installation = ExamineInstallation("");
    if (installation.code < 0)
    {
        const tProblem problem = DiagnoseInstallation(installation.code, tWords(installation.reason), "");
        // The keyword decides the replay. With "installation-error" InstallBundle leaves the
        // description directory out, while "registry-error" makes ReplayedValue give a default
        // value when no "Path" fact is there.
        fact(valueRead ? "installation-error" : "registry-error",
             problem.Message().plain + " (" + DescribeCode(installation.code) + ")");
    }
    // The directory can be known even though examining it failed, so this fact may stand beside an
    // error.
    if (!installation.directory.empty())
        fact("installation", DisplayPath(installation.directory));
    if (installation.code >= 0)
        AddEntries(bundle, installation.directory, errors);

    std::string topology;
    int status = RecordTopology(bridgeLibrary, topology, errors);
    // A text that begins with "#" is kept even when the status reports a failure, and that status
    // is still returned at the end.
    if (status == 0 || topology.compare(0, 1, "#") == 0)
    {
        bundle.hasTopology = true;
        bundle.topology = std::move(topology);
    }
    else
    {
        const tProblem* problem = FirstProblem();
        fact("tree-error",
             !problem ? std::string("the PCI bridge tree cannot be read")
                      : problem->Message().plain + (problem->hasCode ? " (" + DescribeCode(problem->code) + ")" : ""));
        std::fprintf(errors, "chassis-report: warning: the bundle holds no PCI tree\n");
    }

    // ParseBundle refuses more entries than this, so such a bundle could not be replayed.
    if (bundle.entries.size() > bundle::kMaxEntries)
    {
        std::fprintf(errors,
                     "chassis-report: the description directory %s holds %zu entries, more than the %zu a bundle "
                     "may have; nothing is written\n",
                     ShownPath(installation.directory).c_str(), bundle.entries.size(), bundle::kMaxEntries);
        return 1;
    }
    const std::string text = bundle::FormatBundle(bundle);
    // Measured on the finished text, since escaping writes one byte as three characters and the
    // sizes of the files alone would not tell.
    if (text.size() > bundle::kMaxBundleBytes)
    {
        std::fprintf(errors,
                     "chassis-report: the bundle would be %zu MiB, more than the %zu MiB a bundle may have: the "
                     "description directory %s holds more than chassis descriptions; nothing is written\n",
                     text.size() >> 20, bundle::kMaxBundleBytes >> 20, ShownPath(installation.directory).c_str());
        return 1;
    }
    // fputs would stop at a NUL, but the form writes control characters as %HH, so the text has
    // none.
    std::fputs(text.c_str(), out);
    return status;
}

// False, with the reason in `why`, means that no replay is possible. A single entry that cannot be
// made is only noted in `errors` and the replay goes on without it.
bool InstallBundle(const bundle::tBundle& bundle, FILE* errors, tWords& why)
{
    // Kept until the process ends: every load of the driver reads it.
    static std::unique_ptr<cScratchDirectory> scratch;
    // A second call makes the new directory before the assignment gives up the old one.
    scratch = std::make_unique<cScratchDirectory>("chassis-report-replay");
    if (scratch->Path().empty())
    {
        why = "no directory of its own can be made below the temporary directory";
        return false;
    }
    std::string base = Utf8Of(scratch->Path());
#ifndef _WIN32
    if (base.find('\\') != std::string::npos)
    {
        why = "the temporary directory's path " + OutsidePath(base) +
              " holds a backslash, which the driver takes for a separator; set TMPDIR to another";
        return false;
    }
#endif
    // A description directory that could not be listed on the machine is
    // missing at the desk too.
    if (!bundle.Fact("installation-error"))
    {
        // This name has to be the one the driver looks for below its installation path, as the
        // registry value names only the directory above.
        const fs::path directory = scratch->Path() / "PXIe Chassis";
        std::error_code error;
        if (!fs::create_directory(directory, error))
        {
            why = "the scratch installation cannot be made: " + Outside(error.message());
            return false;
        }
        // The stand-ins of files larger than a description take room on
        // a disk without sparse files: a few, as a directory may hold.
        std::size_t large = 0;
        for (const tEntry& entry : bundle.entries)
        {
            std::string problem;
            // The counter moves only for files above the limit, because && stops before it for the
            // others. Sixteen are made, of 4194305 bytes each, and the seventeenth is left out.
            const bool tooMany = entry.kind == tKind::file && entry.size > bundle::kMaxKeptBytes && ++large > 16;
            if (tooMany)
                problem = "the replay makes no more than 16 files larger than a description may be";
            if (tooMany || !Place(entry, directory, problem))
                std::fprintf(errors, "chassis-report: note: the bundle's file %s is left out of the replay: %s\n",
                             Shown(entry.name).c_str(), Shown(problem).c_str());
        }
    }
    return UsePrivateRegistry(ReplayedValue(bundle, base), why);
}
