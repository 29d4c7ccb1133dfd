// A host program whose threads are inside the driver's calls when the host
// cancels one of them or ends the whole process. HostThreadTest runs it as a
// child process on the demo system it has set up (registry file and PCI
// topology in the environment). Exit status 0 when every check held;
// otherwise a message on the standard error stream and status 1, or the
// signal that ended the process.
//
//   thread_host exit MICROSECONDS
//       Eight threads call the four exports in a loop, checking every answer;
//       after MICROSECONDS the main thread calls exit().
//   thread_host cancel SCRATCH_DIRECTORY/ TOPOLOGY
//       A thread looping on PXISA_Chassis_GetCount is cancelled, then one
//       blocked inside a call while another waits for the lock, then one
//       inside the loading of the bridge library; each must end as
//       cancelled, and the driver must go on answering afterwards. TOPOLOGY
//       is the demo system's; the variants with waits, the call log and a
//       FIFO are made in the scratch directory.
//   thread_host cancel-loop
//       A thread looping on PXISA_Chassis_GetCount is cancelled; over any
//       bridge library beside the driver.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/HostDriver.h"

namespace
{
constexpr char kVendor[] = "Quellmark";
constexpr char kModel[] = "QX-1084"; // two chassis in the demo system
constexpr int32_t kChassis = 2;
constexpr uint32_t kFirstRootBus = 0x03;
constexpr int32_t kUnavailable = -52003;
constexpr int32_t kInvalidParameter = -52005;
constexpr uint32_t kNoBus = 0xFFFFFFFFu;
constexpr int32_t kUntouched = 0x5A5A5A5A;

// Plain pointers, resolved once: nothing here is destroyed at exit.
tHostDriver::tGetCount g_GetCount = nullptr;
tHostDriver::tGetRootBus g_GetRootBusNumber = nullptr;
tHostDriver::tGetCount g_GetCountNoCache = nullptr;
tHostDriver::tUpdateCache g_UpdateCache = nullptr;

[[noreturn]] void Fail(const char* what, long value)
{
    std::fprintf(stderr, "thread_host: %s (%ld)\n", what, value);
    std::_Exit(1);
}

void Expect(bool holds, const char* what, long value)
{
    if (!holds)
        Fail(what, value);
}

void SleepMicroseconds(long microseconds)
{
    timespec left{microseconds / 1000000, (microseconds % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0)
    {
    }
}

// One call of each export in turn, from `first` on; every answer is one the
// driver gives while initialised, or -52003 with nothing written once it has
// been shut down.
void* CallExportsForever(void* first)
{
    for (uintptr_t turn = reinterpret_cast<uintptr_t>(first);; ++turn)
    {
        int32_t count = kUntouched;
        uint32_t bus = static_cast<uint32_t>(kUntouched);
        int32_t code = 0;
        switch (turn % 4)
        {
        case 0:
            code = g_GetCount(kVendor, kModel, &count);
            Expect(code == kUnavailable ? count == kUntouched : code == 0 && count == kChassis, "GetCount", code);
            break;
        case 1:
            code = g_GetRootBusNumber(kVendor, kModel, 1, 1, &bus);
            Expect(code == kUnavailable ? bus == static_cast<uint32_t>(kUntouched)
                   : code == 0          ? bus == kFirstRootBus
                                        : code == kInvalidParameter && bus == kNoBus,
                   "GetPCIRootBusNumber", code);
            break;
        case 2:
            code = g_GetCountNoCache(kVendor, kModel, &count);
            Expect(code == kUnavailable ? count == kUntouched : code == 0 && (count == 0 || count == kChassis),
                   "GetCount_NoCache", code);
            break;
        default:
            code = g_UpdateCache();
            Expect(code == 0 || code == kUnavailable, "UpdateCache", code);
            break;
        }
    }
    return nullptr;
}

int ExitWhileCalling(long microseconds)
{
    for (uintptr_t thread = 0; thread < 8; ++thread)
    {
        pthread_t handle;
        Expect(pthread_create(&handle, nullptr, CallExportsForever, reinterpret_cast<void*>(thread)) == 0,
               "pthread_create", 0);
    }
    SleepMicroseconds(microseconds);
    std::exit(0);
}

// No cancellation point of its own: the thread can end only inside a call.
void* CountForever(void*)
{
    for (;;)
    {
        int32_t count = 0;
        g_GetCount(kVendor, kModel, &count);
    }
    return nullptr;
}

void* CountOnce(void*)
{
    int32_t count = 0;
    g_GetCount(kVendor, kModel, &count);
    return reinterpret_cast<void*>(1); // not cancelled
}

struct tWaitingCall
{
    std::atomic<int32_t> code{kUntouched};
    int32_t count = kUntouched; // read after the thread was joined
};

void* CountCachedOnce(void* call)
{
    tWaitingCall& waiting = *static_cast<tWaitingCall*>(call);
    waiting.code = g_GetCountNoCache(kVendor, kModel, &waiting.count);
    return nullptr;
}

void UseTopology(const std::string& path)
{
    setenv(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, path.c_str(), 1);
}

std::string ReadFile(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char block[4096];
        for (size_t read; (read = std::fread(block, 1, sizeof block, file)) > 0;)
            text.append(block, read);
        std::fclose(file);
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    Expect(file && std::fwrite(text.data(), 1, text.size(), file) == text.size(), "cannot write", 0);
    Expect(std::fclose(file) == 0, "cannot write", 0);
}

void Start(void* (*run)(void*), void* argument, pthread_t& thread)
{
    Expect(pthread_create(&thread, nullptr, run, argument) == 0, "pthread_create", 0);
}

void ExpectCancelled(pthread_t thread, const char* which)
{
    void* result = nullptr;
    pthread_join(thread, &result);
    Expect(result == PTHREAD_CANCELED, which, 0);
}

int CancelInsideCalls(const std::string& scratch, const std::string& topology)
{
    // A thread that is not cancelled, or a lock left held, ends the run here.
    alarm(20);
    // Every OpenSession waits 1 ms: the cancellation acts inside the call.
    const std::string demo = ReadFile(topology);
    const std::string delayed = scratch + "delayed.txt";
    WriteFile(delayed, demo + "\ndelay OpenSession 1\n");
    pthread_t thread;

    // A loop of discovering calls, with no cancellation point of its own.
    UseTopology(delayed);
    Start(CountForever, nullptr, thread);
    SleepMicroseconds(20000);
    pthread_cancel(thread);
    ExpectCancelled(thread, "the looping thread did not end as cancelled");

    // A call blocked in the bridge library while another waits for the lock.
    // The library logs its load once the call holds the lock. (Not in the
    // loop above: the log is written from a destructor, where a pending
    // cancellation could not unwind.)
    const std::string blocking = scratch + "blocking.txt";
    const std::string log = scratch + "calls.log";
    WriteFile(blocking, demo + "\ndelay OpenSession 600000\n");
    UseTopology(blocking);
    setenv(QMPCIBRD_SIM_LOG_VARIABLE, log.c_str(), 1);
    Start(CountOnce, nullptr, thread);
    while (ReadFile(log).find("load topology=") == std::string::npos)
        SleepMicroseconds(1000);
    tWaitingCall waiting;
    pthread_t waiter;
    Start(CountCachedOnce, &waiting, waiter);
    SleepMicroseconds(100000); // waiting for the lock by now
    Expect(waiting.code == kUntouched, "a call ran while another held the lock", waiting.code.load());
    pthread_cancel(thread);
    ExpectCancelled(thread, "the blocked thread did not end as cancelled");
    pthread_join(waiter, nullptr);
    Expect(waiting.code == 0, "the waiting call", waiting.code.load());
    unsetenv(QMPCIBRD_SIM_LOG_VARIABLE);
    Expect(ReadFile(log).find("unload open_sessions=0") != std::string::npos,
           "the cancelled call did not unload the bridge library", 0);

    // A call cancelled while the bridge library is being loaded: its
    // constructor reads the topology from a FIFO, and waits there for this
    // thread to write it. Cancellation must wait until the loader has
    // returned, or the loader's lock stays held and no writer finds a reader.
    const std::string fifo = scratch + "topology.fifo";
    Expect(mkfifo(fifo.c_str(), 0600) == 0, "mkfifo", errno);
    UseTopology(fifo);
    Start(CountOnce, nullptr, thread);
    SleepMicroseconds(100000); // inside the loader by now
    pthread_cancel(thread);
    WriteFile(fifo, demo + "\ndelay OpenSession 600000\n");
    ExpectCancelled(thread, "the thread cancelled while loading did not end as cancelled");

    // The locks are free, the bridge library is unloaded and loads again.
    UseTopology(topology);
    int32_t count = kUntouched;
    Expect(g_GetCount(kVendor, kModel, &count) == 0 && count == kChassis, "GetCount afterwards", count);
    Expect(g_UpdateCache() == 0, "UpdateCache afterwards", 0);
    count = kUntouched;
    Expect(g_GetCountNoCache(kVendor, kModel, &count) == 0 && count == kChassis, "GetCount_NoCache afterwards", count);
    return 0;
}
// A loop of discovering calls cancelled after 20 ms, over whatever bridge
// library lies beside the driver.
int CancelLoop()
{
    pthread_t thread;
    Start(CountForever, nullptr, thread);
    SleepMicroseconds(20000);
    pthread_cancel(thread);
    ExpectCancelled(thread, "the looping thread did not end as cancelled");
    int32_t count = kUntouched;
    Expect(g_GetCount(kVendor, kModel, &count) == 0 && count == kChassis, "GetCount afterwards", count);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Held by main and never destroyed: exit() does not unload the driver
    // from under the other threads.
    tHostDriver driver;
    if (!driver.Load())
        Fail("cannot load the driver", 0);
    g_GetCount = driver.GetCount;
    g_GetRootBusNumber = driver.GetRootBusNumber;
    g_GetCountNoCache = driver.GetCountNoCache;
    g_UpdateCache = driver.UpdateCache;

    if (argc == 3 && std::strcmp(argv[1], "exit") == 0)
        return ExitWhileCalling(std::atol(argv[2]));
    if (argc == 4 && std::strcmp(argv[1], "cancel") == 0)
    {
        const int status = CancelInsideCalls(argv[2], argv[3]);
        Expect(driver.Unload(), "the driver stays loaded after its last unload", 0);
        return status;
    }
    if (argc == 2 && std::strcmp(argv[1], "cancel-loop") == 0)
        return CancelLoop();
    std::fprintf(stderr, "usage: thread_host exit MICROSECONDS | cancel SCRATCH_DIRECTORY/ TOPOLOGY | cancel-loop\n");
    return 2;
}
