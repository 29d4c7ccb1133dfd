// The Linux bridge library as the driver meets it, loaded by path, over fake
// sysfs trees built by each test from a machine description: which bridges
// it finds and how it places them, what it refuses, how it fails on trees
// that cannot be read, and that each session keeps the tree it opened with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge_libraries/api/qmpcibrd_codes.h"
#include "bridge_libraries/sysfs/SysfsReader.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "tests/support/BridgeLibrary.h"
#include "tests/support/FakeSysfs.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using bridgelibrary::cBridgeLibrary;
using bridgelibrary::QueryLastErrorText;
using bridgelibrary::QueryList;
using bridgelibrary::QuerySlotPath;

namespace
{
using Items = std::vector<uint32_t>;

constexpr uint32_t kRootBus = QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER;

std::string SysfsLibraryPath()
{
    return testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so";
}

// What this library hands out for a bridge at domain:bus:device.function.
uint32_t Reference(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function)
{
    return domain << 16 | bus << 8 | device << 3 | function;
}

// Runs `call` with the standard error stream going to a file, and gives
// back what was written there.
std::string StandardError(const std::function<void()>& call, const std::string& file)
{
    std::fflush(stderr);
    const int saved = dup(2);
    const int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, 2);
    close(target);
    call();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return testfiles::ReadFile(file);
}

class SysfsBridge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Library.reset(new cBridgeLibrary(SysfsLibraryPath()));
        ASSERT_TRUE(m_Library->IsLoaded()) << SysfsLibraryPath();
    }

    void TearDown() override
    {
        m_Library.reset();
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
    }

    // The fake tree of `description` becomes the library's sysfs.
    fakesysfs::cFakeSysfs& Use(const std::string& description, fakesysfs::tOptions options = {})
    {
        m_Sysfs.reset(
            new fakesysfs::cFakeSysfs(m_Scratch.PathOf("sys" + std::to_string(++m_Trees)), description, options));
        testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Sysfs->Root());
        return *m_Sysfs;
    }

    cBridgeLibrary& Lib() { return *m_Library; }

    tQmPciBrdSession Open()
    {
        tQmPciBrdSession session = -1;
        EXPECT_EQ(0, Lib().OpenSession(0, &session));
        return session;
    }

    // OpenSession expected to fail: its code, and the message it printed.
    // A failed OpenSession's result, and in `message` the reason the
    // library gives for it; the host's standard error stream gets nothing.
    int32_t FailedOpen(std::string& message)
    {
        tQmPciBrdSession session = 1234;
        int32_t result = 0;
        const std::string written =
            StandardError([&] { result = Lib().OpenSession(0, &session); }, m_Scratch.PathOf("stderr.txt"));
        EXPECT_EQ("", written) << "the library writes to the standard error stream only when asked";
        EXPECT_EQ(1234, session) << "a failed OpenSession wrote a session";
        int32_t code = 0;
        message = QueryLastErrorText(Lib(), code);
        EXPECT_EQ(result, code);
        return result;
    }

    Items All(tQmPciBrdSession session)
    {
        const bridgelibrary::tList list = QueryList([&](uint32_t* bridges, uint32_t* count) {
            return Lib().FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, bridges, count);
        });
        EXPECT_EQ(0, list.result);
        return list.items;
    }

    Items BySubsystem(tQmPciBrdSession session, uint16_t vendor, uint16_t subsystem)
    {
        const bridgelibrary::tList list = QueryList([&](uint32_t* bridges, uint32_t* count) {
            return Lib().FindBridgesByPciIds(session, nullptr, nullptr, &vendor, &subsystem, bridges, count);
        });
        EXPECT_EQ(0, list.result);
        return list.items;
    }

    Items Children(tQmPciBrdSession session, uint32_t bridge)
    {
        const bridgelibrary::tList list = QueryList([&](uint32_t* children, uint32_t* count) {
            return Lib().GetBridgeChildren(session, bridge, children, count);
        });
        EXPECT_EQ(0, list.result);
        return list.items;
    }

    Items RootBuses(tQmPciBrdSession session)
    {
        const bridgelibrary::tList list =
            QueryList([&](uint32_t* buses, uint32_t* count) { return Lib().GetRootBuses(session, buses, count); });
        EXPECT_EQ(0, list.result);
        return list.items;
    }

    std::string SlotPath(tQmPciBrdSession session, uint32_t bridge)
    {
        int32_t result = 0;
        const std::string text = QuerySlotPath(Lib(), session, bridge, result);
        EXPECT_EQ(0, result) << std::hex << bridge;
        return text;
    }

    // The parent's reference, or 0xFFFFFFFF when the library finds none.
    uint32_t Parent(tQmPciBrdSession session, uint32_t bridge)
    {
        uint32_t parent = 0;
        const int32_t result = Lib().GetBridgeParent(session, bridge, &parent);
        EXPECT_TRUE(result == 0 || result == QMPCIBRD_NOT_FOUND) << result;
        return result == 0 ? parent : 0xFFFFFFFF;
    }

    tTestDirectory m_Scratch;
    unsigned m_Trees = 0;
    std::unique_ptr<fakesysfs::cFakeSysfs> m_Sysfs;
    std::unique_ptr<cBridgeLibrary> m_Library;
};

// One bridge of a fixture as the library must report it.
struct tExpected
{
    uint32_t bus, device, function;
    const char* slotPath;
    int secondary; // -1: none
    int parent;    // index in the table, -1: none
};

struct tFixtureCase
{
    const char* file;
    std::vector<tExpected> bridges; // in PCI address order
    Items rootBuses;
};

void PrintTo(const tFixtureCase& c, std::ostream* out)
{
    *out << c.file;
}

const tFixtureCase kFixtures[] = {
    {"pxie-embedded-controller.txt",
     {{0x00, 0x02, 0, "MR00:10", 0x09, -1},
      {0x00, 0x02, 1, "MR00:11", 0x0a, -1},
      {0x00, 0x03, 0, "MR00:18", 0x05, -1},
      {0x00, 0x03, 1, "MR00:19", 0x06, -1},
      {0x00, 0x1c, 0, "MR00:E0", 0x01, -1},
      {0x00, 0x1c, 4, "MR00:E4", 0x02, -1},
      {0x00, 0x1c, 6, "MR00:E6", 0x03, -1},
      {0x03, 0x00, 0, "MR00:E6,00", 0x04, 6},
      {0x06, 0x00, 0, "MR00:19,00", 0x07, 3},
      {0x07, 0x0e, 0, "MR00:19,00,70", 0x08, 8}},
     {0x00}},
    {"desktop-thunderbolt-gpu.txt",
     {{0x00, 0x01, 0, "MR00:08", 0x01, -1},
      {0x00, 0x1b, 0, "MR00:D8", 0x04, -1},
      {0x00, 0x1c, 0, "MR00:E0", 0x05, -1},
      {0x00, 0x1c, 1, "MR00:E1", 0x06, -1},
      {0x00, 0x1c, 4, "MR00:E4", 0x07, -1},
      {0x01, 0x00, 0, "MR00:08,00", 0x02, 0},
      {0x02, 0x00, 0, "MR00:08,00,00", 0x03, 5},
      {0x07, 0x00, 0, "MR00:E4,00", 0x08, 4},
      {0x08, 0x00, 0, "MR00:E4,00,00", 0x09, 7},
      {0x08, 0x01, 0, "MR00:E4,00,08", 0x0b, 7},
      {0x08, 0x02, 0, "MR00:E4,00,10", 0x0a, 7},
      {0x08, 0x04, 0, "MR00:E4,00,20", 0x44, 7}},
     {0x00}},
    {"dual-socket-twin-adapters.txt",
     {{0x00, 0x01, 1, "MR00:09", 0x02, -1},
      {0x00, 0x03, 0, "MR00:18", 0x06, -1},
      {0x06, 0x00, 0, "MR00:18,00", 0x07, 1},
      {0x07, 0x01, 0, "MR00:18,00,08", 0x09, 2},
      {0x09, 0x00, 0, "MR00:18,00,08,00", 0x0a, 3},
      {0x0a, 0x00, 0, "MR00:18,00,08,00,00", 0x0b, 4},
      {0x0a, 0x01, 0, "MR00:18,00,08,00,08", 0x0c, 4},
      {0x80, 0x03, 0, "MR80:18", 0x83, -1},
      {0x83, 0x00, 0, "MR80:18,00", 0x84, 7},
      {0x84, 0x01, 0, "MR80:18,00,08", 0x86, 8},
      {0x86, 0x00, 0, "MR80:18,00,08,00", 0x87, 9},
      {0x87, 0x00, 0, "MR80:18,00,08,00,00", 0x88, 10},
      {0x87, 0x01, 0, "MR80:18,00,08,00,08", 0x89, 10}},
     {0x00, 0x80}},
    // Listed with root bus 40 first: answers come in address order.
    {"two-gpu-boards.txt",
     {{0x00, 0x03, 0, "MR00:18", 0x04, -1},
      {0x04, 0x00, 0, "MR00:18,00", 0x05, 0},
      {0x05, 0x08, 0, "MR00:18,00,40", 0x06, 1},
      {0x05, 0x10, 0, "MR00:18,00,80", 0x07, 1},
      {0x40, 0x02, 0, "MR40:10", 0x42, -1},
      {0x42, 0x00, 0, "MR40:10,00", 0x43, 4},
      {0x43, 0x08, 0, "MR40:10,00,40", 0x44, 5},
      {0x43, 0x09, 0, "MR40:10,00,48", 0x45, 5},
      {0x43, 0x10, 0, "MR40:10,00,80", 0x46, 5},
      {0x43, 0x11, 0, "MR40:10,00,88", 0x47, 5}},
     {0x00, 0x40}},
};

class SysfsFixture : public SysfsBridge, public ::testing::WithParamInterface<tFixtureCase>
{
};

// Each real machine's bridges: found in address order, each with its slot
// path, secondary bus, parent and children, and found again by address and
// by slot path.
TEST_P(SysfsFixture, ReportsTheMachinesBridgesInPlace)
{
    const tFixtureCase& fixture = GetParam();
    Use(fakesysfs::FixtureText(fixture.file));
    const tQmPciBrdSession session = Open();
    Items expected;
    for (const tExpected& bridge : fixture.bridges)
        expected.push_back(Reference(0, bridge.bus, bridge.device, bridge.function));
    ASSERT_EQ(expected, All(session));
    for (std::size_t i = 0; i < fixture.bridges.size(); ++i)
    {
        const tExpected& bridge = fixture.bridges[i];
        const uint32_t reference = expected[i];
        SCOPED_TRACE(bridge.slotPath);
        EXPECT_EQ(bridge.slotPath, SlotPath(session, reference));
        uint32_t value = 0;
        EXPECT_EQ(0, Lib().GetAttributeU32(session, reference, kRootBus, &value));
        EXPECT_EQ(static_cast<uint32_t>(bridge.secondary), value);
        value = 0;
        EXPECT_EQ(0, Lib().GetAttributeU32(session, reference, QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER, &value));
        EXPECT_EQ(static_cast<uint32_t>(bridge.secondary), value);
        EXPECT_EQ(bridge.parent < 0 ? 0xFFFFFFFF : expected[static_cast<std::size_t>(bridge.parent)],
                  Parent(session, reference));
        Items children;
        for (std::size_t j = 0; j < fixture.bridges.size(); ++j)
            if (fixture.bridges[j].parent == static_cast<int>(i))
                children.push_back(expected[j]);
        EXPECT_EQ(children, Children(session, reference));
        uint32_t found = 0;
        EXPECT_EQ(0, Lib().FindBridgeByAddress(session, bridge.bus, bridge.device, bridge.function, &found));
        EXPECT_EQ(reference, found);
        EXPECT_EQ(0, Lib().FindBridgeBySlotPath(session, bridge.slotPath, &found));
        EXPECT_EQ(reference, found);
        uint32_t bus = 0, device = 0, function = 0;
        EXPECT_EQ(0, Lib().GetBridgeAddress(session, reference, &bus, &device, &function));
        EXPECT_EQ((Items{bridge.bus, bridge.device, bridge.function}), (Items{bus, device, function}));
        EXPECT_EQ(0, Lib().FindParentBridgeForBus(session, static_cast<uint32_t>(bridge.secondary), &found));
        EXPECT_EQ(reference, found);
    }
    EXPECT_EQ(fixture.rootBuses, RootBuses(session));
    EXPECT_EQ(0, Lib().CloseSession(session));
}

INSTANTIATE_TEST_SUITE_P(Machines, SysfsFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<tFixtureCase>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The chassis bridge of the embedded controller is found by its subsystem
// pair; so are the Thunderbolt ports, all four alike, in address order.
TEST_F(SysfsBridge, SearchesMatchTheIdentifiersOfFixtureBridges)
{
    Use(fakesysfs::FixtureText("pxie-embedded-controller.txt"));
    tQmPciBrdSession session = Open();
    EXPECT_EQ((Items{Reference(0, 6, 0, 0)}), BySubsystem(session, 0x1a2b, 0x7268));
    uint16_t ids[4] = {};
    EXPECT_EQ(0, Lib().GetBridgeIds(session, Reference(0, 6, 0, 0), &ids[0], &ids[1], &ids[2], &ids[3]));
    EXPECT_EQ((std::vector<uint16_t>{0x104c, 0x8231, 0x1a2b, 0x7268}), std::vector<uint16_t>(ids, ids + 4));
    Lib().CloseSession(session);

    Use(fakesysfs::FixtureText("desktop-thunderbolt-gpu.txt"));
    session = Open();
    EXPECT_EQ((Items{Reference(0, 7, 0, 0), Reference(0, 8, 0, 0), Reference(0, 8, 1, 0), Reference(0, 8, 2, 0),
                     Reference(0, 8, 4, 0)}),
              BySubsystem(session, 0x8086, 0x0000));
    const uint16_t vendor = 0x1002, device = 0x1479;
    const bridgelibrary::tList gpu = QueryList([&](uint32_t* bridges, uint32_t* count) {
        return Lib().FindBridgesByPciIds(session, &vendor, &device, nullptr, nullptr, bridges, count);
    });
    EXPECT_EQ((Items{Reference(0, 2, 0, 0)}), gpu.items);
    Lib().CloseSession(session);
}

// Only PCI-to-PCI bridges (class 0604, any programming interface, and 0609)
// are bridges: the host bridge, a CardBus bridge, an "other" bridge and
// endpoints are never reported, however their identifiers match a search.
// A bridge below a CardBus bridge has no parent bridge.
TEST_F(SysfsBridge, OnlyPciToPciBridgesAreReportedWhateverTheirIdentifiers)
{
    Use(R"(
device 0000:00:00.0 8086:1234 1a2b:7268 class=060000
bridge 0000:00:1c.0 8086:a110 1a2b:7268 01
bridge 0000:00:1c.1 8086:a111 1a2b:7268 02 class=060401
bridge 0000:00:1e.0 8086:244e 1a2b:7268 03 class=060900
device 0000:00:1f.0 8086:a143 1a2b:7268 class=068000
device 0000:01:00.0 8086:1533 1a2b:7268
device 0000:01:00.1 8086:1533 1a2b:7268 class=020000
device 0000:02:00.0 1217:7134 1a2b:7268 class=060700 secondary=04
bridge 0000:04:00.0 104c:8240 1a2b:7268 05
device 0000:05:00.0 1a2b:7268 1a2b:7268 class=ff0000
)");
    const tQmPciBrdSession session = Open();
    const Items bridges = {Reference(0, 0, 0x1c, 0), Reference(0, 0, 0x1c, 1), Reference(0, 0, 0x1e, 0),
                           Reference(0, 4, 0, 0)};
    EXPECT_EQ(bridges, BySubsystem(session, 0x1a2b, 0x7268));
    EXPECT_EQ(bridges, All(session));
    EXPECT_EQ("MR00:E1", SlotPath(session, Reference(0, 0, 0x1c, 1)));
    EXPECT_EQ("MR00:F0", SlotPath(session, Reference(0, 0, 0x1e, 0)));
    // Below the CardBus bridge 02:00.0, itself on 1c.1's bus: a level of the
    // path, but no bridge of the library.
    EXPECT_EQ("MR00:E1,00,00", SlotPath(session, Reference(0, 4, 0, 0)));
    EXPECT_EQ(0xFFFFFFFFu, Parent(session, Reference(0, 4, 0, 0)));
    EXPECT_EQ(Items{}, Children(session, Reference(0, 0, 0x1c, 1)));
    EXPECT_EQ((Items{0x00, 0x04}), RootBuses(session));
    uint32_t found = 0;
    EXPECT_EQ(QMPCIBRD_NOT_FOUND, Lib().FindBridgeByAddress(session, 0, 0, 0, &found));
    EXPECT_EQ(QMPCIBRD_INVALID_BRIDGE, Lib().GetBridgeParent(session, Reference(0, 1, 0, 0), &found));
}

// A real device directory holds links back up the tree and across it (to
// the bus, the driver, the IOMMU group, a firmware node that looks like a
// bridge, the bus behind a bridge and back, an SR-IOV function's siblings):
// none is an edge of the tree, so nothing loops and nothing repeats.
TEST_F(SysfsBridge, LinksInsideDeviceDirectoriesAreNeverFollowed)
{
    fakesysfs::cFakeSysfs& sysfs = Use(R"(
bridge 0000:00:01.0 8086:1901 8086:7270 01
bridge 0000:01:00.0 10b5:8747 1a2b:7268 02
bridge 0000:02:08.0 10b5:8747 1a2b:7269 03
device 0000:03:00.0 8086:10fb 1a2b:7269 driver=ixgbe
device 0000:03:00.2 8086:10ed 1a2b:7269 physfn=0000:03:00.0
device 0000:03:00.4 8086:10ed 1a2b:7269 physfn=0000:03:00.0
device 0000:03:00.1 8086:10fb 1a2b:7269
)");
    // Links the library would loop on, or would take a device twice from.
    fs::create_directory_symlink("..", sysfs.DeviceDirectory("0000:02:08.0") + "/loop");
    ASSERT_TRUE(fs::is_symlink(sysfs.DeviceDirectory("0000:03:00.2") + "/physfn"));
    ASSERT_TRUE(fs::is_symlink(sysfs.DeviceDirectory("0000:03:00.0") + "/virtfn1"));
    const tQmPciBrdSession session = Open();
    EXPECT_EQ((Items{Reference(0, 0, 1, 0), Reference(0, 1, 0, 0), Reference(0, 2, 8, 0)}), All(session));
    EXPECT_EQ((Items{Reference(0, 2, 8, 0)}), BySubsystem(session, 0x1a2b, 0x7269));
    EXPECT_EQ(Items{}, Children(session, Reference(0, 2, 8, 0)));
    EXPECT_EQ("MR00:08,00,40", SlotPath(session, Reference(0, 2, 8, 0)));
}

// The tree is read when the session opens: a device removed or added later
// changes nothing the session answers, between the two calls of a query
// or after; the next session reads the tree as it is then.
TEST_F(SysfsBridge, EachSessionKeepsTheTreeItOpenedWith)
{
    fakesysfs::cFakeSysfs& sysfs = Use(R"(
bridge 0000:00:1c.0 8086:a110 8086:7270 01
bridge 0000:01:00.0 10b5:8747 1a2b:7268 02
bridge 0000:02:01.0 10b5:8747 1a2b:7001 03
bridge 0000:02:02.0 10b5:8747 1a2b:7001 04
)");
    const tQmPciBrdSession before = Open();
    const uint16_t vendor = 0x1a2b, subsystem = 0x7001;
    uint32_t count = 0;
    ASSERT_EQ(bridgelibrary::kTooSmall,
              Lib().FindBridgesByPciIds(before, nullptr, nullptr, &vendor, &subsystem, nullptr, &count));
    ASSERT_EQ(2u, count);

    sysfs.Remove("0000:01:00.0"); // the switch goes, and both ports below it
    sysfs.Add("bridge 0000:00:1d.0 8086:a111 8086:7270 05\nbridge 0000:05:00.0 10b5:8747 1a2b:7001 06\n");

    Items ports(2);
    EXPECT_EQ(0, Lib().FindBridgesByPciIds(before, nullptr, nullptr, &vendor, &subsystem, ports.data(), &count));
    EXPECT_EQ((Items{Reference(0, 2, 1, 0), Reference(0, 2, 2, 0)}), ports);
    EXPECT_EQ("MR00:E0,00,10", SlotPath(before, Reference(0, 2, 2, 0)));
    EXPECT_EQ(Reference(0, 1, 0, 0), Parent(before, Reference(0, 2, 2, 0)));

    const tQmPciBrdSession after = Open();
    EXPECT_EQ((Items{Reference(0, 0, 0x1c, 0), Reference(0, 0, 0x1d, 0), Reference(0, 5, 0, 0)}), All(after));
    EXPECT_EQ(QMPCIBRD_INVALID_BRIDGE, Lib().GetBridgeSlotPath(after, Reference(0, 2, 2, 0), nullptr, &count));
    EXPECT_EQ("MR00:E8,00", SlotPath(after, Reference(0, 5, 0, 0)));
    // The first session still answers from its own tree.
    EXPECT_EQ(4u, All(before).size());
    EXPECT_EQ(0, Lib().CloseSession(before));
    EXPECT_EQ(0, Lib().CloseSession(after));
}

// Domain 0 keeps its plain numbers. Other domains number their buses
// domain * 256 + bus; their references pack the domain (counting down from
// 0xFFFF above 0xFFFF), and a root bus whose number a lower domain's root
// bus has takes the lowest slot path kind no root bus uses.
TEST_F(SysfsBridge, SeveralDomainsKeepTheirBusesAndSlotPathsApart)
{
    Use(R"(
bridge 0000:00:1c.0 8086:a110 1a2b:7001 01
bridge 0000:01:00.0 10b5:8747 1a2b:7002 02
bridge 0000:40:02.0 8086:a111 8086:0000 41
bridge 0001:00:1c.0 8086:a110 1a2b:7001 01
bridge 0001:01:00.0 10b5:8747 1a2b:7002 02
device 0000:00:0e.0 8086:467f 8086:0000 class=010400
bridge 10000:e0:06.0 8086:464d 8086:0000 e1 host=0000:00:0e.0
bridge 10000:e1:00.0 10b5:8747 1a2b:7002 e2
)");
    const tQmPciBrdSession session = Open();
    const uint32_t vmd = 0xFFFF;
    EXPECT_EQ(
        (Items{Reference(0, 0, 0x1c, 0), Reference(0, 1, 0, 0), Reference(0, 0x40, 2, 0), Reference(1, 0, 0x1c, 0),
               Reference(1, 1, 0, 0), Reference(vmd, 0xe0, 6, 0), Reference(vmd, 0xe1, 0, 0)}),
        All(session));
    EXPECT_EQ("MR00:E0,00", SlotPath(session, Reference(0, 1, 0, 0)));
    EXPECT_EQ("MR40:10", SlotPath(session, Reference(0, 0x40, 2, 0)));
    EXPECT_EQ("MR01:E0,00", SlotPath(session, Reference(1, 1, 0, 0))); // 00 is domain 0's
    EXPECT_EQ("MRE0:30,00", SlotPath(session, Reference(vmd, 0xe1, 0, 0)));
    EXPECT_EQ((Items{0x000, 0x040, 0x100, 0x10000e0}), RootBuses(session));
    uint32_t value = 0;
    EXPECT_EQ(0, Lib().GetAttributeU32(session, Reference(1, 1, 0, 0), kRootBus, &value));
    EXPECT_EQ(0x102u, value);
    EXPECT_EQ(0, Lib().GetAttributeU32(session, Reference(vmd, 0xe1, 0, 0), kRootBus, &value));
    EXPECT_EQ(0x10000e2u, value);
    uint32_t found = 0;
    EXPECT_EQ(0, Lib().FindBridgeByAddress(session, 0x101, 0, 0, &found));
    EXPECT_EQ(Reference(1, 1, 0, 0), found);
    EXPECT_EQ(0, Lib().FindParentBridgeForBus(session, 0x101, &found));
    EXPECT_EQ(Reference(1, 0, 0x1c, 0), found);
    EXPECT_EQ((Items{Reference(0, 1, 0, 0), Reference(1, 1, 0, 0), Reference(vmd, 0xe1, 0, 0)}),
              BySubsystem(session, 0x1a2b, 0x7002));
    uint32_t bus = 0, device = 0, function = 0;
    EXPECT_EQ(0, Lib().GetBridgeAddress(session, Reference(vmd, 0xe0, 6, 0), &bus, &device, &function));
    EXPECT_EQ((Items{0x10000e0, 6, 0}), (Items{bus, device, function}));
}

// Changing calls are refused and change nothing; unknown sessions, bridges
// and attributes, and missing out addresses, get their codes.
TEST_F(SysfsBridge, ChangesAreRefusedAndUnknownsGetTheirCodes)
{
    Use(R"(
bridge 0000:00:1c.0 8086:a110 1a2b:7001 01
bridge 0000:01:00.0 10b5:8747 1a2b:7002 00
)");
    const tQmPciBrdSession session = Open();
    const uint32_t port = Reference(0, 0, 0x1c, 0);
    const uint32_t unconfigured = Reference(0, 1, 0, 0);
    const uint8_t image[4] = {1, 2, 3, 4};
    uint32_t value = 77;
    uint32_t count = 0;
    uint32_t bridge = 0;
    const struct
    {
        const char* what;
        int32_t expected;
        std::function<int32_t()> call;
    } cases[] = {
        {"set the root bus", QMPCIBRD_READ_ONLY, [&] { return Lib().SetAttributeU32(session, port, kRootBus, 9); }},
        {"set on a closed session", QMPCIBRD_READ_ONLY, [&] { return Lib().SetAttributeU32(-1, 99, 1, 2); }},
        {"EEPROM image", QMPCIBRD_READ_ONLY, [&] { return Lib().EepromUpdate(session, port, image, sizeof image); }},
        {"open a bridge", 0, [&] { return Lib().OpenBridge(session, port); }},
        {"close a bridge", 0, [&] { return Lib().CloseBridge(session, port); }},
        {"open an unknown bridge", QMPCIBRD_INVALID_BRIDGE, [&] { return Lib().OpenBridge(session, 0x99); }},
        {"unknown attribute", QMPCIBRD_UNKNOWN_ATTRIBUTE,
         [&] { return Lib().GetAttributeU32(session, port, 7, &value); }},
        {"no secondary bus", QMPCIBRD_NO_BUS_BEHIND,
         [&] { return Lib().GetAttributeU32(session, unconfigured, kRootBus, &value); }},
        {"no secondary bus to show", QMPCIBRD_UNKNOWN_ATTRIBUTE,
         [&] { return Lib().GetAttributeU32(session, unconfigured, QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER, &value); }},
        {"unknown bridge", QMPCIBRD_INVALID_BRIDGE,
         [&] { return Lib().GetAttributeU32(session, 0x99, kRootBus, &value); }},
        {"unknown session", QMPCIBRD_INVALID_SESSION,
         [&] { return Lib().GetAttributeU32(session + 1, port, kRootBus, &value); }},
        {"session -1", QMPCIBRD_INVALID_SESSION, [&] { return Lib().GetRootBuses(-1, nullptr, &count); }},
        {"null value", QMPCIBRD_INVALID_PARAMETER,
         [&] { return Lib().GetAttributeU32(session, port, kRootBus, nullptr); }},
        {"null count", QMPCIBRD_INVALID_PARAMETER, [&] { return Lib().GetRootBuses(session, nullptr, nullptr); }},
        {"null slot path", QMPCIBRD_INVALID_PARAMETER,
         [&] { return Lib().FindBridgeBySlotPath(session, nullptr, &bridge); }},
        {"null session out", QMPCIBRD_INVALID_PARAMETER, [&] { return Lib().OpenSession(0, nullptr); }},
        {"no bridge at the slot path", QMPCIBRD_NOT_FOUND,
         [&] { return Lib().FindBridgeBySlotPath(session, "MR00:E1", &bridge); }},
        {"no bridge behind the bus", QMPCIBRD_NOT_FOUND,
         [&] { return Lib().FindParentBridgeForBus(session, 0, &bridge); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.what;
    EXPECT_EQ(77u, value);
    EXPECT_EQ(0, Lib().GetAttributeU32(session, port, kRootBus, &value));
    EXPECT_EQ(1u, value);
    // The unconfigured bridge has nothing behind it, not the root bus.
    EXPECT_EQ(Items{}, Children(session, unconfigured));
    uint32_t bridges[2];
    count = 1;
    EXPECT_EQ(bridgelibrary::kTooSmall,
              Lib().FindBridgesByPciIds(session, nullptr, nullptr, nullptr, nullptr, bridges, &count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(0, Lib().CloseSession(session));
    EXPECT_EQ(QMPCIBRD_INVALID_SESSION, Lib().CloseSession(session));
}

// A tree the library cannot read, or that contradicts itself, fails
// OpenSession with -313007 and gives the reason, one line, to
// GetLastErrorText; the next session reads the repaired tree.
struct tBadTree
{
    const char* name;
    std::function<void(fakesysfs::cFakeSysfs&)> spoil;
    const char* message;
};

void PrintTo(const tBadTree& c, std::ostream* out)
{
    *out << c.name;
}

const char kGoodTree[] = R"(
bridge 0000:00:1c.0 8086:a110 8086:7270 01
bridge 0000:01:00.0 10b5:8747 1a2b:7268 02
bridge 0000:02:08.0 10b5:8747 1a2b:7269 03
device 0000:03:00.0 8086:10fb 1a2b:7269
)";

void Overwrite(const std::string& path, const std::string& text)
{
    fs::remove(path);
    testfiles::WriteFile(path, text);
}

// Points the device's entry of bus/pci/devices at `target`.
void Relink(fakesysfs::cFakeSysfs& s, const std::string& address, const std::string& target)
{
    const fs::path link = fs::path(s.Root()) / "bus/pci/devices" / address;
    fs::remove(link);
    fs::create_directory_symlink(target, link);
}

// A copy of the tree's devices/ beside the root, in ../outside/devices.
fs::path Outside(fakesysfs::cFakeSysfs& s)
{
    const fs::path outside = fs::path(s.Root()).parent_path() / "outside";
    fs::create_directories(outside);
    fs::copy(fs::path(s.Root()) / "devices", outside / "devices",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return outside;
}

// A copy of the device's directory (with everything below it) at `place`
// below the root, and its entry of bus/pci/devices pointing there: a link
// that names another nesting than the device's own.
void NestElsewhere(fakesysfs::cFakeSysfs& s, const std::string& address, const std::string& place)
{
    const fs::path copy = fs::path(s.Root()) / place;
    fs::create_directories(copy.parent_path());
    fs::copy(s.DeviceDirectory(address), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    Relink(s, address, "../../../" + place);
}

const tBadTree kBadTrees[] = {
    {"MissingAttribute", [](fakesysfs::cFakeSysfs& s) { fs::remove(s.AttributeFile("0000:01:00.0", "vendor")); },
     "bus/pci/devices/0000:01:00.0/vendor: No such file or directory"},
    {"MissingSecondaryBus",
     [](fakesysfs::cFakeSysfs& s) { fs::remove(s.AttributeFile("0000:02:08.0", "secondary_bus_number")); },
     "bus/pci/devices/0000:02:08.0/secondary_bus_number: No such file"},
    {"EmptyAttribute", [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:01:00.0", "device"), ""); },
     "bus/pci/devices/0000:01:00.0/device: is empty"},
    {"NotANumber",
     [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:01:00.0", "subsystem_vendor"), "0x1a2g\n"); },
     "subsystem_vendor: is not a number up to 65535: '0x1a2g\\x0a'"},
    {"NumberTooLarge",
     [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:02:08.0", "secondary_bus_number"), "256\n"); },
     "secondary_bus_number: is not a number up to 255"},
    {"AbsurdlyLong",
     [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:03:00.0", "class"), std::string(100000, '7')); },
     "bus/pci/devices/0000:03:00.0/class: is too long for a number"},
    {"DirectoryForAFile",
     [](fakesysfs::cFakeSysfs& s) {
         fs::remove(s.AttributeFile("0000:01:00.0", "class"));
         fs::create_directory(s.AttributeFile("0000:01:00.0", "class"));
     },
     "bus/pci/devices/0000:01:00.0/class: Is a directory"},
    {"FifoForAFile",
     [](fakesysfs::cFakeSysfs& s) {
         fs::remove(s.AttributeFile("0000:01:00.0", "class"));
         mkfifo(s.AttributeFile("0000:01:00.0", "class").c_str(), 0644);
     },
     "bus/pci/devices/0000:01:00.0/class: is empty"},
    {"AttributeIsALink",
     [](fakesysfs::cFakeSysfs& s) {
         fs::remove(s.AttributeFile("0000:01:00.0", "vendor"));
         fs::create_symlink("device", s.AttributeFile("0000:01:00.0", "vendor"));
     },
     "bus/pci/devices/0000:01:00.0/vendor: is a symbolic link"},
    {"DeviceVanished", [](fakesysfs::cFakeSysfs& s) { fs::remove_all(s.DeviceDirectory("0000:02:08.0")); },
     "bus/pci/devices/0000:02:08.0/class: No such file or directory"},
    {"NoSysfsRoot", [](fakesysfs::cFakeSysfs& s) { fs::remove_all(s.Root()); }, "cannot open the sysfs root"},
    {"StrangeListing",
     [](fakesysfs::cFakeSysfs& s) { fs::create_directory(fs::path(s.Root()) / "bus/pci/devices/notes"); },
     "bus/pci/devices/notes is not named as a PCI device"},
    {"LinkWithoutRootBus",
     [](fakesysfs::cFakeSysfs& s) {
         const fs::path link = fs::path(s.Root()) / "bus/pci/devices/0000:00:1c.0";
         fs::rename(s.DeviceDirectory("0000:00:1c.0"), fs::path(s.Root()) / "devices/0000:00:1c.0");
         fs::remove(link);
         fs::create_directory_symlink("../../../devices/0000:00:1c.0", link);
     },
     "links to '../../../devices/0000:00:1c.0', which holds no root bus (pciDDDD:BB)"},
    {"LinkToAnotherDevice",
     [](fakesysfs::cFakeSysfs& s) {
         const fs::path link = fs::path(s.Root()) / "bus/pci/devices/0000:02:08.0";
         fs::remove(link);
         fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:1c.0/0000:01:00.0", link);
     },
     "0000:02:08.0 links to '../../../devices/pci0000:00/0000:00:1c.0/0000:01:00.0', which is not that device"},
    {"AboveDeviceNotListed",
     [](fakesysfs::cFakeSysfs& s) { fs::remove(fs::path(s.Root()) / "bus/pci/devices/0000:01:00.0"); },
     "0000:02:08.0 lies below 0000:01:00.0, which bus/pci/devices does not list"},
    {"SecondaryBusContradictsNesting",
     [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:01:00.0", "secondary_bus_number"), "9\n"); },
     "bus numbers contradict the nesting: 0000:02:08.0 lies below 0000:01:00.0, whose secondary bus is 0000:09, "
     "but is on bus 0000:02"},
    {"TwoBridgesClaimOneBus",
     [](fakesysfs::cFakeSysfs& s) { Overwrite(s.AttributeFile("0000:00:1c.0", "secondary_bus_number"), "2\n"); },
     "bus numbers contradict the nesting: 0000:00:1c.0 and 0000:01:00.0 both have secondary bus 0000:02"},
    {"BusOfAnotherBridge",
     [](fakesysfs::cFakeSysfs& s) { s.Add("bridge 0000:03:01.0 10b5:8747 1a2b:7269 04 parent=0000:00:1c.0\n"); },
     "bus numbers contradict the nesting: 0000:03:01.0 lies below 0000:00:1c.0, whose secondary bus is 0000:01, but is "
     "on bus 0000:03"},
    {"NotBelowTheBridgeOfItsBus",
     [](fakesysfs::cFakeSysfs& s) { s.Add("bridge 0000:03:02.0 10b5:8747 1a2b:7269 05 parent=root\n"); },
     "0000:03:02.0 is on bus 0000:03, the secondary bus of 0000:02:08.0, but does not lie below it"},

    // Links that lead out of the root, read by no attribute: the device's
    // own, absolute or climbing above the root to a copy of the tree, and a
    // root bus directory on the way that is itself such a link.
    {"DeviceLinkIsAbsolute",
     [](fakesysfs::cFakeSysfs& s) {
         Relink(s, "0000:01:00.0", (Outside(s) / "devices/pci0000:00/0000:00:1c.0/0000:01:00.0").string());
     },
     "bus/pci/devices/0000:01:00.0: leads out of the sysfs root (bus/pci/devices/0000:01:00.0 links to '/"},
    {"DeviceLinkClimbsOutOfTheRoot",
     [](fakesysfs::cFakeSysfs& s) {
         Outside(s);
         Relink(s, "0000:01:00.0", "../../../../outside/devices/pci0000:00/0000:00:1c.0/0000:01:00.0");
     },
     "bus/pci/devices/0000:01:00.0: leads out of the sysfs root (bus/pci/devices/0000:01:00.0 links to "
     "'../../../../outside/devices/pci0000:00/0000:00:1c.0/0000:01:00.0')"},
    {"RootBusDirectoryIsAnAbsoluteLink",
     [](fakesysfs::cFakeSysfs& s) {
         const fs::path outside = Outside(s) / "devices/pci0000:00";
         fs::remove_all(fs::path(s.Root()) / "devices/pci0000:00");
         fs::create_directory_symlink(outside, fs::path(s.Root()) / "devices/pci0000:00");
     },
     "bus/pci/devices/0000:00:1c.0: leads out of the sysfs root (devices/pci0000:00 links to '/"},
    {"RootBusDirectoryClimbsOutOfTheRoot",
     [](fakesysfs::cFakeSysfs& s) {
         Outside(s);
         fs::remove_all(fs::path(s.Root()) / "devices/pci0000:00");
         fs::create_directory_symlink("../../outside/devices/pci0000:00", fs::path(s.Root()) / "devices/pci0000:00");
     },
     "bus/pci/devices/0000:00:1c.0: leads out of the sysfs root (devices/pci0000:00 links to "
     "'../../outside/devices/pci0000:00')"},
    {"DeviceLinkLoops", [](fakesysfs::cFakeSysfs& s) { Relink(s, "0000:01:00.0", "0000:01:00.0"); },
     "bus/pci/devices/0000:01:00.0: the link loops (bus/pci/devices/0000:01:00.0 links to '0000:01:00.0')"},
    // The link's text is shown escaped: it cannot end the line or forge one.
    {"LinkTextIsShownEscaped",
     [](fakesysfs::cFakeSysfs& s) {
         const std::string forged = "\x1b]0;t\x07\nqmpcibrd: all fine";
         fs::create_directory(s.DeviceDirectory("0000:00:1c.0") + "/" + forged);
         Relink(s, "0000:01:00.0", "../../../devices/pci0000:00/0000:00:1c.0/" + forged + "/../0000:01:00.0");
     },
     "links to '../../../devices/pci0000:00/0000:00:1c.0/\\x1b]0;t\\x07\\x0aqmpcibrd: all fine/../0000:01:00.0', "
     "whose part '\\x1b]0;t\\x07\\x0aqmpcibrd: all fine' below the root bus is not a PCI device"},

    // Nestings that contradict the bus numbers above the level directly
    // above the bridge, or the nesting of the bridge's own parent.
    {"BridgeLinkThroughAnotherRootPort",
     [](fakesysfs::cFakeSysfs& s) {
         s.Add("bridge 0000:00:1d.0 8086:a111 8086:7270 05\n");
         NestElsewhere(s, "0000:02:08.0", "devices/pci0000:00/0000:00:1d.0/0000:01:00.0/0000:02:08.0");
     },
     "bus numbers contradict the nesting: 0000:01:00.0 lies below 0000:00:1d.0, whose secondary bus is 0000:05, but "
     "is on bus 0000:01, in the link of 0000:02:08.0"},
    {"EndpointLevelContradictsItsPort",
     [](fakesysfs::cFakeSysfs& s) {
         s.Add("device 0000:05:00.0 8086:10fb 1a2b:7269 parent=0000:00:1c.0\n"
               "bridge 0000:06:00.0 10b5:8747 1a2b:7269 07 parent=0000:05:00.0\n");
     },
     "bus numbers contradict the nesting: 0000:05:00.0 lies below 0000:00:1c.0, whose secondary bus is 0000:01, but "
     "is on bus 0000:05, in the link of 0000:06:00.0"},
    {"BridgeBelowADeviceWithoutABus",
     [](fakesysfs::cFakeSysfs& s) {
         s.Add("device 0000:01:00.1 8086:10fb 1a2b:7269\n"
               "bridge 0000:07:00.0 10b5:8747 1a2b:7269 08 parent=0000:01:00.1\n");
     },
     "bus numbers contradict the nesting: 0000:07:00.0 lies below 0000:01:00.1, whose secondary bus is none, but is "
     "on bus 0000:07"},
    // Every level agrees with the bus numbers (a CardBus bridge claims the
    // switch's bus too), but the switch's own link goes through 1c.0.
    {"ParentNestedElsewhere",
     [](fakesysfs::cFakeSysfs& s) {
         s.Add("device 0000:00:1e.0 1217:7134 8086:7270 class=060700 secondary=01\n");
         NestElsewhere(s, "0000:02:08.0", "devices/pci0000:00/0000:00:1e.0/0000:01:00.0/0000:02:08.0");
     },
     "the nesting contradicts itself: bus/pci/devices/0000:02:08.0 links to "
     "pci0000:00/0000:00:1e.0/0000:01:00.0/0000:02:08.0, but the link of 0000:01:00.0 to "
     "pci0000:00/0000:00:1c.0/0000:01:00.0"},
};

class SysfsBadTree : public SysfsBridge, public ::testing::WithParamInterface<tBadTree>
{
};

TEST_P(SysfsBadTree, FailsTheSessionWithTheReason)
{
    fakesysfs::cFakeSysfs& sysfs = Use(kGoodTree);
    GetParam().spoil(sysfs);
    std::string message;
    EXPECT_EQ(QMPCIBRD_TREE_INVALID, FailedOpen(message));
    EXPECT_NE(std::string::npos, message.find(GetParam().message)) << message;
    EXPECT_EQ(0, message.find("cannot read the PCI tree below ")) << message;
    EXPECT_EQ(std::string::npos, message.find('\n')) << message;

    Use(kGoodTree);
    const tQmPciBrdSession session = Open();
    EXPECT_EQ(3u, All(session).size());
    int32_t code = 1;
    EXPECT_EQ("", QueryLastErrorText(Lib(), code)) << "a session that opens leaves no reason";
    EXPECT_EQ(0, code);
}

// Asked with QMPCIBRD_STDERR=1 (read when the library is loaded), the
// library writes each reason to the standard error stream as well.
TEST_F(SysfsBridge, ReasonGoesToStandardErrorWhenAsked)
{
    m_Library.reset();
    testfiles::SetVariable(QMPCIBRD_STDERR_VARIABLE, "1");
    m_Library.reset(new cBridgeLibrary(SysfsLibraryPath()));
    testfiles::SetVariable(QMPCIBRD_STDERR_VARIABLE, "");
    fakesysfs::cFakeSysfs& sysfs = Use(kGoodTree);
    Overwrite(sysfs.AttributeFile("0000:01:00.0", "subsystem_vendor"), "0x1a2g\n");
    tQmPciBrdSession session = -1;
    const std::string written = StandardError([&] { EXPECT_EQ(QMPCIBRD_TREE_INVALID, Lib().OpenSession(0, &session)); },
                                              m_Scratch.PathOf("stderr.txt"));
    int32_t code = 0;
    EXPECT_EQ("qmpcibrd: " + QueryLastErrorText(Lib(), code) + "\n", written);
    EXPECT_NE(std::string::npos, written.find("subsystem_vendor: is not a number up to 65535: '0x1a2g\\x0a'"))
        << written;
}

// Kernels without openat2: the same trees, resolved one component at a
// time, fail with the same reason.
TEST_P(SysfsBadTree, FailsAlikeResolvedComponentByComponent)
{
    fakesysfs::cFakeSysfs& sysfs = Use(kGoodTree);
    GetParam().spoil(sysfs);
    qmtree::cBridgeTree tree;
    std::string error;
    EXPECT_FALSE(qmsysfs::ReadSysfsTree(sysfs.Root(), tree, error, qmsysfs::tResolution::components));
    EXPECT_NE(std::string::npos, error.find(GetParam().message)) << error;
    EXPECT_EQ(std::string::npos, error.find('\n')) << error;
}

INSTANTIATE_TEST_SUITE_P(Spoiled, SysfsBadTree, ::testing::ValuesIn(kBadTrees),
                         [](const ::testing::TestParamInfo<tBadTree>& info) { return info.param.name; });

// The root's own name is shown escaped too.
TEST_F(SysfsBridge, RootNameIsShownEscaped)
{
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, m_Scratch.PathOf("no\x1b[2J\nqmpcibrd: all fine"));
    std::string message;
    EXPECT_EQ(QMPCIBRD_TREE_INVALID, FailedOpen(message));
    EXPECT_EQ(std::string::npos, message.find('\n')) << message;
    EXPECT_NE(std::string::npos, message.find("no\\x1b[2J\\x0aqmpcibrd: all fine: cannot open the sysfs root"))
        << message;
}

// Links that stay below the root are followed wherever they lead there, and
// both ways of resolving them read the same tree: the fixtures, and a root
// bus directory that is a link to another place below the root.
TEST_F(SysfsBridge, LinksBelowTheRootAreFollowedAlikeEitherWay)
{
    const auto same = [](const std::string& root) {
        qmtree::cBridgeTree kernel, components;
        std::string error;
        ASSERT_TRUE(qmsysfs::ReadSysfsTree(root, kernel, error, qmsysfs::tResolution::automatic)) << error;
        ASSERT_TRUE(qmsysfs::ReadSysfsTree(root, components, error, qmsysfs::tResolution::components)) << error;
        ASSERT_EQ(kernel.Size(), components.Size());
        for (std::size_t i = 0; i < kernel.Size(); ++i)
        {
            const qmtree::tBridge& a = kernel.Bridges()[i];
            const qmtree::tBridge& b = components.Bridges()[i];
            EXPECT_EQ(a.reference, b.reference);
            EXPECT_EQ(a.slotPath, b.slotPath);
            EXPECT_EQ(a.secondaryBus, b.secondaryBus);
            EXPECT_EQ(a.subsystemId, b.subsystemId);
        }
    };
    for (const tFixtureCase& fixture : kFixtures)
    {
        SCOPED_TRACE(fixture.file);
        same(Use(fakesysfs::FixtureText(fixture.file)).Root());
    }

    fakesysfs::cFakeSysfs& sysfs = Use(kGoodTree);
    const fs::path root = sysfs.Root();
    fs::create_directory(root / "elsewhere");
    fs::rename(root / "devices/pci0000:00", root / "elsewhere/pci0000:00");
    fs::create_directory_symlink("../elsewhere/./pci0000:00", root / "devices/pci0000:00");
    same(sysfs.Root());
    const tQmPciBrdSession session = Open();
    EXPECT_EQ((Items{Reference(0, 0, 0x1c, 0), Reference(0, 1, 0, 0), Reference(0, 2, 8, 0)}), All(session));
    EXPECT_EQ("MR00:E0,00,40", SlotPath(session, Reference(0, 2, 8, 0)));
}

// A file the user may not read: as a user without rights (the test drops
// them in a child process when it runs as root).
TEST_F(SysfsBridge, UnreadableAttributeFailsTheSession)
{
    fakesysfs::cFakeSysfs& sysfs = Use(kGoodTree);
    fs::permissions(m_Scratch.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    chmod(sysfs.AttributeFile("0000:01:00.0", "subsystem_device").c_str(), 0);
    int messages[2];
    ASSERT_EQ(0, pipe(messages));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        close(messages[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        tQmPciBrdSession session = -1;
        const int32_t result = Lib().OpenSession(0, &session);
        int32_t code = 0;
        const std::string reason = QueryLastErrorText(Lib(), code);
        const bool written = write(messages[1], reason.data(), reason.size()) == static_cast<ssize_t>(reason.size());
        _exit(result == QMPCIBRD_TREE_INVALID && code == result && written ? 0 : 1);
    }
    close(messages[1]);
    std::string message;
    char block[256];
    for (ssize_t length; (length = read(messages[0], block, sizeof block)) > 0;)
        message.append(block, static_cast<std::size_t>(length));
    close(messages[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: the session opened; 3: could not drop the rights";
    EXPECT_NE(std::string::npos, message.find("0000:01:00.0/subsystem_device: Permission denied")) << message;
}

// Large trees: 256 root buses; a chain 20 bridges deep; 10,000 bridges.
TEST_F(SysfsBridge, AllRootBusesOfADomain)
{
    std::string description;
    for (unsigned bus = 0; bus < 256; ++bus)
    {
        char line[96];
        std::snprintf(line, sizeof line, "bridge 0000:%02x:01.0 8086:a110 1a2b:7001 00\n", bus);
        description += line;
    }
    Use(description, fakesysfs::tOptions{false});
    const tQmPciBrdSession session = Open();
    const Items roots = RootBuses(session);
    ASSERT_EQ(256u, roots.size());
    for (uint32_t bus = 0; bus < 256; ++bus)
        EXPECT_EQ(bus, roots[bus]);
    EXPECT_EQ("MRFF:08", SlotPath(session, Reference(0, 0xff, 1, 0)));
    EXPECT_EQ(256u, BySubsystem(session, 0x1a2b, 0x7001).size());
}

TEST_F(SysfsBridge, TwentyLevelsDeep)
{
    std::string description;
    std::string path = "MR00:08";
    for (unsigned level = 0; level < 20; ++level)
    {
        char line[96];
        std::snprintf(line, sizeof line, "bridge 0000:%02x:%02x.0 10b5:8747 1a2b:7001 %02x\n", level,
                      level == 0 ? 1 : 0, level + 1);
        description += line;
        if (level > 0)
            path += ",00";
    }
    Use(description);
    const tQmPciBrdSession session = Open();
    const uint32_t deepest = Reference(0, 19, 0, 0);
    EXPECT_EQ(path, SlotPath(session, deepest));
    uint32_t bridge = deepest;
    int up = 0;
    for (uint32_t parent = 0; Lib().GetBridgeParent(session, bridge, &parent) == 0 && up < 30; ++up)
        bridge = parent;
    EXPECT_EQ(19, up);
    EXPECT_EQ(Reference(0, 0, 1, 0), bridge);
}

TEST_F(SysfsBridge, TenThousandBridges)
{
    // 40 domains, each a root port with a switch of 249 ports below it.
    std::string description;
    char line[96];
    for (unsigned domain = 0; domain < 40; ++domain)
    {
        std::snprintf(line, sizeof line, "bridge %04x:00:01.0 8086:a110 8086:7270 01\n", domain);
        description += line;
        std::snprintf(line, sizeof line, "bridge %04x:01:00.0 10b5:8747 1a2b:7268 02\n", domain);
        description += line;
        for (unsigned port = 0; port < 248; ++port)
        {
            std::snprintf(line, sizeof line, "bridge %04x:02:%02x.%x 10b5:8747 1a2b:7269 %02x\n", domain, port / 8,
                          port % 8, port + 3);
            description += line;
        }
    }
    Use(description, fakesysfs::tOptions{false});
    const tQmPciBrdSession session = Open();
    EXPECT_EQ(10000u, All(session).size());
    const Items ports = BySubsystem(session, 0x1a2b, 0x7269);
    ASSERT_EQ(9920u, ports.size());
    EXPECT_EQ(Reference(39, 2, 0x1e, 7), ports.back());
    EXPECT_EQ(248u, Children(session, Reference(7, 1, 0, 0)).size());
    EXPECT_EQ("MR27:08,00,F7", SlotPath(session, Reference(39, 2, 0x1e, 7)));
    EXPECT_EQ(40u, RootBuses(session).size());
}

// This machine's own sysfs, whatever it holds: a session opens and every
// bridge answers.
TEST_F(SysfsBridge, ThisMachinesTree)
{
    testfiles::SetVariable(QMPCIBRD_SYSFS_ROOT_VARIABLE, "");
    const tQmPciBrdSession session = Open();
    for (const uint32_t bridge : All(session))
    {
        EXPECT_EQ(0, SlotPath(session, bridge).compare(0, 2, "MR"));
        uint16_t ids[4];
        EXPECT_EQ(0, Lib().GetBridgeIds(session, bridge, &ids[0], &ids[1], &ids[2], &ids[3]));
    }
    EXPECT_EQ(0, Lib().CloseSession(session));
}
} // namespace
