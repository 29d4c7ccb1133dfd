// The exports called in-process, with the module initialised and shut down by
// the test as process attach and detach would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Vedovodiv.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/errorcodes.h"
#include "platform/fastmutex.h"
#include "platform/memoryallocation.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "source/Module.h"
#include "source/ExportFrame.h"
#include "source/cPciBrdSession.h"
#include "source/qm/cPxieChassis.h"
#include "tests/support/ChassisTestSeam.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace
{
constexpr uint32_t kUntouched = 0x5A5A5A5Au;

class Exports : public tInProcessModule<>
{
protected:
    void SetUp() override { AttachModule(); }
};

TEST(ExportsUninitialised, ReturnUnavailableAndWriteNothing)
{
    ASSERT_EQ(nullptr, GetChassisManager());
    int32_t count = static_cast<int32_t>(kUntouched);
    uint32_t bus = kUntouched;
    EXPECT_EQ(qmapalerr_unavailable, PXISA_Chassis_GetCount("V", "M", &count));
    EXPECT_EQ(qmapalerr_unavailable, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 1, &bus));
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_UpdateCache());
    // Without a module a bad argument is not what is reported.
    EXPECT_EQ(qmapalerr_unavailable, PXISA_Chassis_GetPCIRootBusNumber(nullptr, "M", 1, 1, &bus));
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_GetCount_NoCache("V", "M", nullptr));
    EXPECT_EQ(static_cast<int32_t>(kUntouched), count);
    EXPECT_EQ(kUntouched, bus);
}

TEST(ExportsUninitialised, FailedAttachLeavesModuleAbsent)
{
    // The chassis manager's allocation, then the device database's after the
    // manager was made: either way nothing half-built serves a call.
    for (uint64_t failAt : {1u, 2u})
    {
        SetAllocationFailureAt(failAt);
        tStatus status;
        InitStatus(status);
        InitializeModule(status);
        SetAllocationFailureAt(0);
        EXPECT_EQ(qmapalerr_memoryFull, status.code) << failAt;
        EXPECT_EQ(nullptr, GetChassisManager()) << failAt;
        int32_t count = static_cast<int32_t>(kUntouched);
        uint32_t bus = kUntouched;
        EXPECT_EQ(qmapalerr_unavailable, PXISA_Chassis_GetCount("V", "M", &count)) << failAt;
        EXPECT_EQ(qmapalerr_unavailable, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 1, &bus)) << failAt;
        EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_GetCount_NoCache("V", "M", &count)) << failAt;
        EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_UpdateCache()) << failAt;
        EXPECT_EQ(static_cast<int32_t>(kUntouched), count) << failAt;
        EXPECT_EQ(kUntouched, bus) << failAt;
        ShutdownModule(); // the loader's detach after a failed attach on Windows
    }
}

TEST(ExportsUninitialised, InitialiseIsIdempotentAndShutdownReentrant)
{
    tStatus status;
    InitStatus(status);
    InitializeModule(status);
    cPxieChassis* first = GetChassisManager();
    InitializeModule(status);
    EXPECT_EQ(first, GetChassisManager());
    ShutdownModule();
    ShutdownModule();
    EXPECT_EQ(nullptr, GetChassisManager());
}

TEST_F(Exports, NullArgumentsReturnInvalidParameterAndWriteNothing)
{
    int32_t count = static_cast<int32_t>(kUntouched);
    uint32_t bus = kUntouched;
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetCount(nullptr, "M", &count));
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetCount("V", nullptr, &count));
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetCount("V", "M", nullptr));
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetPCIRootBusNumber(nullptr, "M", 1, 1, &bus));
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 1, nullptr));
    EXPECT_EQ(qmapalerr_invalidParameter, QMPXI_Chassis_GetCount_NoCache("V", nullptr, &count));
    EXPECT_EQ(qmapalerr_invalidParameter, QMPXI_Chassis_GetCount_NoCache("V", "M", nullptr));
    EXPECT_EQ(static_cast<int32_t>(kUntouched), count);
    EXPECT_EQ(kUntouched, bus);
}

TEST_F(Exports, UncachedPairAnswersFromTheCache)
{
    int32_t count = static_cast<int32_t>(kUntouched);
    uint32_t bus = kUntouched;
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 1, &bus));
    EXPECT_EQ(0xFFFFFFFFu, bus);
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(0, count);
}

TEST_F(Exports, CachedPairIsServedWithOneBasedIndexes)
{
    cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "V", "M", {{7, 8}, {9}});
    int32_t count = 0;
    uint32_t bus = 0;
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(0, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 2, 1, &bus));
    EXPECT_EQ(8u, bus);
    EXPECT_EQ(0, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 2, &bus));
    EXPECT_EQ(9u, bus);
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 2, 2, &bus));
    EXPECT_EQ(0xFFFFFFFFu, bus);
}

TEST_F(Exports, LockHeldByOneThreadBlocksAnother)
{
    std::atomic<bool> returned{false};
    std::thread other;
    {
        tCriticalSectionGuard hold(GetChassisManager()->Lock());
        other = std::thread([&] {
            int32_t count = 0;
            QMPXI_Chassis_GetCount_NoCache("V", "M", &count);
            returned = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(returned) << "the export ran while another thread held the lock";
    }
    other.join();
    EXPECT_TRUE(returned);
}

TEST_F(Exports, OutValueIsWrittenBeforeTheLockIsLeft)
{
    // The call that gets the lock next sees the value of the one before it.
    // (Written after the lock was left, ThreadSanitizer reports a race.)
    std::atomic<bool> inside{false};
    int32_t value = 0;
    std::thread first([&] {
        RunExport(
            VEDO_EXPORT_SITE, true, &value, "value", int32_t{0}, [](cTraceCall&) {},
            [&](cPxieChassis&, tStatus&) {
                inside = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the next call waits for the lock
                return int32_t{7};
            });
    });
    while (!inside)
        std::this_thread::yield();
    int32_t seen = -1;
    RunExport(
        VEDO_EXPORT_SITE, true, static_cast<int32_t*>(nullptr), nullptr, int32_t{0}, [](cTraceCall&) {},
        [&](cPxieChassis&, tStatus&) {
            seen = value;
            return int32_t{0};
        });
    first.join();
    EXPECT_EQ(7, seen);
}

TEST_F(Exports, ShutdownWaitsForTheCallInProgressAndWithdrawsAtOnce)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> shutDown{false};
    int32_t cached = -1;
    std::thread call([&] {
        RunExport(
            VEDO_EXPORT_SITE, true, &cached, "cached", int32_t{0}, [](cTraceCall&) {},
            [&](cPxieChassis& chassis, tStatus& status) {
                inside = true;
                while (!release)
                    std::this_thread::yield();
                // The manager is still whole (AddressSanitizer sees a freed one).
                cPxieChassis::tTestSeam::InsertCacheEntry(chassis, "V", "M", {{1}, {2}});
                return chassis.GetCountNoCache("V", "M", status);
            });
    });
    while (!inside)
        std::this_thread::yield();
    std::thread detach([&] {
        ShutdownModule();
        shutDown = true;
    });
    while (GetChassisManager() != nullptr)
        std::this_thread::yield();
    // Calls from now on return at once, without waiting for the lock.
    int32_t count = static_cast<int32_t>(kUntouched);
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(static_cast<int32_t>(kUntouched), count);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(shutDown) << "detach went on while a call was inside";
    release = true;
    call.join();
    detach.join();
    EXPECT_EQ(2, cached);
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_UpdateCache());
}

TEST_F(Exports, LockIsRecursiveForItsOwner)
{
    // A caller holding the lock may call an export on the same thread.
    tCriticalSectionGuard hold(GetChassisManager()->Lock());
    int32_t count = -1;
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(0, count);
}
// The discovering exports with the simulated PCI bridge library: every call
// loads it, opens one session with flags 0, closes it and unloads the
// library before returning, as its call log shows.
class ExportsWithBridge : public Exports
{
protected:
    void SetUp() override
    {
        Exports::SetUp();
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_Log);
    }
    void TearDown() override
    {
        SetPciBridgeLibraryForTesting(nullptr);
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        Exports::TearDown();
    }

    void UseTopology(const std::string& text)
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Directory.Write("topology.txt", text));
    }

    std::string Log() const { return testfiles::ReadFile(m_Log); }

    // The log of one export call: one load, one session opened with flags 0
    // and closed, one unload with nothing left open.
    void ExpectOneCleanSession(const std::string& log) const
    {
        EXPECT_EQ(0u, log.find("load ")) << log;
        const size_t open = log.find("OpenSession flags=0x0 -> 0 session=1 open=1");
        const size_t close = log.find("CloseSession session=1 -> 0 open=0");
        const size_t unload = log.find("unload open_sessions=0");
        EXPECT_NE(std::string::npos, open) << log;
        EXPECT_NE(std::string::npos, close) << log;
        EXPECT_NE(std::string::npos, unload) << log;
        EXPECT_LT(open, close);
        EXPECT_LT(close, unload);
        EXPECT_EQ(log.find("OpenSession"), log.rfind("OpenSession")) << "one session per call";
    }

    tTestDirectory m_Directory{"exports"};
    const std::string m_Log = m_Directory.PathOf("calls.log");
};

TEST_F(ExportsWithBridge, AbsentLibraryFailsTheDiscoveringExportsAndKeepsTheCache)
{
    SetPciBridgeLibraryForTesting("vedo_absent_bridge.dll");
    cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "V", "M", {{7, 8}});
    int32_t count = static_cast<int32_t>(kUntouched);
    EXPECT_EQ(qmapalerr_invalidParameter, PXISA_Chassis_GetCount("V", "M", &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(qmapalerr_invalidParameter, QMPXI_Chassis_UpdateCache());
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(1, count) << "the cache entry is untouched";
}

TEST_F(ExportsWithBridge, GetCountOpensAndClosesOneSessionAndUnloadsTheLibrary)
{
    UseTopology("bridge 0x10 id=8086:a110 subsystem=1c3d:7a1d slot=MR00:1C address=00:1c.0 secondary=1\n");
    int32_t count = -1;
    PXISA_Chassis_GetCount("V", "M", &count);
    ExpectOneCleanSession(Log());
}

TEST_F(ExportsWithBridge, UpdateCacheOpensAndClosesOneSessionAndUnloadsTheLibrary)
{
    UseTopology("");
    QMPXI_Chassis_UpdateCache();
    ExpectOneCleanSession(Log());
}

// A database that holds no description: the update discovers nothing and
// leaves every cache entry as it was; it returns what the database recorded
// while scanning, the warning of an empty listing on the first scan, and
// nothing once the directory is known.
TEST_F(ExportsWithBridge, UpdateCacheOverADatabaseWithoutDescriptionsKeepsTheCache)
{
    struct tCase
    {
        const char* file; // null: the description directory stays empty
        int32_t firstScan;
    };
    const tCase cases[] = {
        {nullptr, qmhwdbwarn_nothingFound}, {"notes.ini", 0}, // a file that is no description is left out silently
    };
    UseTopology("");
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.file ? c.file : "empty directory");
        // A fresh module and an installation of the case's own.
        DetachModule();
        const tTestDirectory install("exports-install");
        tTestRegistry registry;
        registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", install.Path());
        install.MakeDirectory("PXIe Chassis");
        if (c.file)
            install.Write(std::string("PXIe Chassis/") + c.file, "[Chassis]\nVendor=Acme\n");
        ASSERT_NO_FATAL_FAILURE(AttachModule());

        cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "V", "M", {{7, 8}});
        EXPECT_EQ(c.firstScan, QMPXI_Chassis_UpdateCache());
        EXPECT_EQ(0, QMPXI_Chassis_UpdateCache()) << "the directory did not change";
        int32_t count = 0;
        uint32_t bus = 0;
        EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
        EXPECT_EQ(1, count);
        EXPECT_EQ(0, PXISA_Chassis_GetPCIRootBusNumber("V", "M", 2, 1, &bus));
        EXPECT_EQ(8u, bus);
        cPxiFilePaths::ForgetInstallPath();
    }
}

TEST_F(ExportsWithBridge, FailedOpenIsReturnedAndTheLibraryStillUnloads)
{
    UseTopology("fault OpenSession -313099\n");
    cPxieChassis::tTestSeam::InsertCacheEntry(*GetChassisManager(), "V", "M", {{7}});
    int32_t count = static_cast<int32_t>(kUntouched);
    EXPECT_EQ(-313099, PXISA_Chassis_GetCount("V", "M", &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(-313099, QMPXI_Chassis_UpdateCache());
    const std::string log = Log();
    EXPECT_EQ(std::string::npos, log.find("CloseSession")) << log;
    EXPECT_NE(std::string::npos, log.find("unload open_sessions=0")) << log;
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(1, count);
}

TEST_F(ExportsWithBridge, ReadLookupsLoadNothing)
{
    UseTopology("");
    int32_t count = 0;
    uint32_t bus = 0;
    QMPXI_Chassis_GetCount_NoCache("V", "M", &count);
    PXISA_Chassis_GetPCIRootBusNumber("V", "M", 1, 1, &bus);
    EXPECT_EQ("", Log());
}
} // namespace
