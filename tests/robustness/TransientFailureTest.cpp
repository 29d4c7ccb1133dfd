// A host that briefly leaves the driver nothing to open files with, seen
// through the exports: the first scan fails with -52031 instead of dropping
// the descriptions it could not open, and once the host lets go, the next
// call reads them all, though the directory did not change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vedovodiv.h"
#include "platform/errorcodes.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/HeldResources.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace
{
constexpr int kModels = 12;

std::string Model(int index)
{
    return "Z" + std::to_string(10 + index);
}

class TransientFailure : public tInProcessModule<>
{
protected:
    void SetUp() override
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        m_Registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", m_Install.Path());
        for (int i = 0; i < kModels; ++i)
            m_Install.Write("PXIe Chassis/" + Model(i) + ".ini", "[Chassis]\nVendor=Acme\nModel=" + Model(i) + "\n");
    }
    // A fresh attach, as a newly loaded driver.
    void Start()
    {
        DetachModule();
        AttachModule();
    }

    tTestDirectory m_Install;
    tTestRegistry m_Registry;
};

// The first call either rediscovers every model or counts one.
int32_t FirstCall(bool update)
{
    if (update)
        return QMPXI_Chassis_UpdateCache();
    int32_t count = -1;
    const int32_t code = PXISA_Chassis_GetCount("Acme", Model(kModels - 1).c_str(), &count);
    EXPECT_EQ(0, count);
    return code;
}

TEST_F(TransientFailure, FirstScanFailsAndTheNextCallFindsEveryModel)
{
    // A full round first, ended by a detach: UBSan checks the type of an
    // object it first sees destroyed through a pipe, which cannot be made
    // while descriptors are held, so the kinds of object a failing call
    // drops are met here first.
    Start();
    EXPECT_EQ(0, QMPXI_Chassis_UpdateCache());
    for (const bool update : {true, false})
    {
        SCOPED_TRACE(update ? "QMPXI_Chassis_UpdateCache first" : "PXISA_Chassis_GetCount first");
        Start();
        {
#ifdef _WIN32
            // No stream of the C run-time library left for the descriptions.
            heldresources::cHeldStreams held;
            held.Hold();
            ASSERT_GT(held.Count(), 0u);
            EXPECT_EQ(qmapalerr_busy, FirstCall(update));
#else
            // Descriptors gone after three descriptions were read.
            heldresources::cDescriptorsHeldMidScan held(m_Install.PathOf("PXIe Chassis"), 3);
            ASSERT_TRUE(held.IsWatching());
            EXPECT_EQ(qmapalerr_busy, FirstCall(update));
            EXPECT_TRUE(held.WasHeld());
#endif
        }
        for (int i = 0; i < kModels; ++i)
        {
            int32_t count = -1;
            EXPECT_EQ(0, PXISA_Chassis_GetCount("Acme", Model(i).c_str(), &count)) << Model(i);
            EXPECT_EQ(0, count);
        }
        EXPECT_EQ(0, QMPXI_Chassis_UpdateCache());
    }
}
} // namespace
