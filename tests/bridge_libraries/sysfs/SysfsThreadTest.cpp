// The Linux bridge library used by several threads at once: sessions
// opened, queried and closed side by side each read and keep the whole tree,
// and closing one never disturbs another.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/BridgeLibrary.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TestFiles.h"

namespace
{
// Six threads run 20 rounds each through one shared library object, and every round uses a session
// of its own. Threads only count failures in an atomic; the main thread judges the total after the
// join.
TEST(SysfsBridgeThreads, SessionsOfSeveralThreadsEachSeeTheWholeTree)
{
    tTestDirectory scratch;
    const fakesysfs::cFakeSysfs sysfs(scratch.PathOf("sys"), fakesysfs::FixtureText("dual-socket-twin-adapters.txt"));
    // Set before the library is loaded and any thread starts, and cleared only after every join,
    // so the variable never changes while a session is being opened.
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, sysfs.Root());
    bridgelibrary::cBridgeLibrary library(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so");
    ASSERT_TRUE(library.IsLoaded());

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
            {
                // Starts as -1, so only the value written by OpenSession is used.
                tQmPciBrdSession session = -1;
                if (library.OpenSession(0, &session) != 0)
                {
                    ++failures;
                    // Without a session there is nothing to query or close; the round counts as
                    // one failure.
                    continue;
                }
                const bridgelibrary::tList all = bridgelibrary::QueryList([&](uint32_t* bridges, uint32_t* count) {
                    return library.FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, bridges, count);
                });
                int32_t result = 0;
                const std::string deepest = bridgelibrary::QuerySlotPath(library, session, 0x8708, result);
                // The operands are tried in order, so a round adds at most one failure, and the
                // close is judged last.
                if (all.result != 0 || all.items.size() != 13 || deepest != "MR80:18,00,08,00,08" ||
                    library.CloseSession(session) != 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
}
} // namespace
