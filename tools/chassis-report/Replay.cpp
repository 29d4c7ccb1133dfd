#include "Replay.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "Diagnose.h"
#include "Text.h"
#include "simulator/qmpcibrd_sim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#endif

namespace
{
std::string DirectoryOf(const std::string& path)
{
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The path as the simulator must find it from any directory.
std::string Absolute(const std::string& path)
{
#ifdef _WIN32
    char full[MAX_PATH];
    const DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
#else
    if (!path.empty() && path[0] == '/')
        return path;
    char directory[PATH_MAX];
    return getcwd(directory, sizeof directory) ? std::string(directory) + "/" + path : path;
#endif
}

// Says why the replay cannot start, and keeps it for the error object.
bool Fail(const tWords& why, FILE* errors)
{
    tProblem problem;
    problem.summary = why;
    ReportProblem(problem, errors);
    return false;
}
} // namespace

bool StartReplay(const std::string& recording, std::string& driverPath, std::string& bridgeLibrary, FILE* errors)
{
    if (!std::ifstream(recording, std::ios::binary))
    {
        const int error = errno;
        return Fail("cannot read the recording " + OutsidePath(recording) + ": " +
                        (error ? Outside(std::strerror(error)) : "cannot open it"),
                    errors);
    }
    const std::string folder = DirectoryOf(driverPath) + VEDO_SIMULATOR_DIRECTORY;
    const std::string topology = Absolute(recording);
#ifdef _WIN32
    const std::string simulator = folder + "\\qmpcibrd.dll";
    if (!SetEnvironmentVariableA(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, topology.c_str()))
    {
        return Fail(tWords(Printed("cannot set %s (Windows error %lu)", QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                                   static_cast<unsigned long>(GetLastError()))),
                    errors);
    }
    // Kept loaded for the whole run: every load of the driver gets it.
    if (!LoadLibraryExA(simulator.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
    {
        const unsigned long error = GetLastError();
        return Fail("cannot replay: the simulated bridge library " + OutsidePath(simulator) +
                        tWords(Printed(" cannot be loaded (Windows error %lu)", error)),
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
    if (setenv(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, topology.c_str(), 1) != 0)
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
