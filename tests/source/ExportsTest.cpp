// The exports called in-process, with the module initialised and shut down by
// the test as process attach and detach would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "include/Vedovodiv.h"
#include "platform/errorcodes.h"
#include "platform/fastmutex.h"
#include "platform/memoryallocation.h"
#include "source/Module.h"
#include "source/qm/cPxieChassis.h"

namespace
{
constexpr uint32_t kUntouched = 0x5A5A5A5Au;

class Exports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tStatus status;
        InitStatus(status);
        InitializeModule(status);
        ASSERT_EQ(0, status.code);
        ASSERT_NE(nullptr, GetChassisManager());
    }
    void TearDown() override { ShutdownModule(); }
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
    EXPECT_EQ(static_cast<int32_t>(kUntouched), count);
    EXPECT_EQ(kUntouched, bus);
}

TEST(ExportsUninitialised, FailedManagerAllocationLeavesModuleAbsent)
{
    SetAllocationFailureAt(1);
    tStatus status;
    InitStatus(status);
    InitializeModule(status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, status.code);
    EXPECT_EQ(nullptr, GetChassisManager());
    EXPECT_EQ(qmapalerr_unavailable, QMPXI_Chassis_UpdateCache());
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
    GetChassisManager()->InsertCacheEntry("V", "M", {{7, 8}, {9}});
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

TEST_F(Exports, LockIsRecursiveForItsOwner)
{
    // A caller holding the lock may call an export on the same thread.
    tCriticalSectionGuard hold(GetChassisManager()->Lock());
    int32_t count = -1;
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("V", "M", &count));
    EXPECT_EQ(0, count);
}
} // namespace
