// A host application's view of the whole system: the built driver loaded by
// path, the simulated bridge library beside it, an installation of the
// test's own named in the registry, and description files and a PCI
// topology written by the test. The driver is loaded per test and must
// really unload, so every test starts from a fresh process-wide state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/DescriptionText.h"
#include "tests/support/HostDriver.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace endtoend
{
constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
constexpr int32_t kInvalidParameter = -52005;
constexpr uint32_t kNoBus = 0xFFFFFFFFu;

// Root bus numbers per chassis, as the exports report them.
using tChassisList = std::vector<std::vector<uint32_t>>;

// One topology line: a bridge on root bus 0 with the given subsystem
// identifier, slot path and root bus number behind it.
inline std::string Bridge(uint32_t reference, const std::string& subsystem, const std::string& slot, uint32_t rootBus)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "bridge 0x%x id=10b5:8747 subsystem=%s slot=%s address=00:00.0 attr:0x20000300=%u\n",
                  static_cast<unsigned>(reference), subsystem.c_str(), slot.c_str(), static_cast<unsigned>(rootBus));
    return line;
}

using descriptiontext::Description;

class tEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Registry.SetText(kInstallKey, "Path", m_Install.Path());
        m_Install.MakeDirectory("PXIe Chassis");
        m_Log = m_Install.PathOf("calls.log");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_Log);
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        ASSERT_TRUE(m_Driver.Load()) << "cannot load the driver " << VEDO_LIBRARY_FILE;
    }

    void TearDown() override
    {
        EXPECT_TRUE(m_Driver.Unload()) << "the driver stays loaded after its last unload";
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
    }

    void Describe(const std::string& file, const std::string& vendor, const std::string& model,
                  const std::vector<std::string>& entries)
    {
        m_Install.Write("PXIe Chassis/" + file, Description(vendor, model, entries));
    }

    // Each discovering call loads the bridge library, which reads the file.
    void UseTopology(const std::string& text)
    {
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Install.Write("topology.txt", text));
    }

    std::string Log() const { return testfiles::ReadFile(m_Log); }

    int32_t Count(const char* vendor, const char* model, int32_t& count)
    {
        count = -7;
        return m_Driver.GetCount(vendor, model, &count);
    }

    int32_t CachedCount(const char* vendor, const char* model)
    {
        int32_t count = -7;
        EXPECT_EQ(0, m_Driver.GetCountNoCache(vendor, model, &count));
        return count;
    }

    // The cache of the pair holds exactly `expected`: every root bus reads
    // back, and one past the last root bus and the last chassis are refused.
    void ExpectCached(const char* vendor, const char* model, const tChassisList& expected)
    {
        EXPECT_EQ(static_cast<int32_t>(expected.size()), CachedCount(vendor, model));
        uint32_t bus = 0;
        for (uint32_t c = 1; c <= expected.size(); ++c)
        {
            const std::vector<uint32_t>& buses = expected[c - 1];
            for (uint32_t b = 1; b <= buses.size(); ++b)
            {
                EXPECT_EQ(0, m_Driver.GetRootBusNumber(vendor, model, b, c, &bus)) << "chassis " << c << " bus " << b;
                EXPECT_EQ(buses[b - 1], bus) << "chassis " << c << " bus " << b;
            }
            const uint32_t past = static_cast<uint32_t>(buses.size()) + 1;
            EXPECT_EQ(kInvalidParameter, m_Driver.GetRootBusNumber(vendor, model, past, c, &bus)) << "chassis " << c;
            EXPECT_EQ(kNoBus, bus);
        }
        const uint32_t pastChassis = static_cast<uint32_t>(expected.size()) + 1;
        EXPECT_EQ(kInvalidParameter, m_Driver.GetRootBusNumber(vendor, model, 1, pastChassis, &bus));
        EXPECT_EQ(kNoBus, bus);
    }

    tTestDirectory m_Install;
    tTestRegistry m_Registry;
    tHostDriver m_Driver;
    std::string m_Log;
};
} // namespace endtoend
