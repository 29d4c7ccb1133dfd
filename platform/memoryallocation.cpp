#include "platform/memoryallocation.h"

#include <atomic>
#include <cstdlib>

namespace
{
std::atomic<uint64_t> g_Calls{0};
std::atomic<uint64_t> g_FailAt{0};
std::atomic<tAllocationFailurePolicy> g_Policy{nullptr};

bool ShouldFail()
{
    if (const tAllocationFailurePolicy policy = g_Policy.load(std::memory_order_acquire))
        return policy();
    const uint64_t call = ++g_Calls;
    const uint64_t failAt = g_FailAt.load(std::memory_order_relaxed);
    return failAt != 0 && call == failAt;
}
} // namespace

void* AllocateMemory(size_t size)
{
    return ShouldFail() ? nullptr : std::malloc(size);
}

void* AllocateZeroedMemory(size_t count, size_t size)
{
    return ShouldFail() ? nullptr : std::calloc(count, size);
}

void* ReallocateMemory(void* block, size_t size)
{
    return ShouldFail() ? nullptr : std::realloc(block, size);
}

void FreeMemory(void* block)
{
    std::free(block);
}

void SetAllocationFailureAt(uint64_t callNumber)
{
    g_Calls = 0;
    g_FailAt = callNumber;
}

uint64_t GetAllocationCallCount()
{
    return g_Calls;
}

void SetAllocationFailurePolicy(tAllocationFailurePolicy policy)
{
    g_Policy.store(policy, std::memory_order_release);
}
