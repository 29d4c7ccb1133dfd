// The simulated PCI bridge library as the driver meets it: loaded by path,
// bound by name, fed topology files written by each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "tests/support/BridgeLibrary.h"
#include "tests/support/TestFiles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{
constexpr int32_t kTooSmall = QMPCIBRD_SIM_BUFFER_TOO_SMALL;

using bridgelibrary::cBridgeLibrary;
using bridgelibrary::QueryLastErrorText;
using testfiles::ProgramDirectory;
using testfiles::SetVariable;

// The built simulator in `subdirectory` of the program's directory (empty or
// ending in a separator).
std::string SimulatorPath(const std::string& subdirectory = "")
{
    return ProgramDirectory() + subdirectory + testfiles::BridgeLibraryFile();
}

// Both calls of a two-call query: the first without a buffer, the second
// with a buffer of the reported size (when the first asked for one).
struct tTwoCall
{
    int32_t first = 0;
    uint32_t reported = 0;
    int32_t second = 0;
    uint32_t written = 0;
    std::vector<uint32_t> items;
};

tTwoCall RunTwoCall(const std::function<int32_t(uint32_t*, uint32_t*)>& query)
{
    tTwoCall answer;
    answer.first = query(nullptr, &answer.reported);
    if (answer.first != kTooSmall)
        return answer;
    answer.items.assign(answer.reported, 0xDEADBEEF);
    answer.written = answer.reported;
    answer.second = query(answer.items.data(), &answer.written);
    return answer;
}

// A small machine: two root buses; on bus 0 two root ports, one leading to
// a chassis switch with two downstream bridges.
const char* const kTopology = R"(# A chassis behind root port 1C.0
bridge 0x10 id=8086:a110 subsystem=8086:0000 slot=MR00:1C address=00:1c.0 secondary=1
bridge 0x11 id=10b5:8747 subsystem=1c3d:7a1c slot=MR00:1C,00 address=01:00.0 secondary=2
  bridge 0x12 id=10b5:8747 subsystem=1c3d:7a1d slot=MR00:1C,00,08 address=02:08.0 secondary=3   # comment
bridge 0x13 id=10b5:8748 subsystem=1c3d:7a1d slot=MR00:1C,00,09 address=02:09.0 secondary=4 attr:0x20000300=9 attr:7=42

bridge 0x20 id=8086:a111 subsystem=8086:0000 slot=MR00:1D address=00:1d.0 secondary=5
bridge 0x30 id=8086:a112 subsystem=8086:0000 slot=MR01:02 address=80:02.0
)";

class Simulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string base = std::string("sim_") + info->test_suite_name() + "_" + info->name();
        std::replace(base.begin(), base.end(), '/', '_');
        m_TopologyFile = base + ".topology.txt";
        m_LogFile = base + ".log";
        std::remove(m_LogFile.c_str());
        SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, m_LogFile);
    }

    void TearDown() override
    {
        m_Library.reset();
        SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "");
        SetVariable(QMPCIBRD_SIM_LOG_VARIABLE, "");
        std::remove(m_TopologyFile.c_str());
        std::remove(m_LogFile.c_str());
    }

    void WriteTopology(const std::string& text)
    {
        std::ofstream(m_TopologyFile, std::ios::binary) << text;
        SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, m_TopologyFile);
    }

    // Loads the library; the topology file is read now.
    cBridgeLibrary& Load(const std::string& subdirectory = "")
    {
        m_Library.reset();
        m_Library.reset(new cBridgeLibrary(SimulatorPath(subdirectory)));
        EXPECT_TRUE(m_Library->IsLoaded());
        return *m_Library;
    }

    void Unload() { m_Library.reset(); }

    cBridgeLibrary& Lib() { return *m_Library; }

    tQmPciBrdSession Open()
    {
        tQmPciBrdSession session = -1;
        EXPECT_EQ(0, Lib().OpenSession(0, &session));
        return session;
    }

    std::vector<std::string> LogLines() const
    {
        std::ifstream log(m_LogFile);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        return lines;
    }

    bool LogHas(const std::string& line) const
    {
        const std::vector<std::string> lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    tTwoCall FindByIds(tQmPciBrdSession session, const uint16_t* vendor, const uint16_t* device,
                       const uint16_t* subvendor, const uint16_t* subsystem)
    {
        return RunTwoCall([&](uint32_t* bridges, uint32_t* count) {
            return Lib().FindBridgesByPciIds(session, vendor, device, subvendor, subsystem, bridges, count);
        });
    }

    std::vector<uint32_t> Children(tQmPciBrdSession session, tQmPciBrdBridge bridge)
    {
        const tTwoCall answer = RunTwoCall([&](uint32_t* children, uint32_t* count) {
            return Lib().GetBridgeChildren(session, bridge, children, count);
        });
        EXPECT_EQ(0, answer.second);
        return answer.items;
    }

    std::string SlotPath(tQmPciBrdSession session, tQmPciBrdBridge bridge)
    {
        uint32_t size = 0;
        EXPECT_EQ(kTooSmall, Lib().GetBridgeSlotPath(session, bridge, nullptr, &size));
        std::string text(size, 'X');
        EXPECT_EQ(0, Lib().GetBridgeSlotPath(session, bridge, &text[0], &size));
        EXPECT_EQ(text.size(), size);
        EXPECT_EQ('\0', text.back());
        return text.c_str();
    }

    std::string m_TopologyFile;
    std::string m_LogFile;
    std::unique_ptr<cBridgeLibrary> m_Library;
};

using Items = std::vector<uint32_t>;

TEST_F(Simulator, BothBuildsExportTheirEntryPointsByUndecoratedName)
{
#define COUNT(name) +1
    constexpr int kAll = 0 QMPCIBRD_ENTRY_POINTS(COUNT);
#undef COUNT
    Load();
    cBridgeLibrary missing(SimulatorPath("missing-entry/"));
    ASSERT_TRUE(missing.IsLoaded());
    cBridgeLibrary withoutReason(SimulatorPath("without-reason/"));
    ASSERT_TRUE(withoutReason.IsLoaded());
    int full = 0;
    int partial = 0;
    int plain = 0;
#define CHECK(name)                                                                                                    \
    full += Lib().name != nullptr;                                                                                     \
    partial += missing.name != nullptr;                                                                                \
    plain += withoutReason.name != nullptr;
    QMPCIBRD_ENTRY_POINTS(CHECK)
#undef CHECK
    EXPECT_EQ(kAll, full);
    EXPECT_EQ(kAll - 1, partial);
    EXPECT_EQ(nullptr, missing.EepromUpdate);
    EXPECT_EQ(kAll, plain);
    EXPECT_NE(nullptr, Lib().GetLastErrorText);
    EXPECT_NE(nullptr, missing.GetLastErrorText);
    EXPECT_EQ(nullptr, withoutReason.GetLastErrorText);
}

// How a test makes the driver use the missing-entry build: once it is loaded
// by path, a load by bare name (as the driver loads) returns it.
TEST_F(Simulator, PreloadedMissingEntryBuildAnswersALoadByName)
{
    cBridgeLibrary missing(SimulatorPath("missing-entry/"));
    ASSERT_TRUE(missing.IsLoaded());
#ifdef _WIN32
    HMODULE byName = LoadLibraryExW(L"qmpcibrd.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    ASSERT_NE(nullptr, byName);
    EXPECT_EQ(reinterpret_cast<void*>(missing.OpenSession),
              reinterpret_cast<void*>(GetProcAddress(byName, "QmPciBrd_OpenSession")));
    EXPECT_EQ(nullptr, GetProcAddress(byName, "QmPciBrd_EepromUpdate"));
    FreeLibrary(byName);
#else
    void* byName = dlopen("libqmpcibrd.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, byName);
    EXPECT_EQ(reinterpret_cast<void*>(missing.OpenSession), dlsym(byName, "QmPciBrd_OpenSession"));
    EXPECT_EQ(nullptr, dlsym(byName, "QmPciBrd_EepromUpdate"));
    dlclose(byName);
#endif
}

TEST_F(Simulator, FindBridgesByPciIdsMatchesEveryGivenIdInFileOrder)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    const uint16_t intel = 0x8086, plx = 0x10b5, device8747 = 0x8747, maker = 0x1c3d, ss7a1c = 0x7a1c, ss7a1d = 0x7a1d,
                   ss0000 = 0x0000, absent = 0x1234;
    struct tCase
    {
        const uint16_t* vendor;
        const uint16_t* device;
        const uint16_t* subvendor;
        const uint16_t* subsystem;
        Items expected;
    };
    const tCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {0x10, 0x11, 0x12, 0x13, 0x20, 0x30}},
        {nullptr, nullptr, &maker, &ss7a1d, {0x12, 0x13}},
        {nullptr, nullptr, &maker, &ss7a1c, {0x11}},
        {&plx, &device8747, nullptr, &ss7a1d, {0x12}},
        {&intel, nullptr, nullptr, &ss0000, {0x10, 0x20, 0x30}},
        {nullptr, nullptr, &maker, &absent, {}},
        {&absent, nullptr, nullptr, nullptr, {}},
    };
    for (const tCase& c : cases)
    {
        const tTwoCall answer = FindByIds(session, c.vendor, c.device, c.subvendor, c.subsystem);
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        if (c.expected.empty())
        {
            EXPECT_EQ(0, answer.first);
            EXPECT_EQ(0u, answer.reported);
            continue;
        }
        EXPECT_EQ(kTooSmall, answer.first);
        EXPECT_EQ(c.expected.size(), answer.reported);
        EXPECT_EQ(0, answer.second);
        EXPECT_EQ(c.expected.size(), answer.written);
        EXPECT_EQ(c.expected, answer.items);
    }
}

TEST_F(Simulator, ListQueriesAnswerTooSmallArraysWithTheCountAndWriteNothing)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    const uint16_t maker = 0x1c3d, ss7a1d = 0x7a1d;
    Items bridges(4, 0xDEADBEEF);
    uint32_t count = 1;
    EXPECT_EQ(kTooSmall, Lib().FindBridgesByPciIds(session, nullptr, nullptr, &maker, &ss7a1d, bridges.data(), &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(Items(4, 0xDEADBEEF), bridges);
    // A larger array is fine; the count says how much of it was used.
    count = 4;
    EXPECT_EQ(0, Lib().FindBridgesByPciIds(session, nullptr, nullptr, &maker, &ss7a1d, bridges.data(), &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ((Items{0x12, 0x13, 0xDEADBEEF, 0xDEADBEEF}), bridges);
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_PARAMETER,
              Lib().FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Simulator, SlotPathIsTheFileTextWithItsNulCounted)
{
    WriteTopology(kTopology + std::string("bridge 0x40 id=1:2 subsystem=3:4 slot= address=00:00.0\n"));
    Load();
    const tQmPciBrdSession session = Open();
    uint32_t size = 0;
    EXPECT_EQ(kTooSmall, Lib().GetBridgeSlotPath(session, 0x12, nullptr, &size));
    EXPECT_EQ(sizeof "MR00:1C,00,08", size);
    char buffer[32];
    std::memset(buffer, 'X', sizeof buffer);
    size = 13;
    EXPECT_EQ(kTooSmall, Lib().GetBridgeSlotPath(session, 0x12, buffer, &size));
    EXPECT_EQ(14u, size);
    EXPECT_EQ('X', buffer[0]);
    size = sizeof buffer;
    EXPECT_EQ(0, Lib().GetBridgeSlotPath(session, 0x12, buffer, &size));
    EXPECT_EQ(14u, size);
    EXPECT_STREQ("MR00:1C,00,08", buffer);
    EXPECT_EQ("MR01:02", SlotPath(session, 0x30));
    EXPECT_EQ("", SlotPath(session, 0x40));
}

TEST_F(Simulator, TreeQueriesFollowBusNumbers)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    EXPECT_EQ((Items{0x11}), Children(session, 0x10));
    EXPECT_EQ((Items{0x12, 0x13}), Children(session, 0x11));
    EXPECT_EQ(Items{}, Children(session, 0x30)); // no secondary bus given

    const tTwoCall bus0 = RunTwoCall(
        [&](uint32_t* children, uint32_t* count) { return Lib().GetBusChildren(session, 0, children, count); });
    EXPECT_EQ((Items{0x10, 0x20}), bus0.items);
    const tTwoCall roots =
        RunTwoCall([&](uint32_t* buses, uint32_t* count) { return Lib().GetRootBuses(session, buses, count); });
    EXPECT_EQ(0, roots.second);
    EXPECT_EQ((Items{0x00, 0x80}), roots.items);

    tQmPciBrdBridge bridge = 0;
    EXPECT_EQ(0, Lib().GetBridgeParent(session, 0x13, &bridge));
    EXPECT_EQ(0x11u, bridge);
    EXPECT_EQ(QMPCIBRD_SIM_NOT_FOUND, Lib().GetBridgeParent(session, 0x10, &bridge));
    EXPECT_EQ(0, Lib().FindParentBridgeForBus(session, 2, &bridge));
    EXPECT_EQ(0x11u, bridge);
    EXPECT_EQ(QMPCIBRD_SIM_NOT_FOUND, Lib().FindParentBridgeForBus(session, 0, &bridge));
}

TEST_F(Simulator, BridgesAreFoundByAddressAndSlotPathAndDescribeThemselves)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    tQmPciBrdBridge bridge = 0;
    EXPECT_EQ(0, Lib().FindBridgeByAddress(session, 2, 9, 0, &bridge));
    EXPECT_EQ(0x13u, bridge);
    EXPECT_EQ(QMPCIBRD_SIM_NOT_FOUND, Lib().FindBridgeByAddress(session, 2, 9, 1, &bridge));
    EXPECT_EQ(0, Lib().FindBridgeBySlotPath(session, "mr00:1c,00", &bridge));
    EXPECT_EQ(0x11u, bridge);
    EXPECT_EQ(QMPCIBRD_SIM_NOT_FOUND, Lib().FindBridgeBySlotPath(session, "MR00:1C,01", &bridge));

    uint32_t bus = 0, device = 0, function = 9;
    EXPECT_EQ(0, Lib().GetBridgeAddress(session, 0x30, &bus, &device, &function));
    EXPECT_EQ((Items{0x80, 2, 0}), (Items{bus, device, function}));
    uint16_t ids[4] = {};
    EXPECT_EQ(0, Lib().GetBridgeIds(session, 0x13, &ids[0], &ids[1], &ids[2], &ids[3]));
    EXPECT_EQ((std::vector<uint16_t>{0x10b5, 0x8748, 0x1c3d, 0x7a1d}), std::vector<uint16_t>(ids, ids + 4));

    EXPECT_EQ(0, Lib().OpenBridge(session, 0x13));
    EXPECT_EQ(0, Lib().CloseBridge(session, 0x13));
    const uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, Lib().EepromUpdate(session, 0x13, image, sizeof image));
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_PARAMETER, Lib().EepromUpdate(session, 0x13, nullptr, 4));
}

TEST_F(Simulator, RootBusAttributeFollowsTheSecondaryBusUnlessGiven)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    const uint32_t rootBus = QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER;
    uint32_t value = 0;
    EXPECT_EQ(0, Lib().GetAttributeU32(session, 0x12, rootBus, &value));
    EXPECT_EQ(3u, value);
    EXPECT_EQ(0, Lib().GetAttributeU32(session, 0x13, rootBus, &value));
    EXPECT_EQ(9u, value);
    // The secondary bus stays the bus behind the bridge.
    EXPECT_EQ(0, Lib().GetAttributeU32(session, 0x13, QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER, &value));
    EXPECT_EQ(4u, value);
    EXPECT_EQ(0, Lib().GetAttributeU32(session, 0x13, 7, &value));
    EXPECT_EQ(42u, value);
    // Without a secondary bus nothing lies behind the bridge: not
    // configured, which differs from an attribute the bridge lacks.
    value = 77;
    EXPECT_EQ(QMPCIBRD_SIM_NO_BUS_BEHIND, Lib().GetAttributeU32(session, 0x30, rootBus, &value));
    EXPECT_EQ(77u, value);
    EXPECT_EQ(QMPCIBRD_SIM_UNKNOWN_ATTRIBUTE, Lib().GetAttributeU32(session, 0x30, 7, &value));
    // A value set stays until the library is unloaded.
    EXPECT_EQ(0, Lib().SetAttributeU32(session, 0x30, rootBus, 0x81));
    EXPECT_EQ(0, Lib().GetAttributeU32(session, 0x30, rootBus, &value));
    EXPECT_EQ(0x81u, value);
    Load();
    const tQmPciBrdSession again = Open();
    EXPECT_EQ(QMPCIBRD_SIM_NO_BUS_BEHIND, Lib().GetAttributeU32(again, 0x30, rootBus, &value));
}

TEST_F(Simulator, UnknownSessionsAndBridgesAreRefused)
{
    WriteTopology(kTopology);
    Load();
    const tQmPciBrdSession session = Open();
    tQmPciBrdBridge bridge = 0;
    uint32_t value = 0;
    uint32_t count = 0;
    const struct
    {
        const char* what;
        int32_t expected;
        std::function<int32_t()> call;
    } cases[] = {
        {"closed session", QMPCIBRD_SIM_INVALID_SESSION,
         [&] { return Lib().GetAttributeU32(session + 1, 0x10, 7, &value); }},
        {"list with closed session", QMPCIBRD_SIM_INVALID_SESSION,
         [&] { return Lib().GetRootBuses(-1, nullptr, &count); }},
        {"unknown bridge", QMPCIBRD_SIM_INVALID_BRIDGE, [&] { return Lib().GetBridgeParent(session, 0x99, &bridge); }},
        {"unknown bridge slot path", QMPCIBRD_SIM_INVALID_BRIDGE,
         [&] { return Lib().GetBridgeSlotPath(session, 0x99, nullptr, &count); }},
        {"unknown bridge opened", QMPCIBRD_SIM_INVALID_BRIDGE, [&] { return Lib().OpenBridge(session, 0x99); }},
        {"null value", QMPCIBRD_SIM_INVALID_PARAMETER,
         [&] { return Lib().GetAttributeU32(session, 0x10, 7, nullptr); }},
        {"null slot path", QMPCIBRD_SIM_INVALID_PARAMETER,
         [&] { return Lib().FindBridgeBySlotPath(session, nullptr, &bridge); }},
        {"null session out", QMPCIBRD_SIM_INVALID_PARAMETER, [&] { return Lib().OpenSession(0, nullptr); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.what;
    EXPECT_EQ(0, Lib().CloseSession(session));
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_SESSION, Lib().CloseSession(session));
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_SESSION, Lib().GetBridgeParent(session, 0x11, &bridge));
}

TEST_F(Simulator, WithoutATopologyFileTheTreeIsEmpty)
{
    Load();
    const tQmPciBrdSession session = Open();
    const tTwoCall all = FindByIds(session, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, all.first);
    EXPECT_EQ(0u, all.reported);
    uint32_t count = 5;
    EXPECT_EQ(0, Lib().GetRootBuses(session, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(LogHas("load topology=none bridges=0 faults=0"));
}

TEST_F(Simulator, MalformedTopologyFailsOpenSessionAndNamesTheLine)
{
    const struct
    {
        const char* text;
        const char* reason;
    } cases[] = {
        {"bridgex 1", "line 1: unknown directive 'bridgex'"},
        {"# fine\n\nbridge 1 id=1:2 subsystem=3:4 slot=MR00: address=00:00.0 colour=red",
         "line 3: unknown key 'colour'"},
        {"bridge 1 id=1:2 subsystem=3:4 slot=MR00:", "line 1: bridge lacks address="},
        {"bridge 1 id=12345:2 subsystem=3:4 slot=MR00: address=00:00.0", "line 1: bad value in 'id=12345:2'"},
        {"bridge 1 id=1:2 subsystem=3 slot=MR00: address=00:00.0", "line 1: bad value in 'subsystem=3'"},
        {"bridge 1 id=1:2 subsystem=3:4 slot=MR00: address=00:20.0", "line 1: bad value in 'address=00:20.0'"},
        {"bridge 1 id=1:2 subsystem=3:4 slot=MR00: address=00:00.0 secondary=256",
         "line 1: bad value in 'secondary=256'"},
        {"bridge 1 id=1:2 id=1:2 subsystem=3:4 slot=MR00: address=00:00.0", "line 1: key 'id' given twice"},
        {"bridge 1 id=1:2 subsystem=3:4 slot=MR00: address=00:00.0 attr:x=1", "line 1: bad value in 'attr:x=1'"},
        {"bridge 1 id=1:2 subsystem=3:4 slot=MR00: address=00:00.0 noequals", "line 1: 'noequals' is not key=value"},
        {"bridge -1 id=1:2", "line 1: bridge needs a 32-bit reference first"},
        {"fault Frobnicate -5", "line 1: unknown entry point 'Frobnicate'"},
        {"fault OpenSession 0", "line 1: fault code must be a non-zero 32-bit number"},
        {"fault OpenSession -5 call=0", "line 1: when must be always, second or call=N (N from 1)"},
        {"fault OpenSession -5 second", "line 1: OpenSession has no second call"},
        {"grow GetBridgeIds 1", "line 1: 'GetBridgeIds' is not a two-call entry point"},
        {"report GetRootBuses 1\nreport QmPciBrd_GetRootBuses 2", "line 2: report given twice for GetRootBuses"},
        {"session 2147483648", "line 1: session needs one 32-bit signed number"},
        {"delay Frobnicate 5", "line 1: delay needs an entry point and a time in milliseconds"},
        {"delay OpenSession -1", "line 1: delay needs a 32-bit unsigned number of milliseconds"},
        // No control character but a tab and a line's closing carriage
        // return, comments included: none can end a line or hide a part of it.
        {"# bridge library: /x\x1b]0;title\x07", "line 1: control character 0x1b"},
        {"session 2\r\n# /x\rfault OpenSession -313007", "line 2: control character 0x0d"},
        {"session 2\x0b", "line 1: control character 0x0b"},
        {"\t# fine\t\n\n# \x7f", "line 3: control character 0x7f"},
        // The words quoted in the reason are shown escaped: a C1 control, a
        // byte that is not UTF-8 and a backslash, which a line may hold.
        {"bogus\xc2\x9b\xff\\x41 1", "line 1: unknown directive 'bogus\\xc2\\x9b\\xff\\\\x41'"},
        {"fault Open\xc2\x85Session -5", "line 1: unknown entry point 'Open\\xc2\\x85Session'"},
    };
    for (const auto& c : cases)
    {
        WriteTopology(c.text);
        Load();
        tQmPciBrdSession session = 1234;
        EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, Lib().OpenSession(0, &session)) << c.text;
        EXPECT_EQ(1234, session);
        EXPECT_TRUE(LogHas("load error " + m_TopologyFile + ": " + c.reason)) << c.text;
        int32_t code = 0;
        EXPECT_EQ(m_TopologyFile + ": " + c.reason, QueryLastErrorText(Lib(), code)) << c.text;
        EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, code) << c.text;
    }
    // Lines ending in a carriage return and a line feed read as any others.
    WriteTopology("# a note\t\r\nfault OpenSession -77\r\n");
    Load();
    tQmPciBrdSession refused = 1234;
    EXPECT_EQ(-77, Lib().OpenSession(0, &refused));
    SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, "no-such-topology.txt");
    Load();
    tQmPciBrdSession session = -1;
    EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, Lib().OpenSession(0, &session));
    EXPECT_TRUE(LogHas("load error cannot open topology file no-such-topology.txt"));
    int32_t code = 0;
    EXPECT_EQ("cannot open topology file no-such-topology.txt", QueryLastErrorText(Lib(), code));
}

// The reason of a failure is the calling thread's own and lasts until its
// next call: an injected fault's names its line and the call, an injected
// warning's too; a call that works, or fails as its code says (an unknown
// bridge), leaves none. It comes by the two-call protocol.
TEST_F(Simulator, ReasonsExplainTheThreadsLatestCall)
{
    WriteTopology(kTopology + std::string("fault GetBridgeIds -313099 call=2\nfault GetAttributeU32 7 call=1\n"));
    Load();
    const tQmPciBrdSession session = Open();
    int32_t code = 1;
    EXPECT_EQ("", QueryLastErrorText(Lib(), code));
    EXPECT_EQ(0, code);

    uint16_t ids[4] = {};
    EXPECT_EQ(0, Lib().GetBridgeIds(session, 0x10, &ids[0], &ids[1], &ids[2], &ids[3]));
    EXPECT_EQ(-313099, Lib().GetBridgeIds(session, 0x11, &ids[0], &ids[1], &ids[2], &ids[3]));
    const std::string injected = "the topology file " + m_TopologyFile +
                                 " injects -313099 at line 9 (GetBridgeIds session=" + std::to_string(session) +
                                 " bridge=0x11)";
    EXPECT_EQ(injected, QueryLastErrorText(Lib(), code));
    EXPECT_EQ(-313099, code);
    EXPECT_EQ(injected, QueryLastErrorText(Lib(), code)) << "asking changes nothing";
    std::thread([&] {
        int32_t other = 1;
        EXPECT_EQ("", QueryLastErrorText(Lib(), other)) << "another thread's";
        EXPECT_EQ(0, other);
    }).join();

    uint32_t size = 0;
    char small[8];
    EXPECT_EQ(kTooSmall, Lib().GetLastErrorText(&code, nullptr, &size));
    EXPECT_EQ(injected.size() + 1, size);
    size = sizeof small;
    EXPECT_EQ(kTooSmall, Lib().GetLastErrorText(&code, small, &size));
    EXPECT_EQ(injected.size() + 1, size);
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_PARAMETER, Lib().GetLastErrorText(nullptr, nullptr, &size));
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_PARAMETER, Lib().GetLastErrorText(&code, nullptr, nullptr));

    uint32_t value = 0;
    EXPECT_EQ(7, Lib().GetAttributeU32(session, 0x12, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &value));
    EXPECT_NE(std::string::npos, QueryLastErrorText(Lib(), code).find(" injects 7 at line 10 (GetAttributeU32 "));
    EXPECT_EQ(7, code);
    tQmPciBrdBridge parent = 0;
    EXPECT_EQ(QMPCIBRD_SIM_INVALID_BRIDGE, Lib().GetBridgeParent(session, 0x99, &parent));
    EXPECT_EQ("", QueryLastErrorText(Lib(), code));
    EXPECT_EQ(0, code);
}

// A file longer than 64 MiB is refused, before it is read when it is a
// regular file: no device that never ends (/dev/zero) takes the memory of
// the process or throws out of the library's load. The reason names it.
TEST_F(Simulator, TopologyLongerThan64MiBIsRefused)
{
    const std::string huge = m_TopologyFile + ".huge";
    std::ofstream(huge, std::ios::binary) << "session 2\n";
    std::filesystem::resize_file(huge, (std::uintmax_t{64} << 20) + 1);
    std::vector<std::string> files = {huge};
#ifndef _WIN32
    files.push_back("/dev/zero");
#endif
    for (const std::string& file : files)
    {
        SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, file);
        Load();
        tQmPciBrdSession session = 1234;
        EXPECT_EQ(QMPCIBRD_SIM_TOPOLOGY_INVALID, Lib().OpenSession(0, &session)) << file;
        EXPECT_TRUE(LogHas("load error topology file " + file + " is larger than 64 MiB")) << file;
    }
    Unload();
    std::filesystem::remove(huge);
}

#ifndef _WIN32
// A path with control characters is shown escaped in the log's load line,
// read or not: no path forges a line.
TEST_F(Simulator, LoadLinesShowThePathEscaped)
{
    const std::string path = m_TopologyFile + "\x1b[2J\nload topology=x\x07";
    const std::string shown = m_TopologyFile + "\\x1b[2J\\x0aload topology=x\\x07";
    std::ofstream(path, std::ios::binary) << kTopology;
    SetVariable(QMPCIBRD_SIM_TOPOLOGY_VARIABLE, path);
    Load();
    Open();
    Unload();
    std::ofstream(path, std::ios::binary) << "bogus\n";
    Load();
    Unload();
    std::filesystem::remove(path);
    const std::vector<std::string> lines = LogLines();
    ASSERT_LE(2u, lines.size());
    EXPECT_EQ("load topology=" + shown + " bridges=6 faults=0", lines.front());
    EXPECT_TRUE(LogHas("load error " + shown + ": line 1: unknown directive 'bogus'"));
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find_first_of("\x07\x1b")) << line;
}
#endif

TEST_F(Simulator, EachLoadReadsTheFileAgainAndRestartsTheCallCounts)
{
    WriteTopology("fault OpenSession -77 call=1\n");
    Load();
    tQmPciBrdSession session = -1;
    EXPECT_EQ(-77, Lib().OpenSession(0, &session));
    EXPECT_EQ(0, Lib().OpenSession(0, &session));
    Load();
    EXPECT_EQ(-77, Lib().OpenSession(0, &session));
    WriteTopology(kTopology);
    Load();
    session = Open();
    EXPECT_EQ(6u, FindByIds(session, nullptr, nullptr, nullptr, nullptr).reported);
}

// Injected results: each case's directives, then the calls it checks.
struct tFaultCase
{
    const char* name;
    const char* directives;
    std::function<void(cBridgeLibrary&, tQmPciBrdSession)> check;
};

void PrintTo(const tFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimulatorFault : public Simulator, public ::testing::WithParamInterface<tFaultCase>
{
};

TEST_P(SimulatorFault, Applies)
{
    WriteTopology(kTopology + std::string(GetParam().directives));
    Load();
    GetParam().check(Lib(), Open());
}

const uint32_t kRootBus = QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER;
const uint16_t kMaker = 0x1c3d;
const uint16_t kGroup = 0x7a1d;

int32_t FindGroup(cBridgeLibrary& lib, tQmPciBrdSession session, uint32_t* bridges, uint32_t* count)
{
    return lib.FindBridgesByPciIds(session, nullptr, nullptr, &kMaker, &kGroup, bridges, count);
}

const tFaultCase kFaultCases[] = {
    {"Always", "fault GetAttributeU32 -5\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t value = 77;
         EXPECT_EQ(-5, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
         EXPECT_EQ(-5, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
         EXPECT_EQ(77u, value);
     }},
    {"NthCall", "fault QmPciBrd_GetAttributeU32 -5 call=2\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t value = 0;
         EXPECT_EQ(0, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
         EXPECT_EQ(-5, lib.GetAttributeU32(session, 0x13, kRootBus, &value));
         EXPECT_EQ(0, lib.GetAttributeU32(session, 0x13, kRootBus, &value));
     }},
    {"FirstMatchingFaultWins", "fault GetAttributeU32 -6 call=2\nfault GetAttributeU32 -5\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t value = 0;
         EXPECT_EQ(-5, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
         EXPECT_EQ(-6, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
     }},
    {"SecondCallOfAList", "fault FindBridgesByPciIds -7 second\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         const tTwoCall answer = RunTwoCall([&](uint32_t* b, uint32_t* c) { return FindGroup(lib, session, b, c); });
         EXPECT_EQ(kTooSmall, answer.first);
         EXPECT_EQ(2u, answer.reported);
         EXPECT_EQ(-7, answer.second);
         EXPECT_EQ(Items(2, 0xDEADBEEF), answer.items);
     }},
    {"WarningStillWritesTheValue", "fault GetAttributeU32 313100\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t value = 0;
         EXPECT_EQ(313100, lib.GetAttributeU32(session, 0x12, kRootBus, &value));
         EXPECT_EQ(3u, value);
         // A refusal is not turned into the warning.
         EXPECT_EQ(QMPCIBRD_SIM_INVALID_BRIDGE, lib.GetAttributeU32(session, 0x99, kRootBus, &value));
     }},
    {"WarningOnTheSecondSlotPathCall", "fault GetBridgeSlotPath 313100 second\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t size = 0;
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, nullptr, &size));
         std::string text(size, 'X');
         EXPECT_EQ(313100, lib.GetBridgeSlotPath(session, 0x30, &text[0], &size));
         EXPECT_STREQ("MR01:02", text.c_str());
     }},
    {"OpenSessionFailsOnce", "fault OpenSession -9 call=2\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession) {
         tQmPciBrdSession session = 55;
         EXPECT_EQ(-9, lib.OpenSession(0, &session));
         EXPECT_EQ(55, session);
         EXPECT_EQ(0, lib.OpenSession(0, &session));
     }},
    {"CountGrowsBetweenTheCalls", "grow FindBridgesByPciIds 1\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         const tTwoCall answer = RunTwoCall([&](uint32_t* b, uint32_t* c) { return FindGroup(lib, session, b, c); });
         EXPECT_EQ(2u, answer.reported);
         EXPECT_EQ(kTooSmall, answer.second);
         EXPECT_EQ(3u, answer.written);
         EXPECT_EQ(Items(2, 0xDEADBEEF), answer.items);
         Items bridges(3);
         uint32_t count = 3;
         EXPECT_EQ(0, FindGroup(lib, session, bridges.data(), &count));
         EXPECT_EQ((Items{0x12, 0x13, 0x12}), bridges);
     }},
    {"SlotPathGrowsBetweenTheCalls", "grow GetBridgeSlotPath 4\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t size = 0;
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, nullptr, &size));
         EXPECT_EQ(8u, size);
         std::string text(size, 'X');
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, &text[0], &size));
         EXPECT_EQ(12u, size);
         EXPECT_EQ(std::string(8, 'X'), text);
         text.assign(size, 'X');
         EXPECT_EQ(0, lib.GetBridgeSlotPath(session, 0x30, &text[0], &size));
         EXPECT_STREQ("MR01:02,00,", text.c_str());
     }},
    {"OverstatedCount", "overstate GetRootBuses 5\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         const tTwoCall answer = RunTwoCall([&](uint32_t* b, uint32_t* c) { return lib.GetRootBuses(session, b, c); });
         EXPECT_EQ(2u, answer.reported);
         EXPECT_EQ(0, answer.second);
         EXPECT_EQ(7u, answer.written);
         EXPECT_EQ((Items{0x00, 0x80}), answer.items);
     }},
    {"OverstatedSize", "overstate GetBridgeSlotPath 100\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         char text[8];
         uint32_t size = sizeof text;
         EXPECT_EQ(0, lib.GetBridgeSlotPath(session, 0x30, text, &size));
         EXPECT_EQ(108u, size);
         EXPECT_STREQ("MR01:02", text);
     }},
    {"ReportedSizeZero", "report GetBridgeSlotPath 0\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t size = 99;
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, nullptr, &size));
         EXPECT_EQ(0u, size);
         char text[1] = {'X'};
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, text, &size));
         EXPECT_EQ(8u, size);
         EXPECT_EQ('X', text[0]);
     }},
    {"ReportedSizeFourGiB", "report GetBridgeSlotPath 4294967295\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t size = 0;
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, nullptr, &size));
         EXPECT_EQ(0xFFFFFFFFu, size);
     }},
    {"ReportedCountWhenNothingMatches", "report FindBridgesByPciIds 3\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         const uint16_t absent = 0x1234;
         uint32_t count = 0;
         EXPECT_EQ(kTooSmall, lib.FindBridgesByPciIds(session, &absent, nullptr, nullptr, nullptr, nullptr, &count));
         EXPECT_EQ(3u, count);
         Items bridges(3, 0xDEADBEEF);
         EXPECT_EQ(0, lib.FindBridgesByPciIds(session, &absent, nullptr, nullptr, nullptr, bridges.data(), &count));
         EXPECT_EQ(0u, count);
     }},
    {"SlotPathWithoutNul", "unterminated\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         uint32_t size = 0;
         EXPECT_EQ(kTooSmall, lib.GetBridgeSlotPath(session, 0x30, nullptr, &size));
         EXPECT_EQ(7u, size);
         char text[10];
         std::memset(text, 0, sizeof text);
         size = sizeof text - 1;
         EXPECT_EQ(0, lib.GetBridgeSlotPath(session, 0x30, text, &size));
         EXPECT_EQ(7u, size);
         EXPECT_EQ(std::string("MR01:0200"), std::string(text, 9));
         EXPECT_EQ('\0', text[9]); // nothing beyond the buffer given
     }},
    {"SessionHandleMinusOne", "session -1\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession first) {
         EXPECT_EQ(-1, first);
         uint32_t value = 0;
         EXPECT_EQ(0, lib.GetAttributeU32(-1, 0x12, kRootBus, &value));
         tQmPciBrdSession second = 99;
         EXPECT_EQ(0, lib.OpenSession(0, &second));
         EXPECT_EQ(0, second);
         EXPECT_EQ(0, lib.CloseSession(-1));
     }},
    {"SameReferenceInTwoGroups",
     "bridge 0x12 id=10b5:8747 subsystem=1c3d:7a1c slot=MR00:1C,00,0A address=02:0a.0 secondary=6\n",
     [](cBridgeLibrary& lib, tQmPciBrdSession session) {
         const uint16_t ss7a1c = 0x7a1c;
         Items bridges(4);
         uint32_t count = 4;
         EXPECT_EQ(0, lib.FindBridgesByPciIds(session, nullptr, nullptr, &kMaker, &ss7a1c, bridges.data(), &count));
         EXPECT_EQ((Items{0x11, 0x12}), Items(bridges.begin(), bridges.begin() + count));
         count = 4;
         EXPECT_EQ(0, FindGroup(lib, session, bridges.data(), &count));
         EXPECT_EQ((Items{0x12, 0x13}), Items(bridges.begin(), bridges.begin() + count));
         // Queries by reference answer for the first line that has it.
         uint32_t bus = 0, device = 0, function = 0;
         EXPECT_EQ(0, lib.GetBridgeAddress(session, 0x12, &bus, &device, &function));
         EXPECT_EQ(8u, device);
     }},
};

INSTANTIATE_TEST_SUITE_P(Directives, SimulatorFault, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<tFaultCase>& info) { return info.param.name; });

TEST_F(Simulator, LogRecordsLoadsSessionsAndCalls)
{
    WriteTopology(kTopology + std::string("fault GetAttributeU32 -5 call=2\n"));
    Load();
    const tQmPciBrdSession session = Open();
    const uint16_t maker = 0x1c3d, ss7a1d = 0x7a1d;
    uint32_t count = 0;
    Lib().FindBridgesByPciIds(session, nullptr, nullptr, &maker, &ss7a1d, nullptr, &count);
    uint32_t value = 0;
    Lib().GetAttributeU32(session, 0x12, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &value);
    Lib().GetAttributeU32(session, 0x12, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &value);
    Lib().CloseSession(session);
    Unload();
    const std::vector<std::string> expected = {
        "load topology=" + m_TopologyFile + " bridges=6 faults=1",
        "OpenSession flags=0x0 -> 0 session=1 open=1",
        "FindBridgesByPciIds session=1 vendor=* device=* subvendor=1c3d subsystem=7a1d bridges=null/0 -> -313002 "
        "count=2",
        "GetAttributeU32 session=1 bridge=0x12 attribute=0x20000300 -> 0 value=3",
        "GetAttributeU32 session=1 bridge=0x12 attribute=0x20000300 -> -5",
        "CloseSession session=1 -> 0 open=0",
        "max_open_sessions 1",
        "unload open_sessions=0",
    };
    EXPECT_EQ(expected, LogLines());
}

TEST_F(Simulator, LogCountsSessionsOpenAtOnce)
{
    Load();
    const tQmPciBrdSession first = Open();
    const tQmPciBrdSession second = Open();
    EXPECT_NE(first, second);
    Lib().CloseSession(first);
    Open(); // left open: the unload line shows it
    Unload();
    EXPECT_TRUE(LogHas("max_open_sessions 2"));
    EXPECT_TRUE(LogHas("unload open_sessions=2"));
}

// Sessions held by several threads at once count together; the same threads
// taking turns never hold more than one.
TEST_F(Simulator, LogCountsSessionsAcrossThreads)
{
    constexpr int kThreads = 4;
    for (const bool takeTurns : {false, true})
    {
        std::remove(m_LogFile.c_str());
        Load();
        std::mutex lock;
        std::condition_variable allOpen;
        int open = 0;
        std::mutex turns;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
        {
            threads.emplace_back([&] {
                std::unique_lock<std::mutex> turn(turns, std::defer_lock);
                if (takeTurns)
                    turn.lock();
                tQmPciBrdSession session = -1;
                EXPECT_EQ(0, Lib().OpenSession(0, &session));
                uint32_t count = 0;
                Lib().GetRootBuses(session, nullptr, &count);
                if (!takeTurns)
                {
                    std::unique_lock<std::mutex> guard(lock);
                    ++open;
                    allOpen.notify_all();
                    allOpen.wait(guard, [&] { return open == kThreads; });
                }
                EXPECT_EQ(0, Lib().CloseSession(session));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        Unload();
        EXPECT_TRUE(LogHas("max_open_sessions " + std::to_string(takeTurns ? 1 : kThreads))) << takeTurns;
        EXPECT_TRUE(LogHas("unload open_sessions=0"));
    }
}
} // namespace
