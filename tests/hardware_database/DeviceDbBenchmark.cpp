// A first scan of 1,000 and of 20,000 chassis descriptions and a rescan,
// beside two floors: plain C (opendir/readdir, open/read/close, nothing of
// the project) and the project's own file layer (listing as the scan lists
// it, reading every entry with the scan's file reader); the memory a kept
// description costs and the peak of a first scan, against the files' bytes.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver_tools/stringutil/stringutil.h"
#include "driver_tools/winlap/winlap.h"
#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/filereader.h"
#include "platform/win32.h"
#include "tests/support/TestDirectory.h"

namespace
{
constexpr int kFiles = 1000;

// `files` descriptions below a fresh installation directory, named by a
// registry file of its own.
class tInstallation
{
public:
    explicit tInstallation(int files) : m_Files(files)
    {
        m_Root.MakeDirectory("PXIe Chassis");
        m_Directory = m_Root.PathOf("PXIe Chassis");
        for (int i = 0; i < files; ++i)
        {
            const std::string path = m_Directory + "/chassis-" + std::to_string(i) + ".ini";
            const std::string text = "; chassis driver description\n[Chassis]\nVendor=Quellmark\nModel=QX-" +
                                     std::to_string(1000 + i) +
                                     "\nSlots=18\n\n[RootBusBridges]\nBridge1SubsystemID=1c3d:7383\n"
                                     "Bridge2SubsystemID=1c3d:7384\nBridge3SubsystemID=1c3d:7385\n";
            FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
            m_Paths.push_back(path);
            m_Bytes += text.size();
        }
        m_Registry =
            m_Root.Write("registry.reg", "Windows Registry Editor Version 5.00\n\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\n"
                                         "\"Path\"=\"" +
                                             m_Root.Path() + "\"\n");
    }

    // Points the registry at this installation.
    void Use() { setenv("VEDOVODIV_REGISTRY", m_Registry.c_str(), 1); }
    int Files() const { return m_Files; }
    size_t Bytes() const { return m_Bytes; }
    const std::string& Directory() const { return m_Directory; }

    const std::vector<std::string>& Paths() const { return m_Paths; }
    // The description directory as the scan names it: the registry's path
    // followed by "PXIe Chassis\".
    std::string ScanDirectory() const { return m_Root.Path() + "PXIe Chassis\\"; }

    // Gives the description directory a last-write time it never had.
    void TouchDirectory()
    {
        ++m_Touches;
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(1000000 + m_Touches), 0}};
        utimensat(AT_FDCWD, m_Directory.c_str(), times, 0);
    }

private:
    int m_Files;
    size_t m_Bytes = 0;
    tTestDirectory m_Root{"hwdb-benchmark"};
    std::string m_Directory;
    std::string m_Registry;
    std::vector<std::string> m_Paths;
    long m_Touches = 0;
};

// One installation per file count, made on first use and in use from then.
tInstallation& Installation(int files = kFiles)
{
    static std::map<int, std::unique_ptr<tInstallation>> installations;
    auto& installation = installations[files];
    if (!installation)
        installation.reset(new tInstallation(files));
    installation->Use();
    return *installation;
}

size_t ListModels(tStatus& status)
{
    std::vector<std::pair<const char*, const char*>> models;
    cPxiDeviceDbManager::GetInstance(status)->ListChassisDriverModels(models, status);
    return models.size();
}

// A first request: registry read, listing, every file opened, parsed and
// indexed.
bool FirstScan(size_t files)
{
    tStatus status;
    InitStatus(status);
    cPxiFilePaths::ForgetInstallPath();
    cPxiDeviceDbManager::CreateInstance(status);
    const size_t models = ListModels(status);
    return status.code == 0 && models == files;
}

void BM_FirstScan(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    Installation(files);
    for (auto _ : state)
    {
        if (!FirstScan(static_cast<size_t>(files)))
            state.SkipWithError("first scan failed");
        // Releasing the database is the process's detach, not the scan.
        state.PauseTiming();
        cPxiDeviceDbManager::DestroyInstance();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_FirstScan)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The plain floor of a first scan: the directory listed with
// opendir/readdir, each "*.ini" entry opened by its path, read whole with
// read() and closed; nothing of the project.
void BM_PlainFloor(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    const std::string directory = Installation(files).Directory() + "/";
    char buffer[4096];
    for (auto _ : state)
    {
        DIR* listing = opendir(directory.c_str());
        int read = 0;
        size_t total = 0;
        std::string path = directory;
        while (const dirent* entry = readdir(listing))
        {
            const size_t length = std::strlen(entry->d_name);
            if (length < 4 || std::strcmp(entry->d_name + length - 4, ".ini") != 0)
                continue;
            path.resize(directory.size());
            path += entry->d_name;
            const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            ssize_t got;
            while ((got = ::read(file, buffer, sizeof buffer)) > 0)
                total += static_cast<size_t>(got);
            close(file);
            ++read;
        }
        closedir(listing);
        if (read != files)
            state.SkipWithError("not every file read");
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_PlainFloor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The resident set in kB: current, and peak since the last ResetPeak.
long StatusField(const char* field)
{
    std::ifstream status("/proc/self/status");
    const size_t length = std::strlen(field);
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Memory of a first scan, in a child process of its own so that nothing
// earlier in the run is counted: `kept_per_file` is the heap the database
// holds afterwards per description (malloc's own bookkeeping included),
// `kept_budget` what the goal allows a description (twice its file's bytes
// and 256), `peak_over_text` the peak resident set above the child's
// baseline against the files' bytes. The iterations time nothing.
void BM_ScanMemory(benchmark::State& state)
{
    const int files = static_cast<int>(state.range(0));
    tInstallation& installation = Installation(files);
    double figures[3] = {0, 0, 0};
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return state.SkipWithError("no pipe");
    const pid_t child = fork();
    if (child == 0)
    {
        close(pipeEnds[0]);
        malloc_trim(0); // freed memory of earlier benchmarks goes back first
        const size_t heapBefore = mallinfo2().uordblks;
        const long baseline = StatusField("VmRSS:");
        ResetPeak();
        const bool scanned = FirstScan(static_cast<size_t>(files));
        const long peak = StatusField("VmHWM:");
        const size_t heapAfter = mallinfo2().uordblks;
        double out[3] = {scanned ? static_cast<double>(heapAfter - heapBefore) / files : -1,
                         static_cast<double>(peak - baseline) * 1024, 0};
        if (write(pipeEnds[1], out, sizeof out) != sizeof out)
            _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    const bool got = read(pipeEnds[0], figures, sizeof figures) == sizeof figures;
    close(pipeEnds[0]);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    if (!got || figures[0] < 0)
        return state.SkipWithError("the scan in the child failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(figures);
    const double fileBytes = static_cast<double>(installation.Bytes()) / files;
    state.counters["file_bytes"] = fileBytes;
    state.counters["kept_per_file"] = figures[0];
    state.counters["kept_budget"] = 2 * fileBytes + 256;
    state.counters["peak_over_text"] = figures[1] / static_cast<double>(installation.Bytes());
}
BENCHMARK(BM_ScanMemory)->Arg(1000)->Arg(20000)->Iterations(1);

void BM_Rescan(benchmark::State& state)
{
    tInstallation& installation = Installation();
    tStatus status;
    InitStatus(status);
    // The installation path of an earlier benchmark's installation is not
    // kept.
    cPxiFilePaths::ForgetInstallPath();
    cPxiDeviceDbManager::CreateInstance(status);
    ListModels(status);
    for (auto _ : state)
    {
        state.PauseTiming();
        installation.TouchDirectory();
        state.ResumeTiming();
        if (ListModels(status) != kFiles || status.code != 0)
        {
            state.SkipWithError("rescan failed");
            break;
        }
    }
    cPxiDeviceDbManager::DestroyInstance();
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMillisecond);

void BM_UnchangedRequest(benchmark::State& state)
{
    Installation();
    tStatus status;
    InitStatus(status);
    cPxiFilePaths::ForgetInstallPath();
    cPxiDeviceDbManager::CreateInstance(status);
    ListModels(status);
    cPxiDeviceDbManager* database = cPxiDeviceDbManager::GetInstance(status);
    for (auto _ : state)
    {
        iPxiDeviceIni* description = nullptr;
        database->FindDescription("Quellmark", "QX-1500", &description, status);
        benchmark::DoNotOptimize(description);
    }
    if (status.code != 0)
        state.SkipWithError("request failed");
    cPxiDeviceDbManager::DestroyInstance();
}
BENCHMARK(BM_UnchangedRequest)->Unit(benchmark::kMicrosecond);

// The floor: every description file opened and read whole, nothing parsed.
void BM_ReadBytesOnly(benchmark::State& state)
{
    const std::vector<std::string>& paths = Installation().Paths();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state)
    {
        size_t total = 0;
        for (const std::string& path : paths)
        {
            FILE* file = std::fopen(path.c_str(), "rb");
            size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
                total += got;
            std::fclose(file);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadBytesOnly)->Unit(benchmark::kMillisecond);

// The floor of a scan in the project's own file layer: the directory listed
// as the scan lists it (the file search calls, each name as a UTF-8 path),
// and each entry opened by that path through the INI reader's file reader
// and read whole in its blocks, as a scan must; nothing parsed.
void BM_ListOpenReadFloor(benchmark::State& state)
{
    const int fileCount = static_cast<int>(state.range(0));
    const std::string pattern = Installation(fileCount).ScanDirectory() + "*.ini";
    for (auto _ : state)
    {
        size_t files = 0;
        size_t total = 0;
        tStatus status;
        InitStatus(status);
        VisitFiles(
            pattern.c_str(),
            [&](const std::string& path) {
                tFileReader file;
                if (!file.Open(path.c_str()))
                    return true;
                char block[4096];
                bool failed = false;
                size_t got;
                while ((got = file.Read(block, sizeof block, failed)) == sizeof block)
                    total += got;
                total += got;
                ++files;
                return true;
            },
            status);
        if (files != static_cast<size_t>(fileCount))
            state.SkipWithError("not every file read");
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * fileCount);
}
BENCHMARK(BM_ListOpenReadFloor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
