// A bridge library that misbehaves in every way the simulator can be told
// to, seen through the exports: each case ends with a clear code, a count
// that agrees with the cache, nothing read out of bounds (sanitizers), and
// the library left with no session open and unloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Vedovodiv.h"
#include "platform/errorcodes.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRegistry.h"

namespace
{
// Two chassis of model Z2, each with two root-bus bridges.
constexpr char kTree[] =
    "bridge 0x10 id=8086:a110 subsystem=8086:0000 slot=MR00:1C       address=00:1c.0 secondary=1\n"
    "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n"
    "bridge 0x12 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:1C,00,02 address=01:02.0 secondary=3\n"
    "bridge 0x20 id=8086:a111 subsystem=8086:0000 slot=MR00:03       address=00:03.0 secondary=0x10\n"
    "bridge 0x21 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:03,00,01 address=10:01.0 secondary=0x11\n"
    "bridge 0x22 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:03,00,02 address=10:02.0 secondary=0x12\n";

constexpr int32_t kInjected = -313099;

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

struct tCase
{
    const char* name;
    std::string topology;
    int32_t code;  // the code of PXISA_Chassis_GetCount and QMPXI_Chassis_UpdateCache
    int32_t count; // chassis counted (0 after an error)
};

std::vector<tCase> Cases()
{
    std::vector<tCase> cases = {
        {"healthy", kTree, 0, 2},
        {"count grows between the calls", std::string(kTree) + "grow FindBridgesByPciIds 3\n",
         qmpcibrderr_bufferTooSmall, 0},
        {"slot path grows between the calls", std::string(kTree) + "grow GetBridgeSlotPath 6\n",
         qmpcibrderr_bufferTooSmall, 0},
        // A count beyond the array the library was given is not believed.
        {"count overstated", std::string(kTree) + "overstate FindBridgesByPciIds 5\n", qmapalerr_invalidParameter, 0},
        {"slot path size overstated", std::string(kTree) + "overstate GetBridgeSlotPath 9\n", 0, 2},
        // Sizes of 0 and 4 GiB, and a text without its NUL, are refused
        // before anything is allocated or parsed.
        {"count of 0 needed", std::string(kTree) + "report FindBridgesByPciIds 0\n", qmapalerr_invalidParameter, 0},
        {"count of 4 Gi needed", std::string(kTree) + "report FindBridgesByPciIds 4294967295\n",
         qmapalerr_invalidParameter, 0},
        {"slot path of 0 bytes", std::string(kTree) + "report GetBridgeSlotPath 0\n", qmapalerr_invalidParameter, 0},
        {"slot path of 4 GiB", std::string(kTree) + "report GetBridgeSlotPath 4294967295\n", qmapalerr_invalidParameter,
         0},
        {"slot path without NUL", std::string(kTree) + "unterminated\n", qmapalerr_invalidParameter, 0},
        {"session handle -1", std::string(kTree) + "session -1\n", 0, 2},
        {"slot path that does not parse",
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n"
         "bridge 0x12 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:1C,zz address=01:02.0 secondary=3\n",
         qmhwdberr_invalidText, 0},
        // An empty path lies above every other, so its anchor takes no partner.
        {"empty slot path",
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot= address=01:01.0 secondary=2\n"
         "bridge 0x12 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:1C,00,02 address=01:02.0 secondary=3\n",
         0, 1},
        // A reference repeated in one answer counts once; one reported for
        // two identifiers is taken for both, as two identical entries are.
        {"one reference twice in a group",
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n"
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n"
         "bridge 0x12 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:1C,00,02 address=01:02.0 secondary=3\n",
         0, 1},
        {"one reference in two groups",
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0001 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n"
         "bridge 0x11 id=10b5:8747 subsystem=1a2b:0002 slot=MR00:1C,00,01 address=01:01.0 secondary=2\n",
         0, 1},
    };
    // Each entry point failing in turn: those discovery calls fail the call
    // with their code; a failed close is ignored; the others are never called.
    const char* const kEntries[] = {"OpenSession",         "CloseSession",         "FindBridgesByPciIds",
                                    "FindBridgeByAddress", "FindBridgeBySlotPath", "FindParentBridgeForBus",
                                    "GetBridgeParent",     "GetBridgeChildren",    "GetBusChildren",
                                    "GetRootBuses",        "GetBridgeAddress",     "GetBridgeSlotPath",
                                    "GetBridgeIds",        "SetAttributeU32",      "GetAttributeU32",
                                    "OpenBridge",          "CloseBridge",          "EepromUpdate"};
    for (const char* entry : kEntries)
    {
        const std::string name = entry;
        const bool used = name == "OpenSession" || name == "FindBridgesByPciIds" || name == "GetBridgeSlotPath" ||
                          name == "GetAttributeU32";
        cases.push_back(
            {entry, std::string(kTree) + "fault " + name + " -313099\n", used ? kInjected : 0, used ? 0 : 2});
    }
    for (const char* entry : {"FindBridgesByPciIds", "GetBridgeSlotPath"})
        cases.push_back({entry, std::string(kTree) + "fault " + entry + " -313099 second\n", kInjected, 0});
    return cases;
}

class HostileBridge : public tInProcessModule<::testing::TestWithParam<size_t>>
{
protected:
    void SetUp() override
    {
        m_Registry.SetText("SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion", "Path", m_Install.Path());
        m_Install.Write("PXIe Chassis/z2.ini", "[Chassis]\nVendor=Acme\nModel=Z2\n[RootBusBridges]\n"
                                               "Bridge1SubsystemID=1a2b:0001\nBridge2SubsystemID=1a2b:0002\n");
        m_Log = m_Install.PathOf("calls.log");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_Log);
        AttachModule();
    }
    void TearDown() override
    {
        tInProcessModule::TearDown();
        testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        testfiles::SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
    }

    tTestDirectory m_Install;
    tTestRegistry m_Registry;
    std::string m_Log;
};

TEST_P(HostileBridge, EndsWithAClearCodeAndTheLibraryReleased)
{
    const tCase hostile = Cases()[GetParam()];
    SCOPED_TRACE(hostile.name);
    testfiles::SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_Install.Write("topology.txt", hostile.topology));

    int32_t count = -1;
    const int32_t code = PXISA_Chassis_GetCount("Acme", "Z2", &count);
    EXPECT_EQ(hostile.code, code);
    EXPECT_EQ(hostile.count, count);
    int32_t cached = -1;
    EXPECT_EQ(0, QMPXI_Chassis_GetCount_NoCache("Acme", "Z2", &cached));
    EXPECT_EQ(count, cached) << "the cache agrees with the answer";
    for (uint32_t chassis = 1; chassis <= 3; ++chassis)
    {
        uint32_t bus = 0;
        const int32_t lookup = PXISA_Chassis_GetPCIRootBusNumber("Acme", "Z2", 1, chassis, &bus);
        EXPECT_EQ(static_cast<int32_t>(chassis) <= cached ? 0 : qmapalerr_invalidParameter, lookup);
    }
    EXPECT_EQ(hostile.code, QMPXI_Chassis_UpdateCache());

    // Each discovering call: the library loaded, any session it opened
    // closed (a failed close is the library's own), and unloaded.
    const std::string log = testfiles::ReadFile(m_Log);
    const bool closeFails = hostile.topology.find("fault CloseSession") != std::string::npos;
    EXPECT_EQ(2u, CountOf(log, "unload open_sessions=" + std::string(closeFails ? "1" : "0"))) << log;
    EXPECT_EQ(0u, CountOf(log, "max_open_sessions 2")) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileBridge, ::testing::Range<size_t>(0, Cases().size()));
} // namespace
