// Host threads inside the driver's calls when the host ends them: a thread
// cancelled inside a call, and exit() while other threads are inside calls.
// Each run is a child process (thread_host, beside this program) on the demo
// system, so a crash or an abort of the process is a failure of the test,
// not the end of it. Linux only: on Windows the system stops the other
// threads before the driver is told of the exit, and has no cancellation.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

extern char** environ;

namespace
{
constexpr int kRunSeconds = 30; // a run that takes longer hangs

// The demo system: its installation in the registry, its PCI tree in the
// simulated bridge library, for the child processes too.
class HostThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path",
                           std::string(VEDO_DEMO_SYSTEM) + "install/");
        m_Topology = std::string(VEDO_DEMO_SYSTEM) + "topology.txt";
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Topology);
    }
    void TearDown() override { testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, ""); }

    // Runs thread_host (the one in `directory`, by default beside this
    // program) with `arguments`; the wait status, or -1 after killing a run
    // that hung.
    static int RunHost(const std::vector<std::string>& arguments, const std::string& directory = "")
    {
        const std::string program = (directory.empty() ? testfiles::ProgramDirectory() : directory) + "thread_host";
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        {
            ADD_FAILURE() << "cannot start " << program;
            return -1;
        }
        int status = 0;
        for (int waited = 0; waited < kRunSeconds * 100; ++waited)
        {
            if (waitpid(child, &status, WNOHANG) == child)
                return status;
            const timespec tick{0, 10 * 1000 * 1000};
            nanosleep(&tick, nullptr);
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }

    // RunHost for a host that cancels threads. Under AddressSanitizer a
    // cancelled thread's unwinding trips a false report in the runtime's
    // sigaltstack interceptor unless stack frames are kept apart
    // (google/sanitizers issues 1399 and 1669).
    static int RunCancellingHost(const std::vector<std::string>& arguments, const std::string& directory = "")
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string saved = options ? options : "";
        testfiles::SetVariable("ASAN_OPTIONS", saved + (saved.empty() ? "" : ":") + "detect_stack_use_after_return=1");
        const int status = RunHost(arguments, directory);
        testfiles::SetVariable("ASAN_OPTIONS", saved);
        return status;
    }

    static std::string Describe(int status)
    {
        if (status == -1)
            return "hung and was killed";
        if (WIFSIGNALED(status))
            return std::string("ended by signal ") + strsignal(WTERMSIG(status));
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }

    static bool Succeeded(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

    tTestRegistry m_Registry;
    tTestDirectory m_Scratch;
    std::string m_Topology;
};

// The cancellation unwinds through the export: the thread ends as cancelled
// with the lock left, the call waiting for the lock goes on, and the driver
// answers afterwards (glibc aborts a process whose barrier swallows it). One
// cancelled while the bridge library is being loaded ends once the loader
// has returned, which would otherwise keep its lock for good.
TEST_F(HostThreads, ThreadCancelledInsideACallEndsAsCancelled)
{
    const int status = RunCancellingHost({"cancel", m_Scratch.Path(), m_Topology});
    EXPECT_TRUE(Succeeded(status)) << "the host " << Describe(status);
}

// Detach at exit waits for the calls in progress and leaves a module whose
// every later call returns -52003; nothing is freed under a running call.
// The delays before exit() spread over the first discoveries and the steady
// loop of calls.
TEST_F(HostThreads, ExitWhileOtherThreadsAreInsideCalls)
{
    constexpr int kRuns = 150;
    int failed = 0;
    for (int run = 0; run < kRuns; ++run)
    {
        const long microseconds = (run * 397L) % 6000;
        const int status = RunHost({"exit", std::to_string(microseconds)});
        if (!Succeeded(status))
        {
            ++failed;
            ADD_FAILURE() << "run " << run << " (exit after " << microseconds << " us): the host " << Describe(status);
        }
        if (failed == 3)
            break;
    }
}

// The demo system's QX-1084 chassis in a fake sysfs tree: the same secondary
// buses, so the same answers, from the Linux bridge library.
constexpr char kDemoSysfs[] = R"(
bridge 0000:00:1c.0 8086:a110 8086:0000 01
bridge 0000:01:00.0 10b5:8747 10b5:8747 02
bridge 0000:02:01.0 10b5:8747 1a2b:7001 03
bridge 0000:02:02.0 10b5:8747 1a2b:7002 08
bridge 0000:02:03.0 10b5:8747 1a2b:7003 0d
bridge 0000:02:04.0 10b5:8747 1a2b:7004 12
bridge 0000:00:03.0 8086:a111 8086:0000 20
bridge 0000:20:00.0 10b5:8747 10b5:8747 21
bridge 0000:21:01.0 10b5:8747 1a2b:7001 22
bridge 0000:21:02.0 10b5:8747 1a2b:7002 28
bridge 0000:21:03.0 10b5:8747 1a2b:7003 2e
bridge 0000:21:04.0 10b5:8747 1a2b:7004 34
)";

// The same over the Linux bridge library, which the driver loads inside
// each discovering call: a thread cancelled there ends as cancelled once the
// library has answered, and exit() finds nothing of the library destroyed
// under a thread still inside it.
TEST_F(HostThreads, CancellationAndExitInsideTheLinuxBridgeLibrary)
{
    const std::string host = m_Scratch.Path() + "host/";
    std::filesystem::create_directories(host);
    for (const std::string& file : {std::string("thread_host"), std::string(VEDO_LIBRARY_FILE)})
        std::filesystem::copy_file(testfiles::ProgramDirectory() + file, host + file);
    std::filesystem::copy_file(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so", host + "libqmpcibrd.so");
    const fakesysfs::cFakeSysfs sysfs(m_Scratch.Path() + "sys", kDemoSysfs);
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());

    const int cancelled = RunCancellingHost({"cancel-loop"}, host);
    EXPECT_TRUE(Succeeded(cancelled)) << "cancelled: the host " << Describe(cancelled);
    int failed = 0;
    for (int run = 0; run < 60 && failed < 3; ++run)
    {
        const long microseconds = (run * 397L) % 6000;
        const int status = RunHost({"exit", std::to_string(microseconds)}, host);
        if (!Succeeded(status))
        {
            ++failed;
            ADD_FAILURE() << "run " << run << " (exit after " << microseconds << " us): the host " << Describe(status);
        }
    }
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
}
} // namespace
