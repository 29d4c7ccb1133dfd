// Where the driver takes the PCI bridge library from, seen by a host program
// (a child process) in a directory of its own: the driver's copy lies in
// another directory with the bridge library beside it, and the host's
// current directory holds a library of the same name whose constructor
// leaves a marker. On Linux LD_LIBRARY_PATH ends in ':', whose empty element
// is the current directory for the dynamic loader's search.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace
{
constexpr int32_t kInvalidParameter = -52005;

struct tProbe
{
    int exitCode = -1;
    int32_t code = 0;
    int32_t count = 0;
};

class BridgeSearch : public ::testing::Test
{
protected:
    BridgeSearch()
    {
        m_Scratch.MakeDirectory("driver");
        m_Scratch.MakeDirectory("current");
        const std::string program = testfiles::ProgramDirectory();
        fs::copy_file(fs::u8path(program + VEDO_LIBRARY_FILE), m_Scratch.NativePath("driver/" VEDO_LIBRARY_FILE));
        fs::copy_file(fs::u8path(program + VEDO_ROGUE_LIBRARY),
                      m_Scratch.NativePath("current/" + testfiles::BridgeLibraryFile()));
    }

    void PlaceBridgeLibraryBesideTheDriver() const
    {
        fs::copy_file(fs::u8path(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile()),
                      m_Scratch.NativePath("driver/" + testfiles::BridgeLibraryFile()));
    }

    // Runs the host program on the driver's copy in the scratch directory,
    // with the scratch "current" directory as its current directory.
    tProbe RunHost() const
    {
        const std::string program = testfiles::ProgramDirectory() + VEDO_PROBE_HOST;
        const std::string driver = m_Scratch.PathOf("driver/" VEDO_LIBRARY_FILE);
        const std::string result = m_Scratch.PathOf("result.txt");
        const std::string current = m_Scratch.PathOf("current");
        const std::vector<std::pair<std::string, std::string>> environment = {
            {"VEDO_ROGUE_MARKER", Marker()},
            {QMPCIBRD_SIM_LOG_VARIABLE, Log()},
            {QMPCIBRD_SIM_TOPOLOGY_VARIABLE, ""},
            // A registry of no one's: the database part of the call fails,
            // after the bridge library was loaded.
            {"VEDOVODIV_REGISTRY", m_Scratch.PathOf("no-registry.reg")},
            {"LD_LIBRARY_PATH", m_Scratch.PathOf("lib") + ":"},
        };
        tProbe probe;
#ifdef _WIN32
        for (const auto& variable : environment)
            testfiles::SetVariable(variable.first.c_str(), variable.second);
        std::string commandLine = "\"" + program + "\" \"" + driver + "\" \"" + result + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, current.c_str(),
                           &startup, &process))
        {
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            probe.exitCode = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        for (const auto& variable : environment)
            testfiles::SetVariable(variable.first.c_str(), "");
#else
        const pid_t child = fork();
        if (child == 0)
        {
            for (const auto& variable : environment)
                setenv(variable.first.c_str(), variable.second.c_str(), 1);
            if (chdir(current.c_str()) == 0)
                execl(program.c_str(), program.c_str(), driver.c_str(), result.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
            probe.exitCode = WEXITSTATUS(status);
#endif
        std::istringstream(testfiles::ReadFile(result)) >> probe.code >> probe.count;
        return probe;
    }

    std::string Marker() const
    {
        return m_Scratch.PathOf("rogue-loaded");
    }
    std::string Log() const
    {
        return m_Scratch.PathOf("calls.log");
    }
    bool RogueLoaded() const
    {
        return fs::exists(m_Scratch.NativePath("rogue-loaded"));
    }

    tTestDirectory m_Scratch;
};

// The host's directory has no bridge library, so only the one beside the
// driver can serve: found by the driver's own directory, never the current one.
TEST_F(BridgeSearch, LibraryBesideTheDriverIsLoadedNeverTheCurrentDirectorysOne)
{
    PlaceBridgeLibraryBesideTheDriver();
    const tProbe probe = RunHost();
    ASSERT_EQ(0, probe.exitCode);
    EXPECT_FALSE(RogueLoaded()) << "the library in the current directory was loaded";
    EXPECT_NE(kInvalidParameter, probe.code) << "the bridge library was not found";
    EXPECT_EQ(0, probe.count);
    EXPECT_EQ(0u, testfiles::ReadFile(Log()).find("load ")) << "the simulated library beside the driver did not load";
}

#ifdef _WIN32
// Nowhere the driver looks: not found, and the current directory is still
// not one of the places.
TEST_F(BridgeSearch, WithoutALibraryBesideTheDriverNothingIsLoaded)
{
    const tProbe probe = RunHost();
    ASSERT_EQ(0, probe.exitCode);
    EXPECT_FALSE(RogueLoaded()) << "the library in the current directory was loaded";
    EXPECT_EQ(kInvalidParameter, probe.code);
    EXPECT_EQ("", testfiles::ReadFile(Log()));
}
#endif
} // namespace
