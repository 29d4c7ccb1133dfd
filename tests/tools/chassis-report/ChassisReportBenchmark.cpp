// The three paths of chassis-report that grow with their input, each at two
// sizes four times apart beside its floor in the same run, the built tool
// run as a process per iteration as a person runs it:
// - tree and check --live over a replayed tree of 8,192 and 32,768 bridges
//   (64 chassis among them), beside the report of the same tree: the
//   driver's own discovery of every model through its exports;
// - check FILE... of 4,000 and 16,000 descriptions of one directory, beside
//   the report of the same files installed: the driver's own scan of them;
// - check of one description of 10,000 and 40,000 entries, beside the
//   report of it installed: the driver reading it and discovering with it.
// Linear growth shows as a time that grows four times with the input, as
// its floor's does. Run by hand:
//
//   build/linux/bin/chassis_report_benchmark --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

extern char** environ;

namespace
{
// Runs the built tool with `arguments` in `directory`, its output to
// /dev/null; true when it succeeded (exit status 0).
bool RunTool(const std::vector<std::string>& arguments, const std::string& directory)
{
    const std::string tool = testfiles::ProgramDirectory() + VEDO_TOOL_FILE;
    std::vector<char*> argv = {const_cast<char*>(tool.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t child = 0;
    const bool started = posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The description of a model of `entries` bridge entries, 1a2b:7001 on.
std::string Description(const std::string& model, unsigned entries)
{
    std::string text = "[Chassis]\nVendor=Quellmark\nModel=" + model + "\n[RootBusBridges]\n";
    char line[64];
    for (unsigned entry = 1; entry <= entries; ++entry)
    {
        std::snprintf(line, sizeof line, "Bridge%uSubsystemID=1a2b:%04x\n", entry, 0x7000 + entry % 0x1000);
        text += line;
    }
    return text;
}

// A scratch directory with an installation (`descriptions` by file name)
// named by a registry file of its own, and a topology to replay.
class cSystem
{
public:
    cSystem(const std::map<std::string, std::string>& descriptions, const std::string& topology)
    {
        m_Directory.MakeDirectory("install/PXIe Chassis");
        for (const auto& description : descriptions)
            m_Directory.Write("install/PXIe Chassis/" + description.first, description.second);
        m_Registry =
            m_Directory.Write("registry.reg", "Windows Registry Editor Version 5.00\n\n"
                                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\n"
                                              "\"Path\"=\"" +
                                                  m_Directory.PathOf("install/") + "\"\n");
        m_Topology = m_Directory.Write("machine.topo", topology);
    }

    // The tool's runs read this system's registry.
    void Use() const { setenv("VEDOVODIV_REGISTRY", m_Registry.c_str(), 1); }
    const std::string& Topology() const { return m_Topology; }
    std::string Descriptions() const { return m_Directory.PathOf("install/PXIe Chassis/"); }

private:
    const tTestDirectory m_Directory{"chassis-report-benchmark"};
    std::string m_Registry;
    std::string m_Topology;
};

std::string BridgeLine(unsigned reference, const char* subsystem, const std::vector<unsigned>& path)
{
    std::string slot = "MR00:";
    char element[8];
    for (size_t i = 0; i < path.size(); ++i)
    {
        std::snprintf(element, sizeof element, "%s%02X", i ? "," : "", path[i]);
        slot += element;
    }
    return "bridge " + std::to_string(reference) + " id=10b5:8747 subsystem=" + subsystem + " slot=" + slot +
           " address=00:00.0 attr:0x20000300=" + std::to_string(reference) + "\n";
}

// A tree of `bridges` bridges: 64 chassis of the four-entry model, each a
// root port, a switch's upstream port and four downstream ports; then, below
// the other root ports, breadth first, bridges of sixteen children each that
// no entry names.
std::string Tree(unsigned bridges)
{
    std::string text;
    unsigned reference = 0;
    for (unsigned chassis = 0; chassis < 64; ++chassis)
    {
        text += BridgeLine(++reference, "10b5:8747", {chassis});
        text += BridgeLine(++reference, "10b5:8747", {chassis, 0xF8});
        for (unsigned port = 1; port <= 4; ++port)
            text += BridgeLine(++reference, ("1a2b:700" + std::to_string(port)).c_str(), {chassis, 0xF8, port});
    }
    std::vector<std::vector<unsigned>> pending;
    for (unsigned root = 64; root < 256; ++root)
        pending.push_back({root});
    for (size_t next = 0; reference < bridges; ++next)
    {
        text += BridgeLine(++reference, "10b5:8747", pending[next]);
        for (unsigned child = 0; child < 16; ++child)
        {
            pending.push_back(pending[next]);
            pending.back().push_back(child * 8);
        }
    }
    return text;
}

// One system per benchmark and size, made on first use.
template <class tMake>
const cSystem& SystemOf(const std::string& key, tMake make)
{
    static std::map<std::string, std::unique_ptr<cSystem>> systems;
    std::unique_ptr<cSystem>& system = systems[key];
    if (!system)
        system = make();
    system->Use();
    return *system;
}

const cSystem& TreeSystem(unsigned bridges)
{
    return SystemOf("tree" + std::to_string(bridges), [&] {
        return std::make_unique<cSystem>(std::map<std::string, std::string>{{"qx-4.ini", Description("QX-4", 4)}},
                                         Tree(bridges));
    });
}

// `files` descriptions of one model each, named in no particular order.
const cSystem& FilesSystem(unsigned files)
{
    return SystemOf("files" + std::to_string(files), [&] {
        std::map<std::string, std::string> descriptions;
        for (unsigned file = 0; file < files; ++file)
            descriptions["d" + std::to_string(file * 7919 % files) + ".ini"] =
                Description("QX-" + std::to_string(file), 4);
        return std::make_unique<cSystem>(descriptions, Tree(64 * 6));
    });
}

const cSystem& EntriesSystem(unsigned entries)
{
    return SystemOf("entries" + std::to_string(entries), [&] {
        return std::make_unique<cSystem>(std::map<std::string, std::string>{{"big.ini", Description("Big", entries)}},
                                         Tree(64 * 6));
    });
}

void Time(benchmark::State& state, const std::vector<std::string>& arguments, const std::string& directory)
{
    for (auto _ : state)
        if (!RunTool(arguments, directory))
            return state.SkipWithError("chassis-report did not run");
}

void BM_Tree(benchmark::State& state)
{
    const cSystem& system = TreeSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"--replay", system.Topology(), "tree"}, system.Descriptions());
}

void BM_CheckLive(benchmark::State& state)
{
    const cSystem& system = TreeSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"--replay", system.Topology(), "check", "--live"}, system.Descriptions());
}

// The floor of both: the driver's discovery of the installed model through
// its exports, over the same replayed tree. The model is named: a report of
// every model would have the tool check the installation first.
void BM_ReportOfTree(benchmark::State& state)
{
    const cSystem& system = TreeSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"--replay", system.Topology(), "Quellmark", "QX-4"}, system.Descriptions());
}

// The files named by their names in their directory, as the tool runs there.
void BM_CheckFiles(benchmark::State& state)
{
    const unsigned files = static_cast<unsigned>(state.range(0));
    const cSystem& system = FilesSystem(files);
    std::vector<std::string> arguments = {"check"};
    for (unsigned file = 0; file < files; ++file)
        arguments.push_back("d" + std::to_string(file) + ".ini");
    Time(state, arguments, system.Descriptions());
}

// The floor: the driver's scan of the same files installed, for a report of
// one model.
void BM_ReportOfFiles(benchmark::State& state)
{
    const cSystem& system = FilesSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"--replay", system.Topology(), "Quellmark", "QX-0"}, system.Descriptions());
}

void BM_CheckEntries(benchmark::State& state)
{
    const cSystem& system = EntriesSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"check", "big.ini"}, system.Descriptions());
}

// The floor: the driver reading the same description installed and
// discovering with every entry.
void BM_ReportOfEntries(benchmark::State& state)
{
    const cSystem& system = EntriesSystem(static_cast<unsigned>(state.range(0)));
    Time(state, {"--replay", system.Topology(), "Quellmark", "Big"}, system.Descriptions());
}

BENCHMARK(BM_Tree)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckLive)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportOfTree)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckFiles)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportOfFiles)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckEntries)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReportOfEntries)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
