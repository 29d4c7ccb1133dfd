// The one place where the system allocates memory without throwing. Tests can
// make the n-th call fail, so every out-of-memory path can be exercised
// without special cases in the code that allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/owner.h"

// malloc, calloc and realloc that may fail (returning null), and free.
void* AllocateMemory(size_t size);
void* AllocateZeroedMemory(size_t count, size_t size);
void* ReallocateMemory(void* block, size_t size);
void FreeMemory(void* block);

// Test seam: the allocation with the given 1-based number, counted from this
// call, fails (0 turns failures off). Counting is process-wide, and only
// done while a failure is armed (a number or a policy set), so that
// allocations cost nothing for it otherwise.
void SetAllocationFailureAt(uint64_t callNumber);
// Number of allocation calls since the last SetAllocationFailureAt, counted
// while it armed a failure.
uint64_t GetAllocationCallCount();

// Test seam: when set, every allocation call asks the policy instead of the
// count above and fails when it answers true, so a test can number these
// calls in one sequence with allocations of its own (null restores the count).
using tAllocationFailurePolicy = bool (*)();
void SetAllocationFailurePolicy(tAllocationFailurePolicy policy);

template <class T>
inline void FreeBlock(T* block)
{
    FreeMemory(block);
}

// A block of the allocation unit (AllocateMemory and its kin), freed with
// FreeMemory.
template <class T>
using tMemoryOwner = tOwner<tCloseTraits<T*, &FreeBlock<T>>>;

// `count` elements of T from the allocation unit, uninitialised; holds
// nothing when memory runs out.
template <class T>
tMemoryOwner<T> AllocateBlock(size_t count)
{
    return tMemoryOwner<T>(static_cast<T*>(AllocateMemory(count * sizeof(T))));
}
