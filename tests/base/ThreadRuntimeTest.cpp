// A DLL with the runtime's thread calls of our own, loaded and unloaded again
// and again, each load used by threads that throw, keep thread-local values
// and race for a guarded static, some of them ending before the unload and
// some after: every answer is right, and no TLS index, fiber-local index or
// C runtime heap stays behind.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "tests/support/TestFiles.h"

namespace
{
constexpr int kCycles = 200;
constexpr int kWarmUpCycles = 5;
constexpr int kThreads = 4;

struct tUsage
{
    uint64_t heapInUse = 0;
    uint64_t freeTlsIndexes = 0;
    uint64_t freeFlsIndexes = 0;
};

template <typename tAllocate, typename tFree>
uint64_t CountFree(tAllocate allocate, tFree release, DWORD none)
{
    std::vector<DWORD> taken;
    taken.reserve(5000);
    for (DWORD index = allocate(); index != none; index = allocate())
        taken.push_back(index);
    for (const DWORD index : taken)
        release(index);
    return taken.size();
}

tUsage MeasureUsage()
{
    tUsage usage;
    _HEAPINFO block{};
    while (_heapwalk(&block) == _HEAPOK)
        if (block._useflag == _USEDENTRY)
            usage.heapInUse += block._size;
    usage.freeTlsIndexes =
        CountFree([] { return TlsAlloc(); }, [](DWORD index) { TlsFree(index); }, TLS_OUT_OF_INDEXES);
    usage.freeFlsIndexes =
        CountFree([] { return FlsAlloc(nullptr); }, [](DWORD index) { FlsFree(index); }, FLS_OUT_OF_INDEXES);
    return usage;
}

TEST(ThreadRuntime, UnloadedCopiesLeaveNothingBehind)
{
    const std::string path = testfiles::ProgramDirectory() + "thread_runtime_probe.dll";
    using tThrowAndCatch = int (*)();
    tUsage warm{};
    for (int cycle = 0; cycle < kWarmUpCycles + kCycles; ++cycle)
    {
        if (cycle == kWarmUpCycles)
            warm = MeasureUsage();
        HMODULE module = LoadLibraryA(path.c_str());
        ASSERT_NE(nullptr, module) << "cycle " << cycle << ", error " << GetLastError();
        const auto throwAndCatch =
            reinterpret_cast<tThrowAndCatch>(reinterpret_cast<void*>(GetProcAddress(module, "ThrowAndCatch")));
        ASSERT_NE(nullptr, throwAndCatch);

        // Half of the threads end before the unload, half after it, so the
        // runtime's per-thread data is released both ways.
        std::atomic<int> answered{0};
        std::atomic<int> wrong{0};
        std::atomic<bool> unloaded{false};
        std::vector<std::thread> threads;
        for (int index = 0; index < kThreads; ++index)
            threads.emplace_back([&, index] {
                if (throwAndCatch() != 128)
                    ++wrong;
                ++answered;
                if (index % 2 == 1)
                    while (!unloaded)
                        std::this_thread::yield();
            });
        while (answered < kThreads)
            std::this_thread::yield();
        threads[0].join();
        threads[2].join();
        FreeLibrary(module);
        unloaded = true;
        threads[1].join();
        threads[3].join();
        ASSERT_EQ(0, wrong) << "cycle " << cycle;
    }
    const tUsage after = MeasureUsage();
    std::printf("%d loads, %d threads each: heap %llu -> %llu bytes, free TLS indexes %llu -> %llu, free fiber-local "
                "indexes %llu -> %llu\n",
                kCycles, kThreads, static_cast<unsigned long long>(warm.heapInUse),
                static_cast<unsigned long long>(after.heapInUse), static_cast<unsigned long long>(warm.freeTlsIndexes),
                static_cast<unsigned long long>(after.freeTlsIndexes),
                static_cast<unsigned long long>(warm.freeFlsIndexes),
                static_cast<unsigned long long>(after.freeFlsIndexes));
    EXPECT_EQ(warm.freeTlsIndexes, after.freeTlsIndexes);
    EXPECT_EQ(warm.freeFlsIndexes, after.freeFlsIndexes);
    // The program's own threads and output may allocate a little once; a
    // copy that kept anything would leave kCycles times that.
    EXPECT_LE(after.heapInUse, warm.heapInUse + 4096);
}
} // namespace
