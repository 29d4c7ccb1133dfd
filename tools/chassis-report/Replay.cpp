#include "Replay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Bundle.h"
#include "CaseBundle.h"
#include "Diagnose.h"
#include "PrivateInstallation.h"
#include "Text.h"
#include "bridge_libraries/simulator/Topology.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#endif

namespace
{
std::string DirectoryOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

#ifndef _WIN32
// The path as the simulator must find it from any directory.
std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char directory[PATH_MAX];
    return getcwd(directory, sizeof directory) ? std::string(directory) + "/" + path : path;
}
#endif

// Says why the replay cannot start, and keeps it for the error object;
// `recording` names the file when it is the one at fault.
bool Fail(const tWords& why, FILE* errors, const std::string& recording = std::string())
{
    tProblem problem;
    problem.summary = why;
    if (!recording.empty())
        problem.members.push_back({"recording", Json(DisplayPath(recording))});
    ReportProblem(problem, errors);
    return false;
}

using qmsim::kMaxTopologyBytes;

tWords TooLong()
{
    return tWords("it is larger than the " + std::to_string(kMaxTopologyBytes >> 20) + " MiB a topology file may have");
}

// The whole text of the recording, read once: a file, or a pipe read to its
// end (as `<(zcat machine.topo.gz)` gives one), which cannot be read again.
// Nothing waits for a pipe's first writer, so a named pipe nobody writes to
// ends the read at once, and nothing more than a topology file may hold is
// read. False with the reason in `why`.
bool ReadRecording(const std::string& path, std::string& text, tWords& why)
{
#ifdef _WIN32
    struct _stat64 status;
    const bool known = _stat64(path.c_str(), &status) == 0;
    if (known && (status.st_mode & _S_IFMT) == _S_IFDIR)
        why = "it is a directory, not a topology file";
    else if (known && (status.st_mode & _S_IFMT) == _S_IFCHR)
        why = "it is a device, not a file or a pipe";
    else if (known && static_cast<unsigned long long>(status.st_size) > kMaxTopologyBytes)
        why = TooLong();
    std::ifstream file;
    if (why.empty())
        file.open(path, std::ios::binary);
    if (why.empty() && !file)
        why = errno ? Outside(std::strerror(errno)) : tWords("cannot open it");
    char block[65536];
    while (why.empty() && (file.read(block, sizeof block) || file.gcount() > 0))
    {
        if (text.size() + static_cast<std::size_t>(file.gcount()) > kMaxTopologyBytes)
            why = TooLong();
        else
            text.append(block, static_cast<std::size_t>(file.gcount()));
    }
    if (why.empty() && file.bad())
        why = "it cannot be read";
    return why.empty();
#else
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        why = Outside(std::strerror(errno));
        return false;
    }
    struct stat status;
    const bool known = fstat(descriptor, &status) == 0;
    const bool pipe = known && S_ISFIFO(status.st_mode);
    if (!known)
        why = Outside(std::strerror(errno));
    else if (S_ISDIR(status.st_mode))
        why = "it is a directory, not a topology file";
    else if (!S_ISREG(status.st_mode) && !pipe)
        why = "it is a device, not a file or a pipe";
    else if (static_cast<unsigned long long>(status.st_size) > kMaxTopologyBytes)
        why = TooLong();
    char block[65536];
    while (why.empty())
    {
        const ssize_t read = ::read(descriptor, block, sizeof block);
        if (read == 0)
            break;
        if (read > 0 && text.size() + static_cast<std::size_t>(read) > kMaxTopologyBytes)
            why = TooLong();
        else if (read > 0)
            text.append(block, static_cast<std::size_t>(read));
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            // A writer has the pipe open: wait for its text or its end.
            pollfd ready = {descriptor, POLLIN, 0};
            poll(&ready, 1, -1);
        }
        else if (errno != EINTR)
            why = Outside(std::strerror(errno));
    }
    close(descriptor);
    if (why.empty() && pipe && text.empty())
        why = "the pipe gave no text: no program wrote to it";
    return why.empty();
#endif
}

// Keeps the recording's text where the simulator reads it, a regular file
// of this process's own that no other program can change; `path` is what
// QMPCIBRD_SIM_TOPOLOGY is to name. Linux: a file in memory, gone with the
// process, which each load of the simulator opens afresh from the start.
// Windows: a temporary file, which the simulator reads once, when the tool
// loads it (StartReplay deletes it then).
#ifdef _WIN32
bool KeepCopy(const std::string& text, std::wstring& path, tWords& why)
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t name[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"vrp", 0, name) == 0)
    {
        why = tWords(Format("Windows error %lu", static_cast<unsigned long>(GetLastError())));
        return false;
    }
    path = name;
    const HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    DWORD written = 0;
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    const unsigned long error = GetLastError();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!wrote)
    {
        DeleteFileW(name);
        why = tWords(Format("Windows error %lu", error));
        return false;
    }
    return true;
}
#else
bool KeepCopy(const std::string& text, std::string& path, tWords& why)
{
    return MemoryFile(text, "chassis-report replay", path, why);
}
#endif

// A topology reader's "line N: ..." as the line of the bundle that holds
// topology line N.
std::string InBundle(const std::string& error, std::size_t firstLine)
{
    const std::size_t colon = error.find(':');
    if (error.compare(0, 5, "line ") != 0 || colon == std::string::npos || firstLine == 0)
        return error + " (in its topology)";
    const unsigned long line = std::strtoul(error.c_str() + 5, nullptr, 10);
    return "line " + std::to_string(firstLine + line - 1) + " (line " + std::to_string(line) + " of its topology)" +
           error.substr(colon);
}
} // namespace

bool StartReplay(const std::string& recording, std::string& driverPath, std::string& bridgeLibrary, FILE* errors,
                 bool bundleDescriptions)
{
    // Read and checked here, once: the simulator reads its topology at every
    // load, and the driver loads it in every call that discovers.
    std::string text;
    tWords why;
    if (!ReadRecording(recording, text, why))
        return Fail("cannot read the recording " + OutsidePath(recording) + ": " + why, errors, recording);
    qmsim::tTopology topology;
    std::string error;
    if (bundle::IsBundle(text))
    {
        bundle::tBundle bundle;
        if (!bundle::ParseBundle(text, bundle, error))
            return Fail("the bundle " + OutsidePath(recording) + " is malformed: " + Outside(error), errors, recording);
        if (!qmsim::ParseTopology(bundle.topology, topology, error))
            return Fail("the bundle " + OutsidePath(recording) +
                            " is malformed: " + Outside(InBundle(error, bundle.topologyLine)),
                        errors, recording);
        if (!bundle.hasTopology)
        {
            const std::string* cause = bundle.Fact("tree-error");
            std::fprintf(errors, "chassis-report: note: the bundle holds no PCI tree%s; replaying an empty tree\n",
                         cause ? (": on the machine " + Outside(*cause).shown).c_str() : "");
        }
        if (bundleDescriptions && !InstallBundle(bundle, errors, why))
            return Fail("cannot replay the bundle's descriptions: " + why, errors, recording);
        text = std::move(bundle.topology);
    }
    else if (!qmsim::ParseTopology(text, topology, error))
        return Fail("the recording " + OutsidePath(recording) + " is malformed: " + Outside(error), errors, recording);
    const std::string folder = DirectoryOf(driverPath) + VEDO_SIMULATOR_DIRECTORY;
#ifdef _WIN32
    const std::string simulator = folder + "\\qmpcibrd.dll";
    std::wstring copy;
    if (!KeepCopy(text, copy, why))
        return Fail("cannot keep a copy of the recording to replay: " + why, errors);
    if (!SetEnvironmentVariableW(L"" QMPCIBRD_SIM_TOPOLOGY_VARIABLE, copy.c_str()))
    {
        const unsigned long error = GetLastError();
        DeleteFileW(copy.c_str());
        return Fail(tWords(Format("cannot set %s (Windows error %lu)", QMPCIBRD_SIM_TOPOLOGY_VARIABLE, error)), errors);
    }
    // Kept loaded for the whole run: every load of the driver gets it, and
    // it has read its copy now.
    const bool loaded = LoadLibraryExA(simulator.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr;
    const unsigned long loadError = GetLastError();
    DeleteFileW(copy.c_str());
    if (!loaded)
    {
        return Fail("cannot replay: the simulated bridge library " + OutsidePath(simulator) +
                        tWords(Format(" cannot be loaded (Windows error %lu)", loadError)),
                    errors);
    }
#else
    // By full path: the driver takes the directory it was loaded from as
    // its own only then, and searches nothing else.
    const std::string simulator = Absolute(folder) + "/libqmpcibrd.so";
    const std::string driverLink = Absolute(folder) + "/" + VEDO_LIBRARY_FILE;
    struct stat simulatorStatus, linkStatus, driverStatus;
    if (stat(simulator.c_str(), &simulatorStatus) != 0 || !S_ISREG(simulatorStatus.st_mode))
    {
        const int error = errno ? errno : ENOENT;
        return Fail("cannot replay: no simulated bridge library " + OutsidePath(simulator) + " (" +
                        Outside(std::strerror(error)) + ")",
                    errors);
    }
    // The driver itself, reached through the folder, takes the simulator
    // beside it; any other library there would not be the driver asked for.
    if (stat(driverLink.c_str(), &linkStatus) != 0 || stat(driverPath.c_str(), &driverStatus) != 0 ||
        linkStatus.st_dev != driverStatus.st_dev || linkStatus.st_ino != driverStatus.st_ino)
    {
        return Fail("cannot replay: " + OutsidePath(driverLink) + " is not a link to the driver " +
                        OutsidePath(driverPath),
                    errors);
    }
    std::string copy;
    if (!KeepCopy(text, copy, why))
        return Fail("cannot keep a copy of the recording to replay: " + why, errors);
    if (setenv(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, copy.c_str(), 1) != 0)
    {
        return Fail(tWords(std::string("cannot set ") + QMPCIBRD_SIM_TOPOLOGY_VARIABLE + ": ") +
                        Outside(std::strerror(errno)),
                    errors);
    }
    driverPath = driverLink;
#endif
    bridgeLibrary = simulator;
    return true;
}
