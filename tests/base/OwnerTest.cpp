// The one owner of handles: every handle it takes is released once, and
// only while it holds it; the owners built on it, the platform's too.
#include "base/owner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/memoryallocation.h"
#include "platform/payload.h"
#include "platform/win32owners.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/descriptor.h"
#endif

namespace
{
std::vector<int> g_Closed;

// Handles are numbers; 0 holds nothing. The close function answers, as most
// system calls do, and the owner ignores the answer.
int CloseCounted(int handle)
{
    g_Closed.push_back(handle);
    return -1;
}
using tCounted = tOwner<tCloseTraits<int, &CloseCounted>>;

class Owner : public ::testing::Test
{
protected:
    Owner() { g_Closed.clear(); }
};

TEST_F(Owner, ReleasesEachHandleOnceAndOnlyWhileHoldingIt)
{
    {
        tCounted empty;
        EXPECT_FALSE(empty.IsValid());
        tCounted first(1);
        tCounted moved(std::move(first));
        EXPECT_FALSE(first.IsValid());
        EXPECT_EQ(1, moved.Get());

        tCounted second(2);
        second = std::move(moved); // 2 goes, 1 is held
        EXPECT_EQ((std::vector<int>{2}), g_Closed);

        *second.Receive() = 3; // 1 goes before the call writes
        EXPECT_EQ((std::vector<int>{2, 1}), g_Closed);

        EXPECT_EQ(3, second.Release());
        EXPECT_FALSE(second.IsValid());
        second.Reset(4);
        second.Reset(5);
        EXPECT_EQ((std::vector<int>{2, 1, 4}), g_Closed);
    }
    EXPECT_EQ((std::vector<int>{2, 1, 4, 5}), g_Closed) << "3 was given up, the rest released on leaving";
}

TEST_F(Owner, AnInvalidValueOtherThanZeroIsTheOneNeverClosed)
{
    using tNumbered = tOwner<tCloseTraits<int, &CloseCounted, -1>>;
    {
        tNumbered empty;
        EXPECT_EQ(-1, empty.Get());
        EXPECT_FALSE(empty.IsValid());
        tNumbered zero(0);
        EXPECT_TRUE(zero.IsValid());
        zero.Reset(-1);
        EXPECT_FALSE(zero.IsValid());
    }
    EXPECT_EQ((std::vector<int>{0}), g_Closed) << "0 is a handle like any other; -1 is none";

    // The same for pointers: a search owner starts at and leaves behind what
    // a failed search gives, a key or module owner the null pointer.
    tFindOwner search;
    EXPECT_EQ(INVALID_HANDLE_VALUE, search.Get());
    EXPECT_EQ(INVALID_HANDLE_VALUE, search.Release());
    EXPECT_EQ(nullptr, tKeyOwner().Get());
    EXPECT_EQ(nullptr, tModuleOwner().Get());
}

TEST_F(Owner, BlockAndPayloadAreFreedByTheirOwners)
{
    // Nothing to see but through a leak checker (memcheck, AddressSanitizer):
    // both hold memory of the allocation unit until they go.
    tMemoryOwner<char> block = AllocateBlock<char>(16);
    ASSERT_TRUE(block.IsValid());
    block.Get()[0] = 'x';

    tPayloadOwner payload;
    EXPECT_FALSE(payload.IsValid());
    SetPayloadError(payload.Get(), -7, QM_ERROR_SITE("test"));
    EXPECT_TRUE(payload.IsValid());
    EXPECT_NE(nullptr, std::strstr(PayloadText(payload.Get()), "\"error_constant\":\"test\""));
    payload.Reset();
    EXPECT_FALSE(payload.IsValid());
    EXPECT_EQ(0, payload.Get().code);
}

#ifndef _WIN32
// A thread with a cancellation pending: its descriptor owner closes in the
// destructor, which cannot unwind, so acting on the cancellation there would
// end the process. The descriptor is closed and the thread ends cancelled
// at its next cancellation point. In a child process, which an abort ends
// alone.
TEST(DescriptorOwner, ClosesWithACancellationPendingAndTheThreadEndsCancelled)
{
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        static int s_Descriptor = -1;
        const auto body = [](void*) -> void* {
            // Opened first: open() is a cancellation point as well.
            tDescriptorOwner owner(open("/dev/null", O_RDONLY | O_CLOEXEC));
            s_Descriptor = owner.Get();
            pthread_cancel(pthread_self());
            owner.Reset();
            pthread_testcancel();
            return nullptr;
        };
        pthread_t thread;
        void* result = nullptr;
        if (pthread_create(&thread, nullptr, body, nullptr) != 0 || pthread_join(thread, &result) != 0)
            _exit(2);
        const bool closed = s_Descriptor >= 0 && fcntl(s_Descriptor, F_GETFD) == -1 && errno == EBADF;
        _exit(result == PTHREAD_CANCELED && closed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not cancelled or not closed";
}
#endif
} // namespace
