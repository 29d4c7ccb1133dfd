/*
 * Wraps the C allocation calls so that a chosen call can return null without reaching the C
 * library. The three allocating functions ask ShouldFail first; freeing takes no part in this.
 * g_Armed is derived from g_FailAt and g_Policy, so both setters end with Rearm.
 */
#include "platform/memoryallocation.h"

#include <atomic>
#include <cstdlib>

namespace
{
// Whether a failure can be injected at all: a call number or a policy is
// set. Unarmed, an allocation pays one relaxed load and nothing is counted.
std::atomic<bool> g_Armed{false};
std::atomic<uint64_t> g_Calls{0};
std::atomic<uint64_t> g_FailAt{0};
std::atomic<tAllocationFailurePolicy> g_Policy{nullptr};

void Rearm()
{
    g_Armed.store(g_FailAt.load() != 0 || g_Policy.load() != nullptr);
}

bool ShouldFailArmed()
{
    // While a policy is set it alone decides, and g_Calls stands still.
    if (const tAllocationFailurePolicy policy = g_Policy.load(std::memory_order_acquire))
        return policy();
    const uint64_t call = ++g_Calls;
    const uint64_t failAt = g_FailAt.load(std::memory_order_relaxed);
    // With 3 set, calls 1 and 2 pass, 3 fails and 4 passes again.
    return failAt != 0 && call == failAt;
}

inline bool ShouldFail()
{
    return g_Armed.load(std::memory_order_relaxed) && ShouldFailArmed();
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
    Rearm();
}

uint64_t GetAllocationCallCount()
{
    return g_Calls;
}

void SetAllocationFailurePolicy(tAllocationFailurePolicy policy)
{
    g_Policy.store(policy, std::memory_order_release);
    Rearm();
}
