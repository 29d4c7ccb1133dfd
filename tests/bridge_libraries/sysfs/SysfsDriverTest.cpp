// The driver over the Linux bridge library, with no simulator involved: a
// fake sysfs tree with three chassis, one of them cabled from a slot of
// another, and descriptions of their models, through the four exports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Vedovodiv.h"
#include "platform/errorcodes.h"
#include "platform/traceoutput.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "source/cPciBrdSession.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace
{
constexpr char kVendor[] = "Quellmark";
using tChassisList = std::vector<std::vector<uint32_t>>;

class SysfsDriver : public tInProcessModule<>
{
protected:
    void SetUp() override
    {
        m_Registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", m_Install.Path());
        Describe("qx1084.ini", "QX-1084", {"1a2b:7001", "1a2b:7002", "1a2b:7003", "1a2b:7004"});
        Describe("qx1062.ini", "QX-1062", {"1a2b:6201", "1a2b:6202"});
        Describe("qx1071.ini", "QX-1071", {"1a2b:7101"});
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Sysfs.Root());
        m_Library = testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so";
        SetPciBridgeLibraryForTesting(m_Library.c_str());
        AttachModule();
    }

    void TearDown() override
    {
        tInProcessModule::TearDown();
        SetPciBridgeLibraryForTesting(nullptr);
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
        testfiles::SetVariable(kTraceVariable, "");
    }

    void Describe(const std::string& file, const std::string& model, const std::vector<std::string>& entries)
    {
        std::string text = "[Chassis]\nVendor=" + std::string(kVendor) + "\nModel=" + model + "\n[RootBusBridges]\n";
        for (std::size_t i = 0; i < entries.size(); ++i)
            text += "Bridge" + std::to_string(i + 1) + "SubsystemID=" + entries[i] + "\n";
        m_Install.Write("PXIe Chassis/" + file, text);
    }

    // The cache of the model holds exactly `expected`, and nothing past it.
    static void ExpectCached(const char* model, const tChassisList& expected)
    {
        int32_t count = -1;
        EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache(kVendor, model, &count));
        EXPECT_EQ(static_cast<int32_t>(expected.size()), count) << model;
        for (uint32_t chassis = 1; chassis <= expected.size(); ++chassis)
        {
            const std::vector<uint32_t>& buses = expected[chassis - 1];
            uint32_t bus = 0;
            for (uint32_t index = 1; index <= buses.size(); ++index)
            {
                EXPECT_EQ(0, PXISA_Chassis_GetPCIRootBusNumber(kVendor, model, index, chassis, &bus));
                EXPECT_EQ(buses[index - 1], bus) << model << " chassis " << chassis << " root bus " << index;
            }
            EXPECT_EQ(qmapalerr_invalidParameter,
                      PXISA_Chassis_GetPCIRootBusNumber(kVendor, model, static_cast<uint32_t>(buses.size()) + 1,
                                                        chassis, &bus));
        }
    }

    tTestDirectory m_Install;
    tTestRegistry m_Registry;
    tTestDirectory m_Scratch;
    fakesysfs::cFakeSysfs m_Sysfs{m_Scratch.PathOf("sys"), fakesysfs::kThreeChassisSystem};
    std::string m_Library;
};

TEST_F(SysfsDriver, FindsTheChassisOfTheTreeAndTheirRootBuses)
{
    const tChassisList qx1084 = {{0x04, 0x08, 0x0c, 0x10}, {0x13, 0x18, 0x1c, 0x20}};
    const tChassisList qx1062 = {{0x42, 0x48}};
    int32_t count = -1;
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    EXPECT_EQ(2, count);
    ExpectCached("QX-1084", qx1084);
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1071", &count));
    EXPECT_EQ(0, count);

    EXPECT_EQ(0, QMPXI_Chassis_UpdateCache());
    ExpectCached("QX-1084", qx1084);
    ExpectCached("QX-1062", qx1062);
    ExpectCached("QX-1071", {});
}

// Every discovery reads the tree afresh: the cable to chassis 2 pulled, then
// a third QX-1084 on a root port of its own.
TEST_F(SysfsDriver, EachDiscoveryReadsTheTreeAsItIsThen)
{
    int32_t count = -1;
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    EXPECT_EQ(2, count);
    m_Sysfs.Remove("0000:10:00.0");
    EXPECT_EQ(0, QMPXI_Chassis_UpdateCache());
    ExpectCached("QX-1084", {{0x04, 0x08, 0x0c, 0x10}});
    ExpectCached("QX-1062", {{0x42, 0x48}});

    m_Sysfs.Add(R"(
bridge 0000:00:1e.0 8086:a112 8086:7270 80
bridge 0000:80:00.0 10b5:8747 10b5:8747 81
bridge 0000:81:01.0 10b5:8747 1a2b:7001 82
bridge 0000:81:02.0 10b5:8747 1a2b:7002 84
bridge 0000:81:03.0 10b5:8747 1a2b:7003 86
bridge 0000:81:04.0 10b5:8747 1a2b:7004 88
)");
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    EXPECT_EQ(2, count);
    ExpectCached("QX-1084", {{0x04, 0x08, 0x0c, 0x10}, {0x82, 0x84, 0x86, 0x88}});
}

// A port of chassis 2 that firmware left without a bus (secondary bus 0):
// both chassis are still found, chassis 2 without that root bus, exactly as
// with the port gone.
TEST_F(SysfsDriver, PortWithoutABusCountsAsAbsent)
{
    const tChassisList qx1084 = {{0x04, 0x08, 0x0c, 0x10}, {0x13, 0x18, 0x20}};
    testfiles::WriteFile(m_Sysfs.AttributeFile("0000:12:03.0", "secondary_bus_number"), "0\n");
    int32_t count = -1;
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    EXPECT_EQ(2, count);
    ExpectCached("QX-1084", qx1084);

    m_Sysfs.Remove("0000:12:03.0");
    EXPECT_EQ(0, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    ExpectCached("QX-1084", qx1084);
}

// A tree the library cannot read fails discovery with its code; the driver
// caches nothing for the model. The library's reason is in the trace, as
// the reason and in the detail, and nothing reaches the host's standard
// error stream.
TEST_F(SysfsDriver, AnUnreadableTreeFailsDiscoveryWithTheLibrarysReason)
{
    testfiles::WriteFile(m_Sysfs.AttributeFile("0000:03:02.0", "subsystem_vendor"), "0x1a2g\n");
    const std::string trace = m_Scratch.PathOf("trace.log");
    testfiles::SetVariable(kTraceVariable, trace);
    int32_t count = -1;
    std::fflush(stderr);
    const int saved = dup(2);
    const int target = open(m_Scratch.PathOf("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, 2);
    close(target);
    EXPECT_EQ(QMPCIBRD_TREE_INVALID, PXISA_Chassis_GetCount(kVendor, "QX-1084", &count));
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(0, count);
    EXPECT_EQ("", testfiles::ReadFile(m_Scratch.PathOf("stderr.txt")));
    ExpectCached("QX-1084", {});

    const std::string line = testfiles::ReadFile(trace);
    const std::string said = "bus/pci/devices/0000:03:02.0/subsystem_vendor: is not a number up to 65535: "
                             "'0x1a2g\\\\x0a'";
    EXPECT_NE(std::string::npos, line.find("-> -313007 qmpcibrderr_treeInvalid count=0")) << line;
    EXPECT_NE(std::string::npos, line.find("The library says: cannot read the PCI tree below ")) << line;
    EXPECT_NE(std::string::npos, line.find(said + "\" detail={")) << line;
    EXPECT_NE(std::string::npos, line.find("\"library_reason\":\"cannot read the PCI tree below ")) << line;
    EXPECT_NE(std::string::npos, line.find(said + "\"}\n")) << line;
}
} // namespace
