// Chassis discovery through the four exports, with the built driver loaded
// like a host application loads it and the simulated PCI bridge library
// serving topologies written by the tests.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/endtoend/EndToEndFixture.h"

namespace endtoend
{
namespace
{
constexpr char kVendor[] = "Quellmark";
constexpr char kModel[] = "QX-9";
constexpr char kEntryA[] = "1a2b:0a01";
constexpr char kEntryB[] = "1a2b:0a02";
constexpr char kIdA[] = "1a2b:0a01";
constexpr char kIdB[] = "1a2b:0a02";

struct tScenario
{
    const char* name;
    std::vector<std::string> entries;
    std::string topology;
    tChassisList expected;
};

void PrintTo(const tScenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

std::string ScenarioName(const ::testing::TestParamInfo<tScenario>& info)
{
    return info.param.name;
}

class Discovery : public tEndToEnd, public ::testing::WithParamInterface<tScenario>
{
};

TEST_P(Discovery, FindsTheChassisAndTheirRootBuses)
{
    const tScenario& scenario = GetParam();
    Describe("qx9.ini", kVendor, kModel, scenario.entries);
    UseTopology(scenario.topology);

    int32_t count = 0;
    EXPECT_EQ(0, Count(kVendor, kModel, count));
    EXPECT_EQ(static_cast<int32_t>(scenario.expected.size()), count);
    ExpectCached(kVendor, kModel, scenario.expected);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, Discovery,
    ::testing::Values(
        tScenario{"OneEntryGivesOneChassisPerBridgeInLibraryOrder",
                  {kEntryA},
                  Bridge(0x30, kIdA, "MR00:1D,00", 7) + Bridge(0x10, kIdA, "MR00:1C,00", 3) +
                      Bridge(0x20, kIdA, "MR00:03,00", 5),
                  {{7}, {3}, {5}}},
        // The library lists the far bridge of entry 2 first; each anchor
        // still takes the one in its own branch.
        tScenario{"EachAnchorTakesItsNearestBridge",
                  {kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 0x22) +
                      Bridge(0x22, kIdB, "MR00:03,00,02", 0x28) + Bridge(0x12, kIdB, "MR00:1C,00,02", 8),
                  {{3, 8}, {0x22, 0x28}}},
        // Both bridges of entry 2 are at distance 2 from the first anchor:
        // the one listed first wins, and the second anchor gets the other.
        tScenario{"TieGoesToTheBridgeListedFirstAndAChosenBridgeIsTaken",
                  {kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 1) + Bridge(0x14, kIdA, "MR00:1C,00,04", 4) +
                      Bridge(0x13, kIdB, "MR00:1C,00,03", 0x33) + Bridge(0x12, kIdB, "MR00:1C,00,02", 0x32),
                  {{1, 0x33}, {4, 0x32}}},
        tScenario{"BridgeBelowTheAnchorIsNeverChosen",
                  {kEntryA, kEntryB},
                  Bridge(0x10, kIdA, "MR00:1C,00", 2) + Bridge(0x15, kIdB, "MR00:1C,00,05", 9) +
                      Bridge(0x20, kIdB, "MR00:03,00", 0x21),
                  {{2, 0x21}}},
        // Entry 2's only bridge lies above the anchor: the chassis is the
        // anchor alone.
        tScenario{"GroupWithoutAnAcceptableBridgeAddsNothing",
                  {kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x10, kIdB, "MR00:1C,00", 2),
                  {{3}}},
        // A bridge with no bus behind it (a line without secondary bus or
        // root bus) is absent: the first anchor, which would take it (tied,
        // listed first), takes the other, and the second chassis is short,
        // as without the line.
        tScenario{"BridgeWithoutABusBehindItIsAbsent",
                  {kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5) +
                      "bridge 0x13 id=10b5:8747 subsystem=1a2b:0a02 slot=MR00:1C,00,03 address=00:00.0\n" +
                      Bridge(0x12, kIdB, "MR00:1C,00,02", 8),
                  {{3, 8}, {5}}},
        tScenario{"SameWithThatBridgeGone",
                  {kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5) +
                      Bridge(0x12, kIdB, "MR00:1C,00,02", 8),
                  {{3, 8}, {5}}},
        tScenario{"EntryMatchingNoBridgeIsDropped",
                  {"1a2b:0aff", kEntryA, kEntryB},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x12, kIdB, "MR00:1C,00,02", 8),
                  {{3, 8}}},
        tScenario{"SameIdentifierTwiceGivesEachAnchorItself",
                  {kEntryA, kEntryA},
                  Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5),
                  {{3, 3}, {5, 5}}},
        tScenario{"NoRootBusBridgesIsNoChassis", {}, Bridge(0x11, kIdA, "MR00:1C,00,01", 3), {}},
        tScenario{"AbsentBridgesAreNoChassis", {kEntryA}, Bridge(0x12, kIdB, "MR00:1C,00,02", 8), {}},
        // Entry texts scan as "%x:%x" and search with the low 16 bits.
        tScenario{"EntryWithHexPrefixes", {"0x1a:0x2b"}, Bridge(0x40, "001a:002b", "MR00:1C", 6), {{6}}},
        tScenario{"EntryAbove16BitsIsCut", {"f001a:2b"}, Bridge(0x40, "001a:002b", "MR00:1C", 6), {{6}}},
        tScenario{"EntryWithTrailingText", {"1a:2b trailing"}, Bridge(0x40, "001a:002b", "MR00:1C", 6), {{6}}},
        tScenario{"EntryWithBlanksBeforeTheNumbers", {"  1a:  2b"}, Bridge(0x40, "001a:002b", "MR00:1C", 6), {{6}}}),
    ScenarioName);

// Also a number wider than 32 bits, which one C library would search as
// 0000:0001 and another as ffff:0001, in every build.
TEST_F(tEndToEnd, EntryThatDoesNotScanFailsAndCachesNothing)
{
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x40, "001a:002b", "MR00:1C", 6) +
                Bridge(0x41, "0000:0001", "MR00:1D", 7) + Bridge(0x42, "ffff:0001", "MR00:1E", 8));
    const std::string texts[] = {"1a 2b", "100000000:1"};
    // The first entry is good and matches; a partial list must not be kept.
    for (size_t i = 0; i < 2; ++i)
        Describe("qx9-" + std::to_string(i) + ".ini", kVendor, kModel + std::to_string(i), {kEntryA, texts[i]});
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(texts[i]);
        const std::string model = kModel + std::to_string(i);
        int32_t count = 0;
        EXPECT_EQ(-52003, Count(kVendor, model.c_str(), count));
        EXPECT_EQ(0, count);
        ExpectCached(kVendor, model.c_str(), {});
        EXPECT_EQ(std::string::npos, Log().find("subvendor=1a2b subsystem=0a01"))
            << "no bridge is searched before every entry scanned";
    }
}

TEST_F(tEndToEnd, FailedAttributeReadOnTheLastBridgeUncachesThePair)
{
    Describe("qx9.ini", kVendor, kModel, {kEntryA, kEntryB});
    const std::string topology = Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5) +
                                 Bridge(0x12, kIdB, "MR00:1C,00,02", 8) + Bridge(0x22, kIdB, "MR00:03,00,02", 9);
    UseTopology(topology);
    int32_t count = 0;
    ASSERT_EQ(0, Count(kVendor, kModel, count));
    ASSERT_EQ(2, count);

    // Two chassis of two bridges: the fourth read is the last one.
    UseTopology(topology + "fault GetAttributeU32 -313099 call=4\n");
    EXPECT_EQ(-313099, Count(kVendor, kModel, count));
    EXPECT_EQ(0, count);
    ExpectCached(kVendor, kModel, {});
}

TEST_F(tEndToEnd, WarningFromTheLibraryIsReturnedWithTheCount)
{
    Describe("qx9.ini", kVendor, kModel, {kEntryA});
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5) +
                "fault GetAttributeU32 313099 call=1\n");
    int32_t count = 0;
    EXPECT_EQ(313099, Count(kVendor, kModel, count));
    EXPECT_EQ(2, count);
    ExpectCached(kVendor, kModel, {{3}, {5}});
}

TEST_F(tEndToEnd, RootBusLookupRefusesEveryIndexOutOfRange)
{
    Describe("qx9.ini", kVendor, kModel, {kEntryA, kEntryB});
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x21, kIdA, "MR00:03,00,01", 5) +
                Bridge(0x12, kIdB, "MR00:1C,00,02", 8) + Bridge(0x22, kIdB, "MR00:03,00,02", 9));
    uint32_t bus = 0;
    EXPECT_EQ(kInvalidParameter, m_Driver.GetRootBusNumber(kVendor, kModel, 1, 1, &bus)) << "before discovery";
    EXPECT_EQ(kNoBus, bus);
    int32_t count = 0;
    ASSERT_EQ(0, Count(kVendor, kModel, count));

    const struct
    {
        uint32_t rootBus;
        uint32_t chassis;
        int32_t code;
        uint32_t bus;
    } cases[] = {
        {1, 1, 0, 3},
        {2, 1, 0, 8},
        {1, 2, 0, 5},
        {2, 2, 0, 9},
        {0, 1, kInvalidParameter, kNoBus},
        {1, 0, kInvalidParameter, kNoBus},
        {3, 1, kInvalidParameter, kNoBus},
        {1, 3, kInvalidParameter, kNoBus},
        {0xFFFFFFFFu, 1, kInvalidParameter, kNoBus},
        {1, 0xFFFFFFFFu, kInvalidParameter, kNoBus},
        {0x80000001u, 1, kInvalidParameter, kNoBus},
        {1, 0x80000001u, kInvalidParameter, kNoBus},
    };
    for (const auto& c : cases)
    {
        bus = 0;
        EXPECT_EQ(c.code, m_Driver.GetRootBusNumber(kVendor, kModel, c.rootBus, c.chassis, &bus))
            << "root bus " << c.rootBus << ", chassis " << c.chassis;
        EXPECT_EQ(c.bus, bus) << "root bus " << c.rootBus << ", chassis " << c.chassis;
    }
    EXPECT_EQ(kInvalidParameter, m_Driver.GetRootBusNumber("quellmark", kModel, 1, 1, &bus))
        << "pairs differing in case are different pairs";
}

TEST_F(tEndToEnd, UpdateCacheRefreshesEveryInstalledPair)
{
    Describe("a.ini", kVendor, "QX-A", {kEntryA});
    Describe("b.ini", kVendor, "QX-B", {kEntryB});
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3) + Bridge(0x12, kIdB, "MR00:1C,00,02", 8) +
                Bridge(0x22, kIdB, "MR00:03,00,02", 9));
    int32_t count = 0;
    ASSERT_EQ(0, Count(kVendor, "QX-A", count));
    EXPECT_EQ(0, CachedCount(kVendor, "QX-B")) << "GetCount discovers its own pair only";

    EXPECT_EQ(0, m_Driver.UpdateCache());
    ExpectCached(kVendor, "QX-A", {{3}});
    ExpectCached(kVendor, "QX-B", {{8}, {9}});

    // The tree changes: model A moves to another root bus, one B is gone.
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 0x13) + Bridge(0x22, kIdB, "MR00:03,00,02", 9));
    EXPECT_EQ(0, m_Driver.UpdateCache());
    ExpectCached(kVendor, "QX-A", {{0x13}});
    ExpectCached(kVendor, "QX-B", {{9}});

    // Nothing connected any more: both entries are gone.
    UseTopology("");
    EXPECT_EQ(0, m_Driver.UpdateCache());
    ExpectCached(kVendor, "QX-A", {});
    ExpectCached(kVendor, "QX-B", {});
}

TEST_F(tEndToEnd, PairWithoutDescriptionIsAnError)
{
    Describe("qx9.ini", kVendor, kModel, {kEntryA});
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3));
    int32_t count = 0;
    EXPECT_EQ(-313331, Count(kVendor, "QX-10", count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(-313331, Count("quellmark", kModel, count)) << "vendors compare byte for byte";
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, CachedCount(kVendor, "QX-10"));
}

TEST_F(tEndToEnd, LibraryLackingAnEntryPointFailsAndKeepsTheCache)
{
    Describe("qx9.ini", kVendor, kModel, {kEntryA});
    UseTopology(Bridge(0x11, kIdA, "MR00:1C,00,01", 3));
    int32_t count = 0;
    ASSERT_EQ(0, Count(kVendor, kModel, count));
    ASSERT_EQ(1, count);

#ifdef _WIN32
    // Loaded first by path, the incomplete build is the module the driver's
    // first load, by bare name from the safe directories, returns.
    const std::string incomplete = testfiles::ProgramDirectory() + "missing-entry\\" + testfiles::BridgeLibraryFile();
    HMODULE preloaded = LoadLibraryA(incomplete.c_str());
    ASSERT_NE(nullptr, preloaded) << incomplete;
    EXPECT_EQ(kInvalidParameter, Count(kVendor, kModel, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(kInvalidParameter, m_Driver.UpdateCache());
    FreeLibrary(preloaded);
    ExpectCached(kVendor, kModel, {{3}});
#else
    // The driver takes the library beside it by full path first, whatever
    // is loaded already: here a copy of the driver, with the complete build
    // beside it for the first call and the incomplete one afterwards.
    const tTestDirectory beside;
    const std::string program = testfiles::ProgramDirectory();
    const std::string library = beside.PathOf(testfiles::BridgeLibraryFile());
    std::filesystem::copy_file(program + VEDO_LIBRARY_FILE, beside.PathOf(VEDO_LIBRARY_FILE));
    std::filesystem::copy_file(program + testfiles::BridgeLibraryFile(), library);
    ASSERT_TRUE(m_Driver.Load(beside.Path()));
    ASSERT_EQ(0, Count(kVendor, kModel, count));
    ASSERT_EQ(1, count);
    // Each call loads the library afresh; a new file, not one rewritten in place.
    std::filesystem::remove(library);
    std::filesystem::copy_file(program + "missing-entry/" + testfiles::BridgeLibraryFile(), library);
    EXPECT_EQ(kInvalidParameter, Count(kVendor, kModel, count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(kInvalidParameter, m_Driver.UpdateCache());
    ExpectCached(kVendor, kModel, {{3}});
    EXPECT_TRUE(m_Driver.Unload()); // before its directory goes
#endif
}
} // namespace
} // namespace endtoend
