// Every allocation the driver makes during one whole session of a host fails
// in turn: attach, a cache update over the demo system, a count of each model,
// every root bus lookup, detach. The program replaces the global allocation
// functions and numbers their calls in one sequence with the platform
// allocation unit's, so the n-th allocation of either kind fails, for
// n = 1, 2, ... until a run reaches no n-th allocation.
//
// What is counted: the allocations of the calling thread while a driver call
// runs. The simulated bridge library is the build with a C++ runtime of its
// own, so its allocations never reach the functions below, and the system
// loader (dlopen and the Linux stand-in of LoadLibraryExW) allocates nothing
// of the program's, as on Windows. The test's own checks run uncounted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <new>
#include <string>
#include <vector>

#include "Vedovodiv.h"
#include "hardware_database/cPxiFilePaths.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "source/Module.h"
#include "source/cPciBrdSession.h"
#include "tests/robustness/DemoSystem.h"
#include "tests/support/TestFiles.h"

namespace
{
thread_local bool t_Counted = false;
uint64_t g_Calls = 0;  // counted allocations of this run
uint64_t g_FailAt = 0; // the one that fails; 0: none
std::atomic<int64_t> g_LiveBlocks{0};

bool CountedAllocationFails()
{
    if (!t_Counted)
        return false;
    return ++g_Calls == g_FailAt;
}

void* Allocate(std::size_t size, std::size_t alignment)
{
    if (CountedAllocationFails())
        return nullptr;
    void* block = nullptr;
    if (alignment <= alignof(std::max_align_t))
        block = std::malloc(size ? size : 1);
    else if (posix_memalign(&block, alignment, size ? size : 1) != 0)
        block = nullptr;
    if (block)
        ++g_LiveBlocks;
    return block;
}

void Free(void* block)
{
    if (!block)
        return;
    --g_LiveBlocks;
    std::free(block);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment)
{
    if (void* block = Allocate(size, alignment))
        return block;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align)
{
    return AllocateOrThrow(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align)
{
    return AllocateOrThrow(size, std::size_t(align));
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, std::size_t(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return Allocate(size, std::size_t(align));
}
void operator delete(void* block) noexcept
{
    Free(block);
}
void operator delete[](void* block) noexcept
{
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
void operator delete(void* block, std::align_val_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept
{
    Free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    Free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    Free(block);
}

namespace
{
// Runs one driver call with this thread's allocations counted.
template <class tCall>
auto Counted(tCall&& call)
{
    t_Counted = true;
    auto result = call();
    t_Counted = false;
    return result;
}

using demo::kVendor;
using demo::tModel;

// Success, or while failures are injected one of the codes that report a
// lack of memory, or the warning of a directory time that could not be read
// for lack of it (the work itself is done then).
bool g_MayFail = false;
bool IsAllowedOutcome(int32_t code)
{
    return code == 0 || (g_MayFail && (code == qmapalerr_memoryFull || code == qmhwdberr_memoryException ||
                                       code == qmhwdbwarn_nothingFound));
}

class AllocationFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        demo::Models(); // made before any blocks are counted
        m_Library = testfiles::ProgramDirectory() + "private-runtime/qmpcibrd.dll";
        SetPciBridgeLibraryForTesting(m_Library.c_str());
        SetAllocationFailurePolicy(&CountedAllocationFails);
    }
    void TearDown() override
    {
        SetAllocationFailurePolicy(nullptr);
        SetPciBridgeLibraryForTesting(nullptr);
    }

    // The cached count of a model is all or nothing, and every root bus
    // lookup agrees with it. Returns the cached count.
    static int32_t ExpectWholeOrNothingCached(const tModel& model)
    {
        int32_t cached = -1;
        EXPECT_EQ(0, Counted([&] { return QMPXI_Chassis_GetCount_NoCache(kVendor, model.model, &cached); }));
        const bool whole = cached == static_cast<int32_t>(model.chassis.size());
        EXPECT_TRUE(whole || cached == 0) << model.model << " caches " << cached << " chassis";
        for (uint32_t chassis = 1; chassis <= model.chassis.size() + 1; ++chassis)
        {
            const size_t buses = chassis <= model.chassis.size() ? model.chassis[chassis - 1].size() : 1;
            for (uint32_t bus = 1; bus <= buses + 1; ++bus)
            {
                const bool exists = whole && chassis <= model.chassis.size() && bus <= buses;
                uint32_t number = 0;
                const int32_t code = Counted(
                    [&] { return PXISA_Chassis_GetPCIRootBusNumber(kVendor, model.model, bus, chassis, &number); });
                EXPECT_EQ(exists ? 0 : qmapalerr_invalidParameter, code) << model.model << " " << chassis << "/" << bus;
                EXPECT_EQ(exists ? model.chassis[chassis - 1][bus - 1] : 0xFFFFFFFFu, number)
                    << model.model << " " << chassis << "/" << bus;
            }
        }
        return cached;
    }

    // One host session with the n-th allocation failing (0: none). Returns
    // whether the n-th allocation was reached.
    static bool RunScenario(uint64_t failAt)
    {
        cPxiFilePaths::ForgetInstallPath(); // a fresh load knows no path yet
        const int64_t liveBefore = g_LiveBlocks;
        g_Calls = 0;
        g_FailAt = failAt;
        g_MayFail = failAt != 0;

        tStatus status;
        InitStatus(status);
        Counted([&] { return InitializeModule(status), 0; });
        EXPECT_TRUE(IsAllowedOutcome(status.code)) << "attach: " << status.code;
        if (!IsError(status))
        {
            const int32_t update = Counted([] { return QMPXI_Chassis_UpdateCache(); });
            EXPECT_TRUE(IsAllowedOutcome(update)) << "update: " << update;
            for (const tModel& model : demo::Models())
            {
                const int32_t cached = ExpectWholeOrNothingCached(model);
                if (update >= 0)
                {
                    EXPECT_EQ(static_cast<int32_t>(model.chassis.size()), cached)
                        << model.model << " after update " << update;
                }
            }
            for (const tModel& model : demo::Models())
            {
                int32_t count = -1;
                const int32_t code = Counted([&] { return PXISA_Chassis_GetCount(kVendor, model.model, &count); });
                EXPECT_TRUE(IsAllowedOutcome(code)) << model.model << ": " << code;
                EXPECT_EQ(code >= 0 ? static_cast<int32_t>(model.chassis.size()) : 0, count) << model.model;
                // A call that fails before discovery (loading the bridge
                // library) leaves the cache entry of the update as it was.
                const int32_t cached = ExpectWholeOrNothingCached(model);
                if (code >= 0)
                {
                    EXPECT_EQ(count, cached) << model.model;
                }
            }
            ExpectLocksFree();
        }
        else
        {
            ExpectUnavailable();
        }
        // A failed attach is followed by detach, as the Windows loader does.
        Counted([] { return ShutdownModule(), 0; });
        cPxiFilePaths::ForgetInstallPath();
        EXPECT_EQ(nullptr, GetChassisManager());
        EXPECT_EQ(liveBefore, g_LiveBlocks.load()) << "blocks left allocated";

        const bool reached = failAt != 0 && g_Calls >= failAt;
        g_FailAt = 0;
        return reached;
    }

    // After a failed attach nothing is left half-built: every export returns
    // -52003 and writes nothing, as the Linux loader sends no detach.
    static void ExpectUnavailable()
    {
        EXPECT_EQ(nullptr, GetChassisManager());
        for (const tModel& model : demo::Models())
        {
            int32_t count = -7;
            uint32_t bus = 7;
            EXPECT_EQ(qmapalerr_unavailable,
                      Counted([&] { return PXISA_Chassis_GetCount(kVendor, model.model, &count); }));
            EXPECT_EQ(qmapalerr_unavailable,
                      Counted([&] { return PXISA_Chassis_GetPCIRootBusNumber(kVendor, model.model, 1, 1, &bus); }));
            EXPECT_EQ(qmapalerr_unavailable,
                      Counted([&] { return QMPXI_Chassis_GetCount_NoCache(kVendor, model.model, &count); }));
            EXPECT_EQ(-7, count) << model.model;
            EXPECT_EQ(7u, bus) << model.model;
        }
        EXPECT_EQ(qmapalerr_unavailable, Counted([] { return QMPXI_Chassis_UpdateCache(); }));
    }

    // Another thread can take both locks: an export that needs them returns.
    static void ExpectLocksFree()
    {
        auto other = std::async(std::launch::async, [] {
            int32_t count = -1;
            return PXISA_Chassis_GetCount("no such", "model", &count);
        });
        if (other.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            std::fprintf(stderr, "an export of another thread waits for a lock left held\n");
            std::_Exit(1);
        }
        EXPECT_EQ(qmhwdberr_noDescription, other.get());
    }

    demo::tDemoSystem m_System;
    std::string m_Library;
};

TEST_F(AllocationFailure, EveryAllocationOfAHostSessionFailsInTurn)
{
    uint64_t failAt = 1;
    while (RunScenario(failAt))
    {
        // After a failure the next session of the host gets every answer.
        RunScenario(0);
        if (HasFailure())
        {
            ADD_FAILURE() << "first failure with allocation " << failAt << " failing";
            break;
        }
        ++failAt;
    }
    const uint64_t sites = failAt - 1;
    std::printf("allocations of the session, each failed once: %llu\n", static_cast<unsigned long long>(sites));
    EXPECT_GT(sites, 0u) << "the driver allocated nothing";
}
} // namespace
