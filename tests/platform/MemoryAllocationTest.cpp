#include "platform/memoryallocation.h"

#include <gtest/gtest.h>

namespace
{
TEST(MemoryAllocation, FailsExactlyTheNthCall)
{
    SetAllocationFailureAt(3);
    void* first = AllocateMemory(8);
    void* second = AllocateZeroedMemory(2, 8);
    void* third = AllocateMemory(8);
    void* fourth = ReallocateMemory(nullptr, 8);
    EXPECT_NE(nullptr, first);
    EXPECT_NE(nullptr, second);
    EXPECT_EQ(nullptr, third);
    EXPECT_NE(nullptr, fourth);
    EXPECT_EQ(4u, GetAllocationCallCount());
    FreeMemory(first);
    FreeMemory(second);
    FreeMemory(fourth);
    SetAllocationFailureAt(0);
}

TEST(MemoryAllocation, PolicyDecidesInsteadOfTheCount)
{
    static int s_Asked;
    s_Asked = 0;
    SetAllocationFailureAt(1);
    SetAllocationFailurePolicy([] { return ++s_Asked == 2; });
    void* first = AllocateMemory(8);
    void* second = ReallocateMemory(nullptr, 8);
    void* third = AllocateZeroedMemory(1, 8);
    SetAllocationFailurePolicy(nullptr);
    SetAllocationFailureAt(0);
    EXPECT_NE(nullptr, first) << "the count would have failed this one";
    EXPECT_EQ(nullptr, second);
    EXPECT_NE(nullptr, third);
    EXPECT_EQ(3, s_Asked);
    FreeMemory(first);
    FreeMemory(third);
}

TEST(MemoryAllocation, ZeroedMemoryIsZero)
{
    SetAllocationFailureAt(0);
    unsigned char* block = static_cast<unsigned char*>(AllocateZeroedMemory(16, 4));
    ASSERT_NE(nullptr, block);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(0, block[i]);
    FreeMemory(block);
}
} // namespace
