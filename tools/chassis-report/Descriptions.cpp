#include "Descriptions.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "DescriptionLint.h"
#include "Text.h"
#include "driver_tools/winlap/winlap.h"
#include "driver_tools/inifile/IniDocument.h"
#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "driver_tools/stringutil/stringutil.h"
#include "platform/errorcodes.h"
#include "platform/win32.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using tDescription = cPxieChassisDriverDescIni;
#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

tStatus Fresh()
{
    tStatus status;
    InitStatus(status);
    return status;
}

// Why the INI engine did not read a file, by its result.
std::string ReadFailure(int result)
{
    switch (result)
    {
    case ini::kNotRegularFile:
        return "not a regular file";
    case ini::kTooLarge:
        return "larger than " + std::to_string(iPxiDeviceIni::kMaxDescriptionSize) + " bytes, not a description";
    case ini::kNotFound:
    case ini::kCannotOpen:
        return "cannot be opened";
    case ini::kUnavailable:
        return "cannot be opened just now (no descriptor, handle or stream left, or locked by another process)";
    case ini::kReadError:
        return "reading it failed (an I/O error)";
    case ini::kOutOfMemory:
        return "not enough memory to read it";
    default:
        return "cannot be read as an INI file";
    }
}

// `command` and the path as one word that this platform's shell takes
// pasted (ShellWord), or the path as it is where no pasted line carries it.
std::string Command(const std::string& command, const std::string& path)
{
    std::string word;
    return command + " " + (ShellWord(path, word) ? word : path);
}

// Why the file at `path` cannot be opened, looked at anew: above all a
// file this user may not read, with the fix for the user who runs the tool
// as much as for root.
std::string OpenFailure(const std::string& path)
{
    const std::string shown = DisplayPath(path);
#ifdef _WIN32
    tStatus status = Fresh();
    tWString wide;
    Utf8ToUtf16(path.c_str(), wide, kCodePageUtf8, status);
    // Windows denies opening a directory as a file: that is no permission.
    const DWORD attributes = IsError(status) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return ReadFailure(ini::kNotRegularFile);
    static const WCHAR mode[] = {'r', 'b', 0};
    FILE* file = IsError(status) ? nullptr : _wfopen(wide.c_str(), mode);
    const int error = errno;
    if (file)
        std::fclose(file);
    if (file || error != EACCES)
        return ReadFailure(ini::kCannotOpen);
    return "permission denied: this user cannot read it, nor can a host that runs as a user without read access to "
           "it; give users read access (as its owner or an administrator): " +
           Command("icacls", shown) + " /grant *S-1-5-32-545:R";
#else
    const int descriptor = open(shown.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const int error = errno;
    if (descriptor >= 0)
        close(descriptor);
    if (descriptor >= 0 || (error != EACCES && error != EPERM))
        return ReadFailure(ini::kCannotOpen) + (descriptor >= 0 ? "" : " (" + std::string(std::strerror(error)) + ")");
    const auto name = [](uid_t user) {
        const passwd* entry = getpwuid(user);
        return entry && entry->pw_name ? std::string(entry->pw_name) : "uid " + std::to_string(user);
    };
    const std::string user = "this user (" + name(geteuid()) + ")";
    struct stat info;
    if (stat(shown.c_str(), &info) != 0)
        return "permission denied: " + user +
               " cannot reach it: a directory on its path is not searchable for it; make each directory "
               "readable and searchable for every user (chmod a+rx, as its owner or with sudo)";
    return "permission denied: " + user + " cannot read it (owner " + name(info.st_uid) +
           Format(", mode %04o)", static_cast<unsigned>(info.st_mode & 07777)) +
           ", nor can a host that runs as any user but its owner; make it readable for every user (as its owner or "
           "with sudo): " +
           Command("chmod a+r", shown);
#endif
}

// Why a file the scan did not index is left out, or fails the scan.
std::string WhyNotRead(const cPxiDeviceDbManager::tScannedFile& file)
{
    const iPxiDeviceIni* description = file.description.get();
    std::string reason;
    if (!description)
        reason = ReadFailure(ini::kOutOfMemory);
    else if (file.status.code == qmhwdberr_notFound)
    {
        const bool hasVendor = description->HasKey(tDescription::kChassisSection, tDescription::kVendorKey);
        reason = std::string("no \"") + (hasVendor ? tDescription::kModelKey : tDescription::kVendorKey) +
                 "\" in section \"" + tDescription::kChassisSection + "\"";
    }
    else if (description->GetReadResult() == ini::kCannotOpen || description->GetReadResult() == ini::kNotFound)
        reason = OpenFailure(file.path);
    else
        reason = ReadFailure(description->GetReadResult());
    if (file.verdict == cPxiDeviceDbManager::tVerdict::failsScan)
        reason += "; the driver fails the request and reads the directory again on the next one";
    return reason;
}

// What the scan made of one file, with the findings of the line-aware
// pass. `ownerPaths`: the file of each description indexed so far; `first`
// says why the owner of a taken key is used.
tFileVerdict Verdict(const cPxiDeviceDbManager::tScannedFile& file,
                     std::map<const iPxiDeviceIni*, std::string>& ownerPaths, const std::string& first, bool named)
{
    tFileVerdict verdict;
    verdict.path = file.path;
    verdict.description = file.description;
    switch (file.verdict)
    {
    case cPxiDeviceDbManager::tVerdict::indexed:
        verdict.indexed = true;
        verdict.vendor = file.vendor;
        verdict.model = file.model;
        ownerPaths[file.description.get()] = file.path;
        if (auto* chassis = dynamic_cast<tDescription*>(file.description.get()))
        {
            tStatus status = Fresh();
            chassis->GetRootBusBridgeCount(verdict.bridgeCount, status);
        }
        break;
    case cPxiDeviceDbManager::tVerdict::duplicate:
        verdict.vendor = file.vendor;
        verdict.model = file.model;
        verdict.reason =
            "duplicate of " + DisplayPath(ownerPaths[file.owner]) + " (same vendor and model), which " + first;
        break;
    case cPxiDeviceDbManager::tVerdict::skipped:
    case cPxiDeviceDbManager::tVerdict::failsScan:
        verdict.code = file.status.code;
        verdict.scanFails = file.verdict == cPxiDeviceDbManager::tVerdict::failsScan;
        verdict.reason = WhyNotRead(file);
        break;
    }
    verdict.findings = LintDescription(verdict, named);
    return verdict;
}

// The extension of a name the driver leaves out although it begins with
// "ini", as an editor's backup or an old copy has it ("ini~", "ini_old",
// "inibak"): a Windows search for *.ini finds it by its short 8.3 name,
// whose extension is the first three characters of its own. Empty for
// other names.
std::string NearExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos ||
        cPxiDeviceDbManager::IsDescriptionName(path))
        return {};
    const std::string extension = path.substr(dot + 1);
    if (extension.size() <= 3)
        return {};
    for (size_t i = 0; i < 3; ++i)
        if ((extension[i] | 0x20) != "ini"[i])
            return {};
    return extension;
}

// The directory part of a path as given, with its separator; "" for none.
std::string DirectoryOf(const std::string& path)
{
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Why the driver could never read the file named so, or "". Its listing on
// Linux leaves out names no Windows file has (a backslash, a control
// character) and names it cannot convert, and its file calls take every
// backslash for a separator: reading such a path would read another file.
std::string NeverRead(const std::string& path)
{
#ifdef _WIN32
    (void)path;
    return "";
#else
    const std::string directory = DirectoryOf(path);
    const std::string name = path.substr(directory.size());
    const char* holds = nullptr;
    for (const char c : name)
        if (c == '\\')
            holds = "a backslash";
        else if (static_cast<unsigned char>(c) < 0x20 && !holds)
            holds = "a control character";
    const std::string installed = ": the driver's listing leaves such names out, so installed under this name it is "
                                  "never read; rename it";
    if (holds)
        return std::string("its name holds ") + holds + ", which no Windows file name holds" + installed;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0) <= 0)
        return "its name is not UTF-8" + installed;
    if (directory.find('\\') != std::string::npos)
        return "the path of its directory holds a backslash, which the driver's file calls take for a separator: "
               "it cannot be read here as the driver reads a file; move it to another directory to check it";
    return "";
#endif
}
} // namespace

tInstallation ExamineInstallation(const std::string& installDirectory, bool nearNames)
{
    tInstallation installation;
    tStatus status = Fresh();
    std::string base = installDirectory;
    if (base.empty())
    {
        base = cPxiFilePaths::GetInstallPath(status);
        if (IsError(status))
        {
            installation.code = status.code;
            installation.reason = "the installation directory cannot be read from the registry";
            return installation;
        }
    }
    else if (base.back() != '\\' && base.back() != '/')
    {
        // A directory typed by a person rarely ends with a separator; the
        // registry value always does, and the driver relies on that.
        base += '\\';
    }
    // Joined as the driver joins them.
    installation.directory = base + cPxiDeviceDbManager::kDescriptionDirectory;
    // The driver's own scan, which goes on past a file that fails it: the
    // driver would read that file again on the next request.
    cPxiDeviceDbManager::tIndex index;
    std::map<const iPxiDeviceIni*, std::string> ownerPaths;
    cPxiDeviceDbManager::ScanDescriptions(
        installation.directory, index,
        [&](const cPxiDeviceDbManager::tScannedFile& file) {
            installation.files.push_back(Verdict(file, ownerPaths,
                                                 "the directory lists first: of two files with one vendor and "
                                                 "model the driver uses the first it lists",
                                                 false));
            return true;
        },
        status);
    if (IsError(status))
    {
        installation.code = status.code;
        installation.reason = "the description directory cannot be listed";
        return installation;
    }
    if (!nearNames)
        return installation;
    status = Fresh();
    VisitFiles((installation.directory + "*").c_str(),
               [&](const std::string& path) {
                   const std::string extension = NearExtension(path);
                   if (extension.empty())
                       return true;
                   tFileVerdict verdict;
                   verdict.path = path;
                   verdict.reason =
                       "its name ends in \"." + extension +
                       "\", not \".ini\": the driver reads only names ending in .ini (case ignored), also "
                       "where a Windows search for *.ini finds such a name by its short 8.3 form, as it finds "
                       "an editor's backup or an old copy; rename it to end in .ini to have it read";
                   installation.files.push_back(std::move(verdict));
                   return true;
               },
               status);
    return installation;
}

std::vector<tFileVerdict> ExamineFiles(const std::vector<std::string>& paths)
{
    // Each file once, grouped by directory in the order the directories
    // first come.
    std::map<std::string, tFileVerdict> verdicts;
    std::vector<std::string> directories;
    std::map<std::string, std::vector<std::string>> byDirectory;
    std::set<std::string> given;
    for (const std::string& path : paths)
    {
        const std::string never = NeverRead(path);
        if (!never.empty())
        {
            tFileVerdict& verdict = verdicts[path];
            verdict.path = path;
            verdict.reason = never;
            continue;
        }
        if (!given.insert(path).second)
            continue;
        const std::string directory = DirectoryOf(path);
        std::vector<std::string>& group = byDirectory[directory];
        if (group.empty())
            directories.push_back(directory);
        group.push_back(path);
    }
    // Within a directory, the order the driver's listing gives; files it
    // does not list (not named *.ini, say) follow in the order given.
    std::vector<std::string> order;
    for (const std::string& directory : directories)
    {
        tStatus status = Fresh();
        std::vector<std::string> listed;
        ListFiles(
            ((directory.empty() ? std::string(".") + kSeparator : directory) + cPxiDeviceDbManager::kDescriptionPattern)
                .c_str(),
            listed, status);
        // Each name at the first place the listing gives it.
        std::map<std::string, size_t> places;
        for (size_t index = 0; index < listed.size(); ++index)
            places.emplace(listed[index].substr(DirectoryOf(listed[index]).size()), index);
        std::vector<std::pair<size_t, const std::string*>> ranked;
        for (const std::string& path : byDirectory[directory])
        {
            const auto place = places.find(path.substr(directory.size()));
            ranked.push_back({place == places.end() ? listed.size() : place->second, &path});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& file : ranked)
            order.push_back(*file.second);
    }

    std::map<const iPxiDeviceIni*, std::string> ownerPaths;
    cPxiDeviceDbManager::tIndex index;
    tStatus status = Fresh();
    cPxiDeviceDbManager::ScanDescriptionFiles(
        order, index,
        [&](const cPxiDeviceDbManager::tScannedFile& file) {
            const std::string owner = file.owner ? ownerPaths[file.owner] : std::string();
            const bool together = file.owner && DirectoryOf(owner) == DirectoryOf(file.path);
            verdicts[file.path] = Verdict(file, ownerPaths,
                                          together ? "the directory lists first: of two files with one vendor and "
                                                     "model the driver uses the first it lists"
                                                   : "is named before it: installed in one directory, the driver "
                                                     "uses the one the directory lists first",
                                          true);
            return true;
        },
        status);
    std::vector<tFileVerdict> files;
    for (const std::string& path : paths)
    {
        const auto found = verdicts.find(path);
        if (found != verdicts.end())
        {
            files.push_back(std::move(found->second));
            verdicts.erase(found);
        }
    }
    return files;
}
