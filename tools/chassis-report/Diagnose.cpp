#include "Diagnose.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Descriptions.h"
#include "Record.h"
#include "Text.h"
#include "driver_tools/registry/cRegistryHelper.h"
#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "base/jsonstring.h"
#include "base/shown.h"
#include "pci_bridge/cPciBrdWrapper_sc.h"
#include "platform/errorcodes.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#endif

namespace
{
bool g_Verbose = false;
bool g_HasFirst = false;

tProblem& First()
{
    static tProblem first;
    return first;
}

// Where a string member `name` of an error detail payload's text starts
// (past its opening quote), or npos. The text is the payload writer's: a
// quote inside a value is always escaped.
size_t FindMember(const std::string& text, const std::string& key)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        if (at == 0 || text[at - 1] != '\\')
            return at + key.size();
    return std::string::npos;
}

// A string member of the payload's text, unescaped; empty when it is absent.
std::string PayloadString(const std::string& text, const char* name)
{
    size_t i = FindMember(text, std::string("\"") + name + "\":\"");
    if (i == std::string::npos)
        return {};
    std::string value;
    for (; i < text.size() && text[i] != '"'; ++i)
    {
        if (text[i] != '\\' || i + 1 >= text.size())
        {
            value += text[i];
            continue;
        }
        const char escape = text[++i];
        switch (escape)
        {
        case 'b':
            value += '\b';
            break;
        case 't':
            value += '\t';
            break;
        case 'n':
            value += '\n';
            break;
        case 'f':
            value += '\f';
            break;
        case 'r':
            value += '\r';
            break;
        case 'u':
        {
            char bytes[3];
            const size_t count = jsonstring::BytesOfEscape(
                static_cast<uint32_t>(std::strtoul(text.substr(i + 1, 4).c_str(), nullptr, 16)), bytes);
            value.append(bytes, count);
            i += 4;
            break;
        }
        default:
            value += escape;
        }
    }
    return value;
}

#ifdef _WIN32
// A number member of the payload's text; -1 when it is absent.
long long PayloadNumber(const std::string& text, const char* name)
{
    const size_t i = FindMember(text, std::string("\"") + name + "\":");
    if (i == std::string::npos || i >= text.size() || text[i] == '"')
        return -1;
    return std::strtoll(text.c_str() + i, nullptr, 10);
}
#endif

std::filesystem::path FileSystemPath(const std::string& utf8)
{
#ifdef _WIN32
    return std::filesystem::u8path(utf8);
#else
    return std::filesystem::path(DisplayPath(utf8));
#endif
}

enum class tKind
{
    missing,
    directory,
    other,
    unknown, // the system cannot say (no permission to look, say)
};

tKind KindOf(const std::string& utf8)
{
    std::string path = utf8;
    // A trailing separator would make a file look missing.
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(FileSystemPath(path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return tKind::missing;
    if (error)
        return tKind::unknown;
    return status.type() == std::filesystem::file_type::directory ? tKind::directory : tKind::other;
}

bool EndsWithSeparator(const std::string& path)
{
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

#ifdef _WIN32
constexpr char kSeparator[] = "\\";
#else
constexpr char kSeparator[] = "/";
#endif

const char* TypeName(DWORD type)
{
    switch (type)
    {
    case REG_NONE:
        return "REG_NONE";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return "value of another type";
    }
}

// The registry value naming the installation directory, as far as it could
// be read: `cause` says what is wrong with the registry, or `value` holds
// the text; `where` names the file or key for people.
struct tRegistryReading
{
    tWords cause;
    std::string value;
    tWords where;
};

#ifdef _WIN32
const tWords kKeyName(std::string("HKEY_LOCAL_MACHINE\\") + cPxiFilePaths::kInstallKey);

// The command that stores `directory` (ending with a separator) as the
// value, in the 32-bit view the driver reads, as cmd.exe takes it pasted; a
// directory no pasted line can carry (see ShellWord) gives the line with a
// place holder for it.
tWords RegAdd(const std::string& directory)
{
    std::string word;
    if (!ShellWord(directory, word))
        ShellWord("<installation directory>\\", word);
    return tWords(std::string("reg add \"HKLM\\") + cPxiFilePaths::kInstallKey + "\" /v " +
                  cPxiFilePaths::kInstallValue + " /t REG_SZ /d " + word + " /reg:32 /f");
}

tWords SystemMessage(DWORD error)
{
    char* message = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0, nullptr);
    std::string text = length && message ? std::string(message, length) : std::string();
    if (message)
        LocalFree(message);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return tWords("Windows error " + std::to_string(error)) + (text.empty() ? tWords() : ": " + Outside(text));
}

tRegistryReading ReadRegistry(tProblem& problem)
{
    tRegistryReading reading;
    reading.where = "the registry key " + kKeyName;
    problem.members.push_back({"registryKey", Json(kKeyName.plain)});
    const tWords placeholder = RegAdd("<installation directory>\\");
    HKEY key = nullptr;
    const LONG opened =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, cPxiFilePaths::kInstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
    {
        HKEY other = nullptr;
        const bool in64 = RegOpenKeyExA(HKEY_LOCAL_MACHINE, cPxiFilePaths::kInstallKey, 0, KEY_READ | KEY_WOW64_64KEY,
                                        &other) == ERROR_SUCCESS;
        if (in64)
        {
            RegCloseKey(other);
            reading.cause = reading.where +
                            " exists only in the 64-bit view of the registry, and the driver reads the 32-bit "
                            "view; add it there: " +
                            placeholder;
        }
        else
            reading.cause =
                reading.where + " does not exist (in the 32-bit view, which the driver reads); add it: " + placeholder;
        return reading;
    }
    if (opened == ERROR_ACCESS_DENIED)
    {
        reading.cause = reading.where + " cannot be read by this user (" + SystemMessage(opened) +
                        "); give users read access to it";
        return reading;
    }
    if (opened != ERROR_SUCCESS)
    {
        reading.cause = reading.where + " cannot be opened (" + SystemMessage(opened) + ")";
        return reading;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG queried = RegQueryValueExA(key, cPxiFilePaths::kInstallValue, nullptr, &type, nullptr, &size);
    RegCloseKey(key);
    if (queried == ERROR_FILE_NOT_FOUND)
        reading.cause = reading.where + " has no value \"Path\"; add it: " + placeholder;
    else if (queried != ERROR_SUCCESS)
        reading.cause = "the value \"Path\" of " + reading.where + " cannot be read (" + SystemMessage(queried) + ")";
    else if (type != REG_SZ && type != REG_EXPAND_SZ)
        reading.cause = "the value \"Path\" of " + reading.where + " is a " + tWords(TypeName(type)) +
                        ", not a text; replace it: " + placeholder;
    return reading;
}
#else
const tWords kKeyName(std::string("[HKEY_LOCAL_MACHINE\\") + cPxiFilePaths::kInstallKey + "]");
// The value as the package installs it.
constexpr char kExampleValue[] = "\"Path\"=\"/etc/vedovodiv/\"";

tRegistryReading ReadRegistry(tProblem& problem)
{
    tRegistryReading reading;
    const tRegistryFileCheck check = CheckRegistryFile(cPxiFilePaths::kInstallKey);
    const char* variable = std::getenv("VEDOVODIV_REGISTRY");
    const tWords file = OutsidePath(check.path);
    reading.where = "the registry file " + file;
    problem.members.push_back({"registryFile", Json(file.plain)});
    const tWords add =
        tWords("add it with the value ") + kExampleValue + " (the installation directory, ending with \"/\")";
    switch (check.error)
    {
    case ERROR_SUCCESS:
        break;
    case ERROR_FILE_NOT_FOUND:
        if (check.systemError == ENOTDIR)
            reading.cause = reading.where + " cannot exist: a part of its path is not a directory; correct the path";
        else if (check.systemError != 0)
            reading.cause = reading.where + (variable && *variable ? " (named by VEDOVODIV_REGISTRY)" : "") +
                            " does not exist; create it with the lines \"Windows Registry Editor Version 5.00\", \"" +
                            kKeyName + "\" and " + kExampleValue + " (the installation directory, ending with \"/\")";
        else
            reading.cause = reading.where + " has no key " + kKeyName + "; " + add;
        return reading;
    case ERROR_ACCESS_DENIED:
        reading.cause = reading.where + " cannot be read by this user (" + Outside(std::strerror(check.systemError)) +
                        "); make it readable for every user (" + Command("chmod a+r", check.path) + ")";
        return reading;
    case ERROR_BADDB:
        if (check.line > 0)
        {
            reading.cause = reading.where + " is malformed at line " + tWords(std::to_string(check.line)) + ": " +
                            tWords(check.problem) +
                            (check.header ? "; begin it with the line \"Windows Registry Editor Version 5.00\""
                                          : "; correct that line");
            problem.members.push_back({"line", std::to_string(check.line)});
        }
        else
            reading.cause = reading.where + " is not a regular file; put the registry file, a text file, in its place";
        return reading;
    case ERROR_NOT_ENOUGH_MEMORY:
        if (check.tooLarge > 0)
        {
            reading.cause = reading.where + " is " + tWords(std::to_string(check.tooLarge)) + " bytes, more than the " +
                            tWords(std::to_string(kMaxRegistryFileBytes >> 20)) +
                            " MiB a registry file may have, so it is not read; put the registry file, a text file "
                            "of a few lines, in its place";
            return reading;
        }
        [[fallthrough]];
    default:
        reading.cause = reading.where + " cannot be read just now (" +
                        (check.systemError ? Outside(std::strerror(check.systemError)) : "not enough memory") +
                        "); the driver reads it again on the next request";
        return reading;
    }

    HKEY key = nullptr;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG queried = RegOpenKeyExA(HKEY_LOCAL_MACHINE, cPxiFilePaths::kInstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key);
    if (queried == ERROR_SUCCESS)
    {
        queried = RegQueryValueExA(key, cPxiFilePaths::kInstallValue, nullptr, &type, nullptr, &size);
        RegCloseKey(key);
    }
    if (queried == ERROR_FILE_NOT_FOUND)
        reading.cause = "the key " + kKeyName + " of " + reading.where + " has no value \"Path\"; add " +
                        kExampleValue + " below it (the installation directory, ending with \"/\")";
    else if (queried != ERROR_SUCCESS)
        reading.cause = reading.where + " changed while it was read; run the command again";
    else if (type != REG_SZ && type != REG_EXPAND_SZ)
        reading.cause = "the value \"Path\" in " + reading.where + " is a " + tWords(TypeName(type)) +
                        ", not a text; write it as " + kExampleValue;
    return reading;
}
#endif

// The value's bytes as the registry's narrow calls give them, up to its
// first NUL; empty when it cannot be read.
std::string NarrowValue()
{
    uint32_t type = 0;
    std::string bytes;
    ReadNarrowValue(cPxiFilePaths::kInstallKey, cPxiFilePaths::kInstallValue, type, bytes);
    return bytes.substr(0, bytes.find('\0'));
}

// Reads the value's text with the driver's own reader, after ReadRegistry
// found nothing wrong.
void ReadValueText(tRegistryReading& reading)
{
    tStatus status;
    InitStatus(status);
    uint32_t type = 0;
    uint32_t size = 0;
    const tMemoryOwner<char> value =
        cRegistryHelper::ReadValue(cPxiFilePaths::kInstallKey, cPxiFilePaths::kInstallValue, type, size, status);
    if (status.code == qmhwdberr_invalidText)
        // The driver takes the text for the system's code page, which on
        // Linux is UTF-8.
        reading.cause = "the value \"Path\"=" + OutsidePathInQuotes(NarrowValue()) + " in " + reading.where +
#ifdef _WIN32
                        " is not text of the system's code page, so the driver cannot read the installation "
                        "directory from it; name a directory whose path that code page can write";
#else
                        " is not UTF-8 text, so the driver cannot read the installation directory from it; write "
                        "the path in UTF-8";
#endif
    else if (IsError(status) || !value.IsValid())
        reading.cause = reading.where + " cannot be read (" + tWords(DescribeCode(status.code)) + ")";
    else
        reading.value = value.Get();
}

// What is wrong with the value's text: empty, or without its separator.
tWords ValueCause(const tRegistryReading& reading)
{
    const std::string description = std::string(cPxiDeviceDbManager::kDescriptionDirectory);
    if (reading.value.empty())
        return "the value \"Path\" in " + reading.where + " is empty, so the driver looks for descriptions in \"" +
               tWords(DisplayPath(description)) +
               "\" below the current directory; write the installation directory into it, ending with \"" + kSeparator +
               "\"";
    if (EndsWithSeparator(reading.value))
        return {};
    const tWords cause = "the value \"Path\"=" + OutsidePathInQuotes(reading.value) + " in " + reading.where +
                         " does not end with \"" + kSeparator + "\", so the driver looks for descriptions in " +
                         OutsidePathInQuotes(reading.value + description) + "; ";
#ifdef _WIN32
    return cause + "correct it: " + RegAdd(reading.value + "\\");
#else
    // As the registry file writes a text, which ShownInQuotes gives for a
    // path without backslashes.
    return cause + "write \"Path\"=" + OutsidePathInQuotes(reading.value + "/");
#endif
}

// What is wrong with the installation directory `base` (named `named`) or
// its description directory; empty when the tool sees nothing wrong.
tWords DirectoryCause(const std::string& base, const tWords& named, bool fromRegistry)
{
    const std::string directory = base + cPxiDeviceDbManager::kDescriptionDirectory;
    const tWords shown = OutsidePath(directory);
    switch (KindOf(base))
    {
    case tKind::missing:
        return named + " does not exist; " +
               (fromRegistry ? "correct \"Path\", or install the descriptions there" : "name an existing directory");
    case tKind::other:
        return named + " is not a directory; " +
               (fromRegistry ? "correct \"Path\"" : "name the directory that holds \"PXIe Chassis\"");
    default:
        break;
    }
    switch (KindOf(directory))
    {
    case tKind::missing:
        return named + " has no directory \"" + tWords(DisplayPath(cPxiDeviceDbManager::kDescriptionDirectory)) +
               "\"; create it and put the chassis descriptions in it";
    case tKind::other:
        return shown + " is not a directory; put the chassis descriptions in a directory of that name";
    default:
        break;
    }
    std::error_code error;
    std::filesystem::directory_iterator listing(FileSystemPath(directory), error);
    if (error == std::errc::permission_denied)
        return "the description directory " + shown + " cannot be listed by this user (permission denied); " +
#ifdef _WIN32
               "give users read access to it";
#else
               "make it readable and searchable for every user (chmod a+rx)";
#endif
    return {};
}

bool FromRegistryReader(int32_t code)
{
    return code <= qmapalerr_memoryFull && code >= qmapalerr_busy && code != qmapalerr_invalidParameter;
}

// What the system said when loading the library at `path` failed, in its
// own terms: "no such file", or the dynamic loader's message (Linux); the
// system's message and error number (Windows).
tWords LoadFailure(const std::string& path, const std::string& detail)
{
    const std::string said = PayloadString(detail, "string");
#ifdef _WIN32
    (void)path; // the system's message says all
    const long long error = PayloadNumber(detail, "code");
    std::string text = said.empty() ? "it cannot be loaded" : said;
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return error >= 0 ? Outside(text) + tWords(", Windows error " + std::to_string(error)) : Outside(text);
#else
    if (KindOf(path) == tKind::missing)
        return "no such file";
    // dlopen's message begins with the path.
    const std::string prefix = path + ": ";
    if (said.compare(0, prefix.size(), prefix) == 0)
        return Outside(said.substr(prefix.size()));
    return said.empty() ? "it cannot be loaded" : Outside(said);
#endif
}

// The binding's failure over the library at `library`, which the tool
// bound itself (`byDriver` false) or which stands for the driver's own
// search (true).
tProblem BindingProblem(const std::string& library, const tPayload& payload, bool byDriver)
{
    const std::string detail = PayloadText(payload);
    const tWords shown = OutsidePath(library);
    tProblem problem;
    problem.hasCode = true;
    problem.code = payload.code;
    problem.detail = detail;
    problem.members.push_back({"library", Json(shown.plain)});
    const std::string symbol = PayloadString(detail, "qmdynlib_symbol");
    if (!symbol.empty() || payload.code == qmpcibrderr_notBound)
    {
        problem.summary = "the PCI bridge library " + shown + " lacks the entry point " +
                          (symbol.empty() ? tWords("the driver calls") : Outside(symbol));
        problem.cause = "it is no PCI bridge library, or one of another version; install the one that comes with "
                        "the driver in its place";
        if (!symbol.empty())
            problem.members.push_back({"entryPoint", Json(symbol)});
        return problem;
    }
    if (payload.code == qmapalerr_memoryFull)
    {
        problem.summary = "not enough memory to load the PCI bridge library " + shown;
        return problem;
    }
    const bool missing = KindOf(library) == tKind::missing;
    problem.summary = missing ? "the PCI bridge library was not found" : "the PCI bridge library cannot be loaded";
    const tWords beside = shown + " (" + LoadFailure(library, detail) + ")";
    // The places in the order they were tried.
    std::vector<tWords> places{beside};
    const tWords fix = missing ? "install the PCI bridge library beside the driver"
                               : "replace the one beside the driver with a working one";
    if (!byDriver)
    {
        problem.cause = "searched beside the driver, the one place the tool looks: " + beside + "; " + fix +
                        ", or name with --library a driver that has it beside it";
    }
    else
    {
#ifdef _WIN32
        places.insert(places.begin(), tWords(kPciBridgeLibraryName) +
                                          " in the safe default directories (the host program's directory, "
                                          "System32, directories the host added)");
        problem.cause = "the driver looked for " + places[0] + ", then beside itself: " + beside + "; " + fix;
#else
        places.push_back("libqmpcibrd.so through the dynamic loader's search (LD_LIBRARY_PATH, the driver's "
                         "RUNPATH, the system's library directories)");
        problem.cause = "the driver looked beside itself: " + beside + ", then for " + places[1] + "; " + fix;
#endif
    }
    std::string list;
    for (const tWords& place : places)
        list += (list.empty() ? "" : ", ") + Json(place.plain);
    problem.members.push_back({"searched", "[" + list + "]"});
    return problem;
}
} // namespace

tWords& tWords::operator+=(const tWords& more)
{
    shown += more.shown;
    plain += more.plain;
    return *this;
}

tWords operator+(tWords words, const tWords& more)
{
    return words += more;
}

tWords operator+(tWords words, const char* own)
{
    return words += tWords(own);
}

tWords operator+(const char* own, const tWords& words)
{
    return tWords(own) += words;
}

tWords Outside(const std::string& text)
{
    tWords words;
    words.shown = Shown(text);
    words.plain = text;
    return words;
}

tWords OutsidePath(const std::string& path)
{
    return Outside(DisplayPath(path));
}

tWords OutsideInQuotes(const std::string& text)
{
    tWords words;
    words.shown = ShownInQuotes(text);
    words.plain = "\"" + text + "\"";
    return words;
}

tWords OutsidePathInQuotes(const std::string& path)
{
    return OutsideInQuotes(DisplayPath(path));
}

tWords Command(const char* command, const std::string& path)
{
    std::string word;
    if (!ShellWord(DisplayPath(path), word))
        return tWords(command) + " " + OutsidePath(path);
    return tWords(std::string(command) + " " + word);
}

tWords tProblem::Message() const
{
    if (cause.empty())
        return summary;
    return summary.empty() ? cause : summary + ": " + cause;
}

void SetVerboseProblems(bool verbose)
{
    g_Verbose = verbose;
}

bool VerboseProblems()
{
    return g_Verbose;
}

void ReportProblem(const tProblem& problem, FILE* errors)
{
    std::string text = "chassis-report: " + problem.summary.shown;
    if (problem.hasCode)
        text += " (" + DescribeCode(problem.code) + ")";
    text += "\n";
    if (!problem.cause.empty())
        text += "  " + problem.cause.shown + "\n";
    if (g_Verbose && !problem.detail.empty())
        text += "  detail: " + Shown(problem.detail) + "\n";
    std::fputs(text.c_str(), errors);
    KeepProblem(problem);
}

void KeepProblem(const tProblem& problem)
{
    if (!g_HasFirst)
    {
        g_HasFirst = true;
        First() = problem;
    }
}

const tProblem* FirstProblem()
{
    return g_HasFirst ? &First() : nullptr;
}

std::string JsonError(const tProblem& problem)
{
    std::string text = "{\"error\": {";
    text += problem.hasCode ? JsonCode(problem.code) : "\"code\": null, \"name\": null";
    text += ", \"message\": " + Json(problem.Message().plain);
    for (const auto& member : problem.members)
        text += ", " + Json(member.first) + ": " + member.second;
    if (g_Verbose && !problem.detail.empty())
        text += ", \"detail\": " + Json(problem.detail);
    return text + "}}\n";
}

std::string JsonMessageMember(int32_t code, const tProblem& diagnosis)
{
    if (code >= 0)
        return "";
    const std::string cause = diagnosis.Message().plain;
    const char* sentence = DescribeErrorCode(code).sentence;
    return ", \"message\": " + (!cause.empty() ? Json(cause) : sentence ? Json(sentence) : std::string("null"));
}

tProblem CodeProblem(int32_t code, const tWords& summary)
{
    tProblem problem;
    problem.hasCode = true;
    problem.code = code;
    problem.summary = summary;
    return problem;
}

tProblem UsageProblem(const tWords& summary, const std::string& argument)
{
    tProblem problem;
    problem.summary = summary;
    if (!argument.empty())
        problem.members.push_back({"argument", Json(argument)});
    return problem;
}

tProblem DiagnoseInstallation(int32_t code, const tWords& summary, const std::string& installDirectory)
{
    tProblem problem;
    problem.hasCode = true;
    problem.code = code;
    problem.summary = summary;
    // A value that is no text of the system's code page fails the reading
    // of the installation path with the text conversion's code.
    const bool registryCode = FromRegistryReader(code) || (code == qmhwdberr_invalidText && installDirectory.empty());
    std::string base = installDirectory;
    if (!installDirectory.empty() && !EndsWithSeparator(base))
        base += '\\';
    const auto nameDirectory = [&problem, &base]() {
        problem.members.push_back({"directory", Json(DisplayPath(base + cPxiDeviceDbManager::kDescriptionDirectory))});
    };
    if (!registryCode && code != qmhwdberr_listingFailed)
    {
        // A directory given is named whatever the code.
        if (!installDirectory.empty())
            nameDirectory();
        return problem;
    }
    tWords named;
    if (installDirectory.empty())
    {
        tRegistryReading reading = ReadRegistry(problem);
        if (reading.cause.empty())
            ReadValueText(reading);
        // A registry that cannot be read explains only the reader's codes.
        if (registryCode || !reading.cause.empty())
        {
            problem.cause = registryCode ? reading.cause : tWords();
            return problem;
        }
        problem.cause = ValueCause(reading);
        if (!problem.cause.empty())
            return problem;
        base = reading.value;
        named = "the installation directory " + OutsidePath(base) + " (the value \"Path\" in " + reading.where + ")";
    }
    else
        named = "the directory " + OutsidePath(base) + " given with --install-dir";
    nameDirectory();
    problem.cause = DirectoryCause(base, named, installDirectory.empty());
    return problem;
}

bool ReadNarrowValue(const char* keyPath, const char* name, uint32_t& type, std::string& bytes)
{
    bytes.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    DWORD kind = REG_NONE;
    bool read = RegQueryValueExA(key, name, nullptr, &kind, nullptr, &size) == ERROR_SUCCESS;
    if (read && size > 0)
    {
        bytes.resize(size);
        read = RegQueryValueExA(key, name, nullptr, &kind, reinterpret_cast<BYTE*>(&bytes[0]), &size) == ERROR_SUCCESS;
        bytes.resize(read ? std::min<size_t>(bytes.size(), size) : 0);
    }
    RegCloseKey(key);
    type = kind;
    return read;
}

tProblem DiagnoseBridgeBinding(const std::string& libraryPath, const tPayload& payload)
{
    return BindingProblem(libraryPath, payload, false);
}

namespace
{
// A bridge library's reason: its own words, with every text from outside
// already shown safely by the library (GetLastErrorText gives one line of
// UTF-8 without control characters), so it is shown as it is and escaped no
// second time. Only a reason that breaks that, as a maker's library's may,
// is shown in its quoted form.
tWords LibraryWords(const std::string& reason)
{
    tWords words(reason);
    if (shown::HoldsBadBytes(reason))
        words.shown = QuotedForm(reason);
    return words;
}
} // namespace

tProblem DiagnoseMissingModel(const std::string& vendor, const std::string& model)
{
    tProblem problem =
        CodeProblem(qmhwdberr_noDescription, "no installed description has the vendor \"" + Outside(vendor) +
                                                 "\" and the model \"" + Outside(model) + "\"");
    const tInstallation installation = ExamineInstallation("", true);
    if (installation.code < 0)
        return problem;
    const std::string directory = DisplayPath(installation.directory);
    const auto name = [&directory](const std::string& path) {
        const std::string shown = DisplayPath(path);
        return Outside(shown.compare(0, directory.size(), directory) == 0 ? shown.substr(directory.size()) : shown);
    };
    // Letter case (of ASCII letters) and white space ignored.
    const auto folded = [](const std::string& text) {
        std::string plain;
        for (const char c : text)
            if (c != ' ' && c != '\t')
                plain += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return plain;
    };
    const std::string wanted = folded(vendor) + '\n' + folded(model);
    const std::string wantedJoined = folded(vendor + model);
    std::vector<tWords> similar;
    std::vector<tWords> skipped;
    size_t used = 0;
    for (const tFileVerdict& file : installation.files)
    {
        if (file.indexed)
        {
            ++used;
            if (folded(file.vendor) + '\n' + folded(file.model) == wanted ||
                folded(file.vendor + file.model) == wantedJoined)
                similar.push_back(Outside(file.vendor) + " " + Outside(file.model) + " (" + name(file.path) + ")");
        }
        // A duplicate's model is served from another file.
        else if (file.code != 0 || file.vendor.empty())
            skipped.push_back(name(file.path) + " (" + Outside(file.reason) + ")");
    }
    // Descriptions put where the driver does not look: beside the
    // description directory, or in a directory of it.
    std::vector<tWords> elsewhere;
    const auto look = [&elsewhere](const std::string& in) {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(FileSystemPath(in), error), end; !error && entry != end;
             entry.increment(error))
        {
            std::error_code kind;
            const std::string path = entry->path().u8string();
            if (entry->is_regular_file(kind) && cPxiDeviceDbManager::IsDescriptionName(path))
                elsewhere.push_back(OutsidePath(path));
            if (elsewhere.size() > 10)
                return;
        }
    };
    std::string base = directory.substr(0, directory.size() - std::strlen(cPxiDeviceDbManager::kDescriptionDirectory));
    look(base);
    {
        std::error_code error;
        for (std::filesystem::directory_iterator entry(FileSystemPath(directory), error), end; !error && entry != end;
             entry.increment(error))
        {
            std::error_code kind;
            if (entry->is_directory(kind))
                look(entry->path().u8string());
        }
    }
    const auto list = [](const std::vector<tWords>& items) {
        constexpr size_t kMost = 10;
        tWords text;
        for (size_t i = 0; i < items.size() && i < kMost; ++i)
            text += (i ? ", " : "") + items[i];
        if (items.size() > kMost)
            text += tWords(", and " + std::to_string(items.size() - kMost) + " more");
        return text;
    };
    tWords cause;
    const auto add = [&cause](const tWords& part) { cause += (cause.empty() ? "" : "; ") + part; };
    if (!similar.empty())
        add("the installation has " + list(similar) + (similar.size() == 1 ? ", which differs" : ", which differ") +
            " only in letter case or white space: the driver compares vendor and model byte for byte, so a host "
            "must ask exactly as the description writes them");
    else if (used == 0)
        add("the driver uses no description in " + OutsidePath(directory));
    else
        add((used == 1 ? tWords("the one description")
                       : "none of the " + tWords(std::to_string(used)) + " descriptions") +
            " the driver uses in " + OutsidePath(directory) + (used == 1 ? " does not have them" : " has them"));
    if (!skipped.empty())
        add("the driver skips " + tWords(std::to_string(skipped.size())) + (skipped.size() == 1 ? " file" : " files") +
            " there: " + list(skipped));
    if (!elsewhere.empty())
        add("the driver reads no description outside " + OutsidePath(directory) + ", such as " + list(elsewhere));
    problem.cause = cause + "; chassis-report check says what the driver makes of each file";
    problem.members.push_back({"directory", Json(directory)});
    return problem;
}

tProblem BridgeCallProblem(int32_t code, const tWords& summary, const std::string& library, const std::string& detail)
{
    tProblem problem = CodeProblem(code, summary);
    problem.detail = detail;
    const tWords shown = OutsidePath(library);
    problem.members.push_back({"library", Json(shown.plain)});
    const std::string reason = PayloadString(detail, "library_reason");
    if (!reason.empty())
    {
        problem.cause =
            (summary.empty() ? "the PCI bridge library " + shown + " says: " : tWords("the library says: ")) +
            LibraryWords(reason);
        problem.members.push_back({"libraryReason", Json(reason)});
    }
    return problem;
}

tProblem DiagnoseDriverCode(int32_t code, const std::string& driverPath)
{
    if (code != qmapalerr_invalidParameter)
        return DiagnoseInstallation(code, "", "");
    // The driver binds the bridge library in each discovering call; -52005
    // is what a failed binding gives.
    const std::string library = BridgeLibraryBeside(driverPath);
    tPayloadOwner load;
    {
        const cPciBrdWrapper_sc binding(load.Get(), library.c_str());
    }
    if (!IsError(load.Get()))
    {
        tProblem problem;
        problem.hasCode = true;
        problem.code = code;
        return problem;
    }
    return BindingProblem(library, load.Get(), true);
}
