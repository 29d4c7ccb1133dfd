// Opening a session of the Linux bridge library on fake sysfs trees of 100,
// 1,000 and 21,000 bridges with as many endpoints (the last 42,000 devices),
// the same reading with links resolved one component at a time (as on
// kernels without openat2), beside pciutils' own listing of
// the same tree (lspci over the same directory) and beside only listing the
// devices and reading the attribute files the library reads; and discovery
// of 64 chassis through the driver's exports over the library, beside its
// session floor (loading the library, opening and closing a session on the
// same tree, unloading it: what every discovering call does). Run by hand:
//
//   build/linux/bin/sysfs_benchmark --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_libraries/sysfs/SysfsReader.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "tests/support/BridgeLibrary.h"
#include "tests/support/HostDriver.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace
{
// A machine of `units` units, each a root port, a switch's upstream port and
// 23 downstream ports (25 bridges) with an endpoint behind every downstream
// port and two second functions (25 endpoints); eight units to a domain, so
// the bus numbers of a domain suffice.
std::string Machine(unsigned units)
{
    std::string text;
    char line[128];
    for (unsigned unit = 0; unit < units; ++unit)
    {
        const unsigned domain = unit / 8;
        const unsigned base = 1 + (unit % 8) * 30;
        std::snprintf(line, sizeof line, "bridge %04x:00:%02x.%x 8086:a110 8086:7270 %02x\n", domain, 1 + unit % 8 / 8,
                      unit % 8, base);
        text += line;
        std::snprintf(line, sizeof line, "bridge %04x:%02x:00.0 10b5:8747 10b5:8747 %02x\n", domain, base, base + 1);
        text += line;
        for (unsigned port = 0; port < 23; ++port)
        {
            const unsigned bus = base + 2 + port;
            std::snprintf(line, sizeof line, "bridge %04x:%02x:%02x.0 10b5:8747 1a2b:%04x %02x\n", domain, base + 1,
                          port + 1, 0x7001 + port, bus);
            text += line;
            std::snprintf(line, sizeof line, "device %04x:%02x:00.0 8086:10fb 1a2b:7269\n", domain, bus);
            text += line;
            if (port < 2)
            {
                std::snprintf(line, sizeof line, "device %04x:%02x:00.1 8086:10fb 1a2b:7269\n", domain, bus);
                text += line;
            }
        }
    }
    return text;
}

// The fake trees, built once per run below a scratch directory and removed
// at exit.
class cTrees
{
public:
    // The root of the tree with `bridges` bridges (a multiple of 25). The
    // largest tree goes without the files and links the library never
    // reads, so that it is built in seconds.
    const std::string& Root(unsigned bridges)
    {
        auto& tree = m_Trees[bridges];
        if (!tree)
            tree.reset(new fakesysfs::cFakeSysfs(m_Directory.PathOf(std::to_string(bridges)), Machine(bridges / 25),
                                                 fakesysfs::tOptions{bridges < 10000}));
        return tree->Root();
    }

private:
    const tTestDirectory m_Directory{"sysfs-benchmark"};
    std::map<unsigned, std::unique_ptr<fakesysfs::cFakeSysfs>> m_Trees;
};

cTrees g_Trees;

void BM_OpenSession(benchmark::State& state)
{
    const unsigned bridges = static_cast<unsigned>(state.range(0));
    setenv(QMPCIBRD_SYSFS_ROOT_VARIABLE, g_Trees.Root(bridges).c_str(), 1);
    bridgelibrary::cBridgeLibrary library(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so");
    if (!library.IsLoaded())
        return state.SkipWithError("the Linux bridge library does not load");
    tQmPciBrdSession session = -1;
    uint32_t count = 0;
    if (library.OpenSession(0, &session) != 0 ||
        library.FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, nullptr, &count) !=
            bridgelibrary::kTooSmall ||
        count != bridges)
        return state.SkipWithError("the library does not find the tree's bridges");
    library.CloseSession(session);
    for (auto _ : state)
    {
        library.OpenSession(0, &session);
        library.CloseSession(session);
    }
    state.counters["bridges"] = bridges;
}

void BM_ReadComponentByComponent(benchmark::State& state)
{
    const unsigned bridges = static_cast<unsigned>(state.range(0));
    const std::string& root = g_Trees.Root(bridges);
    qmtree::cBridgeTree tree;
    std::string error;
    if (!qmsysfs::ReadSysfsTree(root, tree, error, qmsysfs::tResolution::components) || tree.Size() != bridges)
        return state.SkipWithError("the tree's bridges are not found");
    for (auto _ : state)
        qmsysfs::ReadSysfsTree(root, tree, error, qmsysfs::tResolution::components);
    state.counters["bridges"] = bridges;
}

void BM_Lspci(benchmark::State& state)
{
    const std::string option = "sysfs.path=" + g_Trees.Root(static_cast<unsigned>(state.range(0))) + "/bus/pci";
    const char* arguments[] = {"lspci", "-n", "-A", "linux-sysfs", "-O", option.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto run = [&] {
        pid_t child = 0;
        if (posix_spawnp(&child, "lspci", &actions, nullptr, const_cast<char**>(arguments), environ) != 0)
            return false;
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!run())
        state.SkipWithError("lspci (Debian's pciutils) does not run");
    else
        for (auto _ : state)
            run();
    posix_spawn_file_actions_destroy(&actions);
}

// Reads the whole of one small file by its path.
bool ReadSmallFile(const std::string& path)
{
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[32];
    const ssize_t length = read(file, text, sizeof text);
    close(file);
    return length > 0;
}

void BM_ReadFilesOnly(benchmark::State& state)
{
    const std::string devices = g_Trees.Root(static_cast<unsigned>(state.range(0))) + "/bus/pci/devices/";
    // The files the library reads: the class of every device, and the five
    // other attributes of the bridges.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(devices))
    {
        const std::string directory = entry.path().string() + "/";
        files.push_back(directory + "class");
        if (std::filesystem::exists(directory + "secondary_bus_number"))
            for (const char* file :
                 {"vendor", "device", "subsystem_vendor", "subsystem_device", "secondary_bus_number"})
                files.push_back(directory + file);
    }
    for (auto _ : state)
    {
        DIR* listing = opendir(devices.c_str());
        unsigned listed = 0;
        while (const dirent* entry = listing ? readdir(listing) : nullptr)
            listed += entry->d_name[0] != '.';
        if (listing)
            closedir(listing);
        for (const std::string& file : files)
            ReadSmallFile(file);
        benchmark::DoNotOptimize(listed);
    }
    state.counters["files"] = static_cast<double>(files.size());
}

// `chassis` chassis, each behind a root port of its own: the port, a
// switch's upstream port and four downstream ports that are the chassis'
// root-bus bridges (1a2b:7001 to 7004); eight chassis to a domain.
std::string ChassisMachine(unsigned chassis)
{
    std::string text;
    char line[128];
    for (unsigned c = 0; c < chassis; ++c)
    {
        const unsigned domain = c / 8;
        const unsigned base = 1 + (c % 8) * 8;
        std::snprintf(line, sizeof line, "bridge %04x:00:%02x.0 8086:a110 8086:7270 %02x\n", domain, 1 + c % 8, base);
        text += line;
        std::snprintf(line, sizeof line, "bridge %04x:%02x:00.0 10b5:8747 10b5:8747 %02x\n", domain, base, base + 1);
        text += line;
        for (unsigned b = 1; b <= 4; ++b)
        {
            std::snprintf(line, sizeof line, "bridge %04x:%02x:%02x.0 10b5:8747 1a2b:700%u %02x\n", domain, base + 1, b,
                          b, base + 1 + b);
            text += line;
        }
    }
    return text;
}

// An installation with the four-bridge model, the driver beside the Linux
// bridge library in a directory of their own, and a chassis tree.
class cChassisSystem
{
public:
    explicit cChassisSystem(unsigned chassis)
        : m_Chassis(chassis), m_Sysfs(m_Directory.PathOf("sysfs"), ChassisMachine(chassis))
    {
        m_Directory.Write("install/PXIe Chassis/qx-b.ini",
                          "[Chassis]\nVendor=Quellmark\nModel=QX-B\n"
                          "[RootBusBridges]\nBridge1SubsystemID=1a2b:7001\n"
                          "Bridge2SubsystemID=1a2b:7002\nBridge3SubsystemID=1a2b:7003\n"
                          "Bridge4SubsystemID=1a2b:7004\n");
        m_Registry =
            m_Directory.Write("registry.reg", "Windows Registry Editor Version 5.00\n\n"
                                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\n"
                                              "\"Path\"=\"" +
                                                  m_Directory.PathOf("install/") + "\"\n");
        m_Directory.MakeDirectory("driver");
        const std::filesystem::path driver = m_Directory.NativePath("driver");
        std::filesystem::copy_file(testfiles::ProgramDirectory() + VEDO_LIBRARY_FILE, driver / VEDO_LIBRARY_FILE);
        std::filesystem::copy_file(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so", driver / "libqmpcibrd.so");
    }

    void Use() const
    {
        setenv(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Sysfs.Root().c_str(), 1);
        setenv("VEDOVODIV_REGISTRY", m_Registry.c_str(), 1);
    }
    std::string DriverDirectory() const { return m_Directory.PathOf("driver/"); }
    unsigned Chassis() const { return m_Chassis; }

private:
    unsigned m_Chassis;
    const tTestDirectory m_Directory{"sysfs-discovery-benchmark"};
    fakesysfs::cFakeSysfs m_Sysfs;
    std::string m_Registry;
};

const cChassisSystem& ChassisSystem(unsigned chassis)
{
    static std::map<unsigned, std::unique_ptr<cChassisSystem>> systems;
    auto& system = systems[chassis];
    if (!system)
        system.reset(new cChassisSystem(chassis));
    system->Use();
    return *system;
}

// One PXISA_Chassis_GetCount through the driver over the Linux library.
void BM_Discovery(benchmark::State& state)
{
    const cChassisSystem& system = ChassisSystem(static_cast<unsigned>(state.range(0)));
    tHostDriver driver;
    if (!driver.Load(system.DriverDirectory()))
        return state.SkipWithError("the driver does not load");
    for (auto _ : state)
    {
        int32_t count = 0;
        if (driver.GetCount("Quellmark", "QX-B", &count) != 0 || count != static_cast<int32_t>(system.Chassis()))
            return state.SkipWithError("discovery did not find every chassis");
    }
}

// The floor of every discovering call on that tree: the library loaded, a
// session opened and closed, the library unloaded.
void BM_SessionFloor(benchmark::State& state)
{
    const cChassisSystem& system = ChassisSystem(static_cast<unsigned>(state.range(0)));
    const std::string library = system.DriverDirectory() + "libqmpcibrd.so";
    for (auto _ : state)
    {
        bridgelibrary::cBridgeLibrary loaded(library);
        tQmPciBrdSession session = -1;
        if (!loaded.IsLoaded() || loaded.OpenSession(0, &session) != 0)
            return state.SkipWithError("the Linux bridge library does not open a session");
        loaded.CloseSession(session);
    }
}

BENCHMARK(BM_Discovery)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SessionFloor)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenSession)->Arg(100)->Arg(1000)->Arg(21000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadComponentByComponent)->Arg(100)->Arg(1000)->Arg(21000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Lspci)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadFilesOnly)->Arg(100)->Arg(1000)->Arg(21000)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
