#include "Replay.h"

#include <cerrno>
#include <cstring>
#include <fstream>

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
} // namespace

bool StartReplay(const std::string& recording, std::string& driverPath, std::string& bridgeLibrary, FILE* errors)
{
    if (!std::ifstream(recording, std::ios::binary))
    {
        const int error = errno;
        std::fprintf(errors, "chassis-report: cannot read the recording %s: %s\n", ShownPath(recording).c_str(),
                     error ? std::strerror(error) : "cannot open it");
        return false;
    }
    const std::string folder = DirectoryOf(driverPath) + VEDO_SIMULATOR_DIRECTORY;
    const std::string topology = Absolute(recording);
#ifdef _WIN32
    const std::string simulator = folder + "\\qmpcibrd.dll";
    if (!SetEnvironmentVariableA(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, topology.c_str()))
    {
        std::fprintf(errors, "chassis-report: cannot set %s (Windows error %lu)\n", QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                     GetLastError());
        return false;
    }
    // Kept loaded for the whole run: every load of the driver gets it.
    if (!LoadLibraryExA(simulator.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
    {
        std::fprintf(errors,
                     "chassis-report: cannot replay: the simulated bridge library %s cannot be loaded (Windows "
                     "error %lu)\n",
                     ShownPath(simulator).c_str(), GetLastError());
        return false;
    }
#else
    // By full path: the driver takes the directory it was loaded from as
    // its own only then, and searches nothing else.
    const std::string simulator = Absolute(folder) + "/libqmpcibrd.so";
    const std::string driverLink = Absolute(folder) + "/" + VEDO_LIBRARY_FILE;
    struct stat simulatorStatus, linkStatus, driverStatus;
    if (stat(simulator.c_str(), &simulatorStatus) != 0 || !S_ISREG(simulatorStatus.st_mode))
    {
        std::fprintf(errors, "chassis-report: cannot replay: no simulated bridge library %s (%s)\n",
                     ShownPath(simulator).c_str(), std::strerror(errno ? errno : ENOENT));
        return false;
    }
    // The driver itself, reached through the folder, takes the simulator
    // beside it; any other library there would not be the driver asked for.
    if (stat(driverLink.c_str(), &linkStatus) != 0 || stat(driverPath.c_str(), &driverStatus) != 0 ||
        linkStatus.st_dev != driverStatus.st_dev || linkStatus.st_ino != driverStatus.st_ino)
    {
        std::fprintf(errors, "chassis-report: cannot replay: %s is not a link to the driver %s\n",
                     ShownPath(driverLink).c_str(), ShownPath(driverPath).c_str());
        return false;
    }
    if (setenv(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, topology.c_str(), 1) != 0)
    {
        std::fprintf(errors, "chassis-report: cannot set %s: %s\n", QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                     std::strerror(errno));
        return false;
    }
    driverPath = driverLink;
#endif
    bridgeLibrary = simulator;
    return true;
}
