// chassis-report's three commands that read the live tree (the report,
// tree and check --live) on a typical system, beside lspci -tv -nn over the
// same tree in the same run: 20 installed descriptions, 3 chassis connected
// (two QX-1084 daisy-chained and a QX-1062, with the identifiers of
// fakesysfs::kThreeChassisSystem, full of instruments) and 312 PCI devices
// in a fake sysfs tree read by the Linux bridge library. The tool, the
// driver and the Linux library are copied side by side as they are
// installed; every iteration is a whole process, as a person runs it.
// Beside them, a host's two ways to every model's chassis in a process that
// keeps the driver loaded. Run by hand (one line):
//
//   build/linux/bin/chassis_report_typical_benchmark --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// With VEDO_BENCHMARK_BEFORE naming a directory that holds another build's
// chassis-report, driver and Linux library side by side (as `bin/` of an
// installation), the same three commands of that build run in the same run
// (BM_*Before). `--write-system DIR` writes the system below DIR, prints the
// environment that points the programs at it and exits: for counting system
// calls (strace -c -f) over exactly the tree measured.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/FakeSysfs.h"
#include "tests/support/HostDriver.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace
{
// Writes the lines of a fake sysfs tree, giving each bridge the next free
// bus number as its secondary bus, depth first.
class cMachine
{
public:
    // A bridge at (bus, slot, function); returns its secondary bus.
    unsigned Bridge(unsigned bus, unsigned slot, unsigned function, const char* ids, const char* subsystem)
    {
        const unsigned secondary = m_NextBus++;
        Line("bridge", bus, slot, function, ids, subsystem, Printed("%02x", secondary));
        return secondary;
    }
    void Device(unsigned bus, unsigned slot, unsigned function, const char* ids, const char* subsystem,
                const char* classCode)
    {
        Line("device", bus, slot, function, ids, subsystem, std::string("class=") + classCode);
    }
    const std::string& Text() const { return m_Text; }

private:
    template <class... tValues>
    static std::string Printed(const char* format, tValues... values)
    {
        char text[128];
        std::snprintf(text, sizeof text, format, values...);
        return text;
    }
    void Line(const char* kind, unsigned bus, unsigned slot, unsigned function, const char* ids, const char* subsystem,
              const std::string& last)
    {
        m_Text += Printed("%s 0000:%02x:%02x.%x %s %s ", kind, bus, slot, function, ids, subsystem) + last + "\n";
    }

    std::string m_Text;
    unsigned m_NextBus = 1;
};

// An instrument in a slot on `bus`: a bridge of its own with `functions`
// functions behind it.
void Instrument(cMachine& machine, unsigned bus, unsigned functions, unsigned kind)
{
    const unsigned inside = machine.Bridge(bus, 0, 0, "10b5:8712", "5e6f:0001");
    char ids[16];
    std::snprintf(ids, sizeof ids, "5e6f:%04x", 0x4000 + kind);
    for (unsigned function = 0; function < functions; ++function)
        machine.Device(inside, 0, function, ids, "5e6f:0001", "ff0000");
}

// A segment behind a chassis' root-bus bridge: a switch of four slots.
// `chained`: the last slot holds the cable card of the next chassis, whose
// bus is returned (0 otherwise).
unsigned Segment(cMachine& machine, unsigned bus, unsigned functions, bool chained)
{
    const unsigned inside = machine.Bridge(bus, 0, 0, "10b5:8749", "10b5:8749");
    unsigned next = 0;
    for (unsigned slot = 1; slot <= 4; ++slot)
    {
        const unsigned slotBus = machine.Bridge(inside, slot, 0, "10b5:8749", "10b5:8749");
        if (chained && slot == 4)
            next = slotBus;
        else
            Instrument(machine, slotBus, functions, slot);
    }
    return next;
}

// A QX-1084 whose cable card sits on `bus`, as in the chassis of
// fakesysfs::kThreeChassisSystem: the card, the switch's upstream port and
// the four root-bus bridges 1a2b:7001 to 7004, each with a segment.
// `chained`: a cable card in its last slot leads on; its bus is returned.
unsigned QX1084(cMachine& machine, unsigned bus, bool chained)
{
    const unsigned card = machine.Bridge(bus, 0, 0, "10b5:8733", "1a2b:0001");
    const unsigned upstream = machine.Bridge(card, 0, 0, "10b5:8747", "10b5:8747");
    static const char* const entries[] = {"1a2b:7001", "1a2b:7002", "1a2b:7003", "1a2b:7004"};
    unsigned next = 0;
    for (unsigned port = 1; port <= 4; ++port)
    {
        const unsigned segment = machine.Bridge(upstream, port, 0, "10b5:8747", entries[port - 1]);
        const unsigned found = Segment(machine, segment, 4, chained && port == 4);
        next = found ? found : next;
    }
    return next;
}

// The machine: a workstation's own devices (the chipset's functions, a
// graphics card, two NVMe drives, a network card) and three chassis full of
// instruments: two QX-1084 daisy-chained behind root port 00:1c.0 and a
// QX-1062 (1a2b:6201 and 6202) behind 00:1d.0, 312 devices in all.
std::string Machine()
{
    cMachine machine;
    machine.Device(0, 0x00, 0, "8086:a700", "8086:7270", "060000");
    const unsigned graphics = machine.Bridge(0, 0x01, 0, "8086:a70d", "8086:7270");
    for (unsigned function = 0; function < 4; ++function)
        machine.Device(graphics, 0, function, function ? "10de:22bc" : "10de:2684", "10de:167c",
                       function ? "040300" : "030000");
    machine.Device(0, 0x02, 0, "8086:a780", "8086:7270", "030000");
    machine.Device(0, 0x04, 0, "8086:a71d", "8086:7270", "118000");
    machine.Device(0, 0x08, 0, "8086:a74f", "8086:7270", "088000");
    machine.Device(0, 0x0a, 0, "8086:a77d", "8086:7270", "118000");
    machine.Device(0, 0x0d, 0, "8086:a71e", "8086:7270", "0c0340");
    machine.Device(0, 0x0d, 2, "8086:a73e", "8086:7270", "0c0340");
    machine.Device(0, 0x14, 0, "8086:7a60", "8086:7270", "0c0330");
    machine.Device(0, 0x14, 2, "8086:7a27", "8086:7270", "050000");
    machine.Device(0, 0x14, 3, "8086:7a70", "8086:0094", "028000");
    machine.Device(0, 0x15, 0, "8086:7a4c", "8086:7270", "0c8000");
    machine.Device(0, 0x15, 1, "8086:7a4d", "8086:7270", "0c8000");
    machine.Device(0, 0x16, 0, "8086:7a68", "8086:7270", "078000");
    machine.Device(0, 0x17, 0, "8086:7a62", "8086:7270", "010601");
    machine.Device(machine.Bridge(0, 0x1a, 0, "8086:7ac8", "8086:7270"), 0, 0, "8086:f1a8", "8086:390d", "010802");
    const unsigned network = machine.Bridge(0, 0x1b, 0, "8086:7ac0", "8086:7270");
    for (unsigned function = 0; function < 4; ++function)
        machine.Device(network, 0, function, "8086:1521", "8086:0001", "020000");
    const unsigned chassis = machine.Bridge(0, 0x1c, 0, "8086:a110", "8086:7270");
    QX1084(machine, QX1084(machine, chassis, true), false);
    const unsigned small = machine.Bridge(0, 0x1d, 0, "8086:a111", "8086:7270");
    const unsigned upstream = machine.Bridge(small, 0, 0, "10b5:8733", "10b5:8733");
    Segment(machine, machine.Bridge(upstream, 1, 0, "10b5:8733", "1a2b:6201"), 6, false);
    Segment(machine, machine.Bridge(upstream, 2, 0, "10b5:8733", "1a2b:6202"), 6, false);
    machine.Bridge(0, 0x1e, 0, "8086:7a38", "8086:7270");
    machine.Device(machine.Bridge(0, 0x06, 0, "8086:a74d", "8086:7270"), 0, 0, "8086:f1a8", "8086:390d", "010802");
    machine.Device(0, 0x1f, 0, "8086:7a06", "8086:7270", "060100");
    machine.Device(0, 0x1f, 3, "8086:7ad0", "8086:7270", "040300");
    machine.Device(0, 0x1f, 4, "8086:7a23", "8086:7270", "0c0500");
    machine.Device(0, 0x1f, 5, "8086:7a24", "8086:7270", "0c8000");
    machine.Device(0, 0x1f, 6, "8086:1a1c", "8086:7270", "020000");
    return machine.Text();
}

struct tDescription
{
    std::string vendor;
    std::string model;
    std::string text;
};

// The installation: the two models connected, 18 more that are not.
std::vector<tDescription> Descriptions()
{
    std::vector<tDescription> files;
    auto add = [&](const std::string& vendor, const std::string& model, const std::vector<std::string>& entries) {
        std::string text = "; " + vendor + " " + model + "\n[Chassis]\nVendor=" + vendor + "\nModel=" + model +
                           "\n\n[RootBusBridges]\n";
        for (size_t i = 0; i < entries.size(); ++i)
            text += "Bridge" + std::to_string(i + 1) + "SubsystemID=" + entries[i] + "\n";
        files.push_back({vendor, model, text});
    };
    add("Quellmark", "QX-1084", {"1a2b:7001", "1a2b:7002", "1a2b:7003", "1a2b:7004"});
    add("Quellmark", "QX-1062", {"1a2b:6201", "1a2b:6202"});
    char pair[16];
    for (unsigned model = 0; model < 12; ++model)
    {
        std::vector<std::string> entries;
        for (unsigned entry = 0; entry <= model % 4; ++entry)
        {
            std::snprintf(pair, sizeof pair, "1a2b:%04x", 0x8000 + model * 16 + entry);
            entries.push_back(pair);
        }
        add("Quellmark", "QX-" + std::to_string(2000 + model * 10), entries);
    }
    for (unsigned model = 0; model < 6; ++model)
    {
        std::snprintf(pair, sizeof pair, "3c4d:%04x", 0x0100 + model);
        add("Brennwald", "BW-" + std::to_string(10 + model), {pair, "3c4d:0f00"});
    }
    return files;
}

// The system below `root`; the programs of `programs` (null: this build's)
// copied to root/bin, the Linux library beside them.
class cSystem
{
public:
    explicit cSystem(const std::filesystem::path& root) : m_Root(root)
    {
        namespace fs = std::filesystem;
        fs::create_directories(root / "install" / "PXIe Chassis");
        for (const tDescription& file : Descriptions())
            testfiles::WriteFile((root / "install" / "PXIe Chassis" / (file.model + ".ini")).string(), file.text);
        m_Registry = (root / "registry.reg").string();
        testfiles::WriteFile(m_Registry, "Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\n"
                                         "\"Path\"=\"" +
                                             (root / "install").string() + "/\"\n");
        m_Sysfs = std::make_unique<fakesysfs::cFakeSysfs>((root / "sys").string(), Machine());
        m_Tool = Install(root / "bin", testfiles::ProgramDirectory(), testfiles::ProgramDirectory() + "sysfs/");
        if (const char* before = std::getenv("VEDO_BENCHMARK_BEFORE"))
            m_ToolBefore = Install(root / "before", std::string(before) + "/", std::string(before) + "/");
    }

    // Points the programs started from now on at this system.
    void Use() const
    {
        setenv("VEDOVODIV_REGISTRY", m_Registry.c_str(), 1);
        setenv("QMPCIBRD_SYSFS_ROOT", m_Sysfs->Root().c_str(), 1);
    }

    const std::string& Tool() const { return m_Tool; }
    // The directory of this build's driver beside the Linux library.
    std::string Programs() const { return (m_Root / "bin").string() + "/"; }
    const std::string& ToolBefore() const { return m_ToolBefore; }
    std::string LspciOption() const { return "sysfs.path=" + m_Sysfs->Root() + "/bus/pci"; }
    std::string Environment() const
    {
        return "VEDOVODIV_REGISTRY=" + m_Registry + " QMPCIBRD_SYSFS_ROOT=" + m_Sysfs->Root();
    }

private:
    // The tool and the driver of `programs` with the Linux library of
    // `library` in `bin`; returns the tool's path.
    static std::string Install(const std::filesystem::path& bin, const std::string& programs,
                               const std::string& library)
    {
        namespace fs = std::filesystem;
        fs::create_directories(bin);
        for (const char* file : {VEDO_TOOL_FILE, VEDO_LIBRARY_FILE})
            fs::copy_file(programs + file, bin / file, fs::copy_options::overwrite_existing);
        fs::copy_file(library + "libqmpcibrd.so", bin / "libqmpcibrd.so", fs::copy_options::overwrite_existing);
        return (bin / VEDO_TOOL_FILE).string();
    }

    std::filesystem::path m_Root;
    std::string m_Registry;
    std::unique_ptr<fakesysfs::cFakeSysfs> m_Sysfs;
    std::string m_Tool;
    std::string m_ToolBefore;
};

const cSystem* g_System = nullptr;

// Runs `program` (searched in PATH) with `arguments`, its output streams to
// /dev/null; its exit status, or -1 when it did not run or end normally.
int Run(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool started = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!started || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Each iteration one run, which must end with `exitCode`: the tool's of a
// system where every description is sound and its discovery as meant.
void Time(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments,
          int exitCode = 0)
{
    g_System->Use();
    for (auto _ : state)
        if (Run(program, arguments) != exitCode)
            return state.SkipWithError((program + " did not end as expected").c_str());
}

// A host's two ways to every installed model's chassis, in a process that
// keeps the driver loaded: PXISA_Chassis_GetCount per model, each a session
// of its own, or one QMPXI_Chassis_UpdateCache and the cached counts; each
// followed by every root bus of every chassis.
const tHostDriver& Host()
{
    static tHostDriver driver;
    static const bool loaded = (g_System->Use(), driver.Load(g_System->Programs()));
    return loaded ? driver : throw std::runtime_error("the driver does not load");
}

void RootBuses(const tHostDriver& driver, const tDescription& description, int32_t count)
{
    uint32_t bus = 0;
    for (uint32_t chassis = 1; chassis <= static_cast<uint32_t>(count); ++chassis)
        for (uint32_t root = 1;
             driver.GetRootBusNumber(description.vendor.c_str(), description.model.c_str(), root, chassis, &bus) == 0;
             ++root)
            benchmark::DoNotOptimize(bus);
}

void BM_HostCountEachModel(benchmark::State& state)
{
    const tHostDriver& driver = Host();
    const std::vector<tDescription> models = Descriptions();
    for (auto _ : state)
        for (const tDescription& model : models)
        {
            int32_t count = 0;
            if (driver.GetCount(model.vendor.c_str(), model.model.c_str(), &count) != 0)
                return state.SkipWithError("PXISA_Chassis_GetCount failed");
            RootBuses(driver, model, count);
        }
}

void BM_HostUpdateCache(benchmark::State& state)
{
    const tHostDriver& driver = Host();
    const std::vector<tDescription> models = Descriptions();
    for (auto _ : state)
    {
        if (driver.UpdateCache() != 0)
            return state.SkipWithError("QMPXI_Chassis_UpdateCache failed");
        for (const tDescription& model : models)
        {
            int32_t count = 0;
            driver.GetCountNoCache(model.vendor.c_str(), model.model.c_str(), &count);
            RootBuses(driver, model, count);
        }
    }
}

void BM_LspciTree(benchmark::State& state)
{
    Time(state, "lspci", {"-tv", "-nn", "-A", "linux-sysfs", "-O", g_System->LspciOption()});
}

void BM_Report(benchmark::State& state, const std::string* tool)
{
    Time(state, *tool, {});
}

void BM_Tree(benchmark::State& state, const std::string* tool)
{
    Time(state, *tool, {"tree"});
}

void BM_CheckLive(benchmark::State& state, const std::string* tool)
{
    Time(state, *tool, {"check", "--live"});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-system") == 0)
    {
        const cSystem system(argv[2]);
        std::printf("%s %s\n", system.Environment().c_str(), system.Tool().c_str());
        return 0;
    }
    const tTestDirectory scratch("typical-system-benchmark");
    const cSystem system(scratch.NativePath());
    g_System = &system;
    auto add = [](const char* name, auto function, const std::string* tool) {
        benchmark::RegisterBenchmark(name, function, tool)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    benchmark::RegisterBenchmark("BM_LspciTree", BM_LspciTree)->Unit(benchmark::kMillisecond)->UseRealTime();
    add("BM_Report", BM_Report, &system.Tool());
    add("BM_Tree", BM_Tree, &system.Tool());
    add("BM_CheckLive", BM_CheckLive, &system.Tool());
    benchmark::RegisterBenchmark("BM_HostCountEachModel", BM_HostCountEachModel)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_HostUpdateCache", BM_HostUpdateCache)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!system.ToolBefore().empty())
    {
        add("BM_ReportBefore", BM_Report, &system.ToolBefore());
        add("BM_TreeBefore", BM_Tree, &system.ToolBefore());
        add("BM_CheckLiveBefore", BM_CheckLive, &system.ToolBefore());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
