// Discovery through the exports with the simulated bridge library: 1, 8 and
// 64 chassis of a model with four root-bus bridges each. Beside it, in the
// same run, the floor of every discovering call (loading and unloading the
// bridge library, which reads the same topology) and, for the cached root bus
// lookup, an uncontended lock plus one map lookup.
//
//   build/linux/bin/discovery_benchmark
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware_database/DescriptionKey.h"
#include "platform/fastmutex.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/HostDriver.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

namespace
{
constexpr char kVendor[] = "Quellmark";
constexpr char kModel[] = "QX-B";
constexpr int kBridgesPerChassis = 4;

// An installation with one four-bridge model, named by a registry file of
// its own, and one topology file per chassis count.
class tBenchSystem
{
public:
    tBenchSystem()
    {
        std::string description = "[Chassis]\nVendor=Quellmark\nModel=QX-B\n[RootBusBridges]\n";
        for (int b = 1; b <= kBridgesPerChassis; ++b)
            description += "Bridge" + std::to_string(b) + "SubsystemID=1a2b:700" + std::to_string(b) + "\n";
        m_Root.Write("install/PXIe Chassis/qx-b.ini", description);
        const std::string registry =
            m_Root.Write("registry.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\r\n"
                                         "\"Path\"=\"" +
                                             m_Root.PathOf("install/") + "\"\r\n");
        testfiles::SetVariable("VEDOVODIV_REGISTRY", registry);
    }

    // Each chassis behind a root port of its own, its four bridges below the
    // chassis' switch.
    void UseChassis(int chassis)
    {
        std::string topology;
        char line[200];
        for (int c = 0; c < chassis; ++c)
            for (int b = 1; b <= kBridgesPerChassis; ++b)
            {
                std::snprintf(line, sizeof line,
                              "bridge 0x%x id=10b5:8747 subsystem=1a2b:700%d slot=MR00:%02X,00,%02X address=00:00.0 "
                              "attr:0x20000300=%d\n",
                              0x1000 + c * 16 + b, b, c, b, c * 8 + b);
                topology += line;
            }
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE,
                               m_Root.Write("topology-" + std::to_string(chassis) + ".txt", topology));
    }

    // The bridge-library calls of one discovery, counted from the log.
    int CountLibraryCalls(tHostDriver& driver)
    {
        const std::string log = m_Root.PathOf("calls.log");
        m_Root.Remove("calls.log");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, log);
        int32_t count = 0;
        driver.GetCount(kVendor, kModel, &count);
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        std::istringstream lines(testfiles::ReadFile(log));
        int calls = 0;
        for (std::string line; std::getline(lines, line);)
            calls += line.find(" -> ") != std::string::npos;
        return calls;
    }

    tHostDriver driver;

private:
    tTestDirectory m_Root{"discovery-benchmark"};
};

tBenchSystem* g_System = nullptr;

void BM_GetCount(benchmark::State& state)
{
    const int chassis = static_cast<int>(state.range(0));
    g_System->UseChassis(chassis);
    const int calls = g_System->CountLibraryCalls(g_System->driver);
    for (auto _ : state)
    {
        int32_t count = 0;
        const int32_t code = g_System->driver.GetCount(kVendor, kModel, &count);
        if (code != 0 || count != chassis)
        {
            state.SkipWithError("discovery did not find every chassis");
            break;
        }
    }
    state.counters["bridge_calls"] = calls;
}
BENCHMARK(BM_GetCount)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_LoadUnloadBridgeLibrary(benchmark::State& state)
{
    g_System->UseChassis(static_cast<int>(state.range(0)));
    const std::string library = testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile();
    for (auto _ : state)
    {
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
        {
            state.SkipWithError("cannot load the bridge library");
            break;
        }
        dlclose(handle);
    }
}
BENCHMARK(BM_LoadUnloadBridgeLibrary)->Arg(1)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_CachedRootBusNumber(benchmark::State& state)
{
    g_System->UseChassis(64);
    int32_t count = 0;
    g_System->driver.GetCount(kVendor, kModel, &count);
    uint32_t bus = 0;
    for (auto _ : state)
    {
        g_System->driver.GetRootBusNumber(kVendor, kModel, 4, 64, &bus);
        benchmark::DoNotOptimize(bus);
    }
    if (bus != 63 * 8 + 4)
        state.SkipWithError("wrong root bus number");
}
BENCHMARK(BM_CachedRootBusNumber);

// The other export that answers from the cache, by the same lookup.
void BM_CachedCountNoCache(benchmark::State& state)
{
    g_System->UseChassis(64);
    int32_t count = 0;
    g_System->driver.GetCount(kVendor, kModel, &count);
    count = 0;
    for (auto _ : state)
    {
        g_System->driver.GetCountNoCache(kVendor, kModel, &count);
        benchmark::DoNotOptimize(count);
    }
    if (count != 64)
        state.SkipWithError("wrong count");
}
BENCHMARK(BM_CachedCountNoCache);

// The least any cached lookup can cost: the same lock and a map keyed the
// same way, found from the caller's texts, whose lengths are no more known
// here than in the driver.
void BM_LockAndMapLookup(benchmark::State& state)
{
    std::map<tDescriptionKey, std::vector<std::vector<uint32_t>>, tDescriptionKeyLess> cache;
    cache[{kVendor, kModel}] = std::vector<std::vector<uint32_t>>(64, std::vector<uint32_t>(4, 7));
    tFastMutex lock{};
    lock.Initialize();
    const char* vendor = kVendor;
    const char* model = kModel;
    uint32_t bus = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(vendor);
        benchmark::DoNotOptimize(model);
        tCriticalSectionGuard guard(lock.criticalSection);
        const auto found = cache.find(tDescriptionKeyView(vendor, model));
        bus = found != cache.end() ? found->second[63][3] : 0;
        benchmark::DoNotOptimize(bus);
    }
    lock.Delete();
}
BENCHMARK(BM_LockAndMapLookup);
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    tBenchSystem system;
    g_System = &system;
    if (!system.driver.Load())
    {
        std::fprintf(stderr, "cannot load the driver %s\n", VEDO_LIBRARY_FILE);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
