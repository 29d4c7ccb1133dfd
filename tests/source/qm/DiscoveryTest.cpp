// Discovery over a fake of its queries alone: the report of a description
// (what each entry found, every candidate's place and distance, what each
// anchor took and what was left over); and the steps behind it: which bridge each anchor takes, what later anchors can
// still take, which calls are made in which order, and where a failed read
// stops.
//
// Cases that need the whole road through the exports live elsewhere: entry
// texts and their scan, the low 16 bits in the search, the same identifier
// twice, a failed root bus read of the last bridge and a warning of the
// library in tests/endtoend/EndToEndTest.cpp; a reference the library
// repeats in one answer, or gives for two identifiers, in
// tests/robustness/HostileBridgeTest.cpp; the scan rule itself in
// tests/hardware_database/DescriptionTest.cpp; what the chassis manager
// stores of a discovery in ChassisCacheTest.cpp.
#include "source/qm/ChassisDiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "tests/support/FakeDiscoverySession.h"
#include "tests/support/FreshStatus.h"

namespace
{
using tGroups = std::vector<discovery::tBridgeGroup>;
using tEntries = std::vector<discovery::tEntryGroup>;
using tChosen = std::vector<std::pair<size_t, uint32_t>>;
using tReport = discovery::tDiscoveryReport;

constexpr int32_t kFault = cFakeDiscoverySession::kFault;
using tFakeSession = cFakeDiscoverySession;

// (candidate group, bridge) of each choice that took one.
tChosen Chosen(const std::vector<discovery::tChoice>& choices)
{
    tChosen pairs;
    for (size_t group = 0; group < choices.size(); ++group)
        if (choices[group].chosen != discovery::tChoice::kNone)
            pairs.emplace_back(group, choices[group].candidates[choices[group].chosen].bridge);
    return pairs;
}

// Entry groups numbered from 1, with no identifiers (no search is made).
tEntries Entries(const tGroups& groups)
{
    tEntries entries;
    for (const discovery::tBridgeGroup& group : groups)
        entries.push_back({static_cast<uint32_t>(entries.size() + 1), {0, 0}, group});
    return entries;
}

std::string HexText(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

std::string BridgeList(const discovery::tBridgeGroup& bridges)
{
    std::string text;
    for (const uint32_t bridge : bridges)
        text += " " + HexText(bridge);
    return text;
}

// The report as lines of text (references and buses in hexadecimal), so a
// case reads like what a person would be shown.
std::string Render(const tReport& report)
{
    std::string text;
    for (const discovery::tEntryGroup& entry : report.entries)
    {
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "%04x:%04x", static_cast<unsigned>(entry.identifier.first),
                      static_cast<unsigned>(entry.identifier.second));
        text += "entry " + std::to_string(entry.entry) + " (" + identifier + "):" + BridgeList(entry.bridges) + "\n";
    }
    text += "anchors: entry " + std::to_string(report.anchorEntry) + "\n";
    for (const discovery::tReportedChassis& chassis : report.chassis)
    {
        text += "chassis " + HexText(chassis.anchor) + "\n";
        for (const discovery::tChoice& choice : chassis.choices)
        {
            text += "  entry " + std::to_string(choice.entry) + ":";
            for (size_t i = 0; i < choice.candidates.size(); ++i)
            {
                const discovery::tCandidate& candidate = choice.candidates[i];
                text += std::string(i ? ", " : " ") + HexText(candidate.bridge);
                if (candidate.place == discovery::tPlace::above)
                    text += " above";
                else if (candidate.place == discovery::tPlace::below)
                    text += " below";
                else
                    text += " at " + std::to_string(candidate.distance);
                if (i == choice.chosen)
                    text += " chosen";
            }
            text += "\n";
        }
        text += "  bridges" + BridgeList(chassis.bridges) + ", root buses" + BridgeList(chassis.rootBuses) + "\n";
    }
    for (const discovery::tEntryGroup& left : report.leftOver)
        text += "left over: entry " + std::to_string(left.entry) + ":" + BridgeList(left.bridges) + "\n";
    for (const discovery::tEntryGroup& absent : report.notConfigured)
        text += "not configured: entry " + std::to_string(absent.entry) + ":" + BridgeList(absent.bridges) + "\n";
    return text;
}

// A path of `length` elements all equal to `element`.
std::string Repeated(const char* element, size_t length)
{
    std::string path = "MR00:";
    for (size_t i = 0; i < length; ++i)
        path += std::string(i ? "," : "") + element;
    return path;
}

// ---- FindNearestBridges -------------------------------------------------

constexpr uint32_t kAnchor = 0xA0;
constexpr char kAnchorPath[] = "MR00:1C,00,01";

struct tNearestCase
{
    const char* name;
    std::string anchorPath;
    // Each candidate group, its bridges as (reference, slot path).
    std::vector<std::vector<std::pair<uint32_t, std::string>>> groups;
    tChosen chosen;
};

void PrintTo(const tNearestCase& c, std::ostream* out)
{
    *out << c.name;
}

class NearestBridge : public ::testing::TestWithParam<tNearestCase>
{
};

TEST_P(NearestBridge, IsChosenFromEachGroup)
{
    const tNearestCase& c = GetParam();
    tFakeSession session;
    session.Add(kAnchor, c.anchorPath);
    tGroups groups;
    for (const auto& group : c.groups)
    {
        groups.emplace_back();
        for (const auto& bridge : group)
        {
            session.Add(bridge.first, bridge.second);
            groups.back().push_back(bridge.first);
        }
    }
    std::vector<discovery::tChoice> choices;
    tStatus status = FreshStatus();
    discovery::FindNearestBridges(session, kAnchor, Entries(groups), choices, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ(c.groups.size(), choices.size()) << "one choice per group, also where none is taken";
    EXPECT_EQ(c.chosen, Chosen(choices));
}

INSTANTIATE_TEST_SUITE_P(
    Discovery, NearestBridge,
    ::testing::Values(
        // Both at distance 2.
        tNearestCase{"TieGoesToTheBridgeListedFirst",
                     kAnchorPath,
                     {{{0x13, "MR00:1C,00,03"}, {0x12, "MR00:1C,00,02"}}},
                     {{0, 0x13}}},
        tNearestCase{"StrictlyNearerLaterBridgeWins",
                     kAnchorPath,
                     {{{0x21, "MR00:03,00"}, {0x12, "MR00:1C,00,02"}}},
                     {{0, 0x12}}},
        // The bridge above would be nearest (distance 1).
        tNearestCase{
            "BridgeAboveTheAnchorIsSkipped", kAnchorPath, {{{0x10, "MR00:1C,00"}, {0x21, "MR00:03,00"}}}, {{0, 0x21}}},
        tNearestCase{"BridgeBelowTheAnchorIsSkipped",
                     kAnchorPath,
                     {{{0x15, "MR00:1C,00,01,05"}, {0x21, "MR00:03,00"}}},
                     {{0, 0x21}}},
        // Equal paths lie neither above nor below each other: distance 0.
        tNearestCase{"BridgeAtTheAnchorsPlaceIsNearest",
                     kAnchorPath,
                     {{{0x21, "MR00:03,00"}, {0xA1, kAnchorPath}}},
                     {{0, 0xA1}}},
        // Same elements of another kind: 3 + 3 + 1, farther than 3 + 3 = 6.
        tNearestCase{"OtherKindCountsEveryElementOfBothAndOneMore",
                     kAnchorPath,
                     {{{0x30, "MR01:1C,00,01"}, {0x31, "MR00:02,00,00"}}},
                     {{0, 0x31}}},
        // 128 + 128 levels apart: the distance is cut to 255, which is none.
        tNearestCase{"BridgeAt255OrFartherIsNeverChosen", Repeated("01", 128), {{{0x40, Repeated("02", 128)}}}, {}},
        tNearestCase{"GroupWithoutAnAcceptableBridgeAddsNothingAndTheNextStillChooses",
                     kAnchorPath,
                     {{{0x10, "MR00:1C,00"}, {0x15, "MR00:1C,00,01,05"}}, {}, {{0x12, "MR00:1C,00,02"}}},
                     {{2, 0x12}}}),
    [](const ::testing::TestParamInfo<tNearestCase>& info) { return std::string(info.param.name); });

TEST(Discovery, NearestBridgesReadTheAnchorOnceThenEveryCandidateInOrder)
{
    tFakeSession session;
    session.Add(kAnchor, kAnchorPath);
    session.Add(0x12, "MR00:1C,00,02");
    session.Add(0x13, "MR00:1C,00,03");
    session.Add(0x22, "MR00:03,00,02");
    std::vector<discovery::tChoice> choices;
    tStatus status = FreshStatus();
    discovery::FindNearestBridges(session, kAnchor, Entries({{0x13, 0x12}, {0x22}}), choices, status);
    EXPECT_EQ((std::vector<std::string>{"slot 0xa0", "slot 0x13", "slot 0x12", "slot 0x22"}), session.Log());
    EXPECT_EQ((tChosen{{0, 0x13}, {1, 0x22}}), Chosen(choices));
}

TEST(Discovery, FailedSlotPathReadStopsTheChoice)
{
    struct tCase
    {
        const char* failing;
        std::vector<std::string> log;
        tChosen chosen;
    };
    // A failed anchor read reads nothing more; a failed candidate read ends
    // the choice there, keeping what earlier groups gave (its caller stores
    // nothing after an error).
    for (const tCase& c : {tCase{"slot 0xa0", {"slot 0xa0"}, {}},
                           tCase{"slot 0x22", {"slot 0xa0", "slot 0x12", "slot 0x22"}, {{0, 0x12}}}})
    {
        SCOPED_TRACE(c.failing);
        tFakeSession session;
        session.Add(kAnchor, kAnchorPath);
        session.Add(0x12, "MR00:1C,00,02");
        session.Add(0x22, "MR00:03,00,02");
        session.Add(0x23, "MR00:03,00,03");
        session.FailOn(c.failing);
        std::vector<discovery::tChoice> choices;
        tStatus status = FreshStatus();
        discovery::FindNearestBridges(session, kAnchor, Entries({{0x12}, {0x22, 0x23}}), choices, status);
        EXPECT_EQ(kFault, status.code);
        EXPECT_EQ(c.log, session.Log());
        EXPECT_EQ(c.chosen, Chosen(choices));
    }
}

// ---- FindBridgeGroups ---------------------------------------------------

// The bridges of each entry, the entry numbers left out.
tGroups Bridges(const tEntries& entries)
{
    tGroups bridges;
    for (const discovery::tEntryGroup& entry : entries)
        bridges.push_back(entry.bridges);
    return bridges;
}

TEST(Discovery, GroupsFollowTheIdentifiersAndKeepEmptyAnswers)
{
    tFakeSession session;
    session.Add(0x21, "MR00:03,00", 0, 0x1a2b, 0x0a02);
    session.Add(0x11, "MR00:1C,00", 0, 0x1a2b, 0x0a01);
    session.Add(0x12, "MR00:1D,00", 0, 0x1a2b, 0x0a02);
    tEntries entries;
    tStatus status = FreshStatus();
    discovery::FindBridgeGroups(session, {{0x1a2b, 0x0a02}, {0x1a2b, 0x0aff}, {0x1a2b, 0x0a01}}, entries, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0a02", "find 1a2b:0aff", "find 1a2b:0a01"}), session.Log());
    EXPECT_EQ((tGroups{{0x21, 0x12}, {}, {0x11}}), Bridges(entries)) << "the library's order within a group";
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(3u, entries[2].entry);
    EXPECT_EQ((discovery::tSubsystemId{0x1a2b, 0x0a01}), entries[2].identifier);
}

TEST(Discovery, FailedSearchAddsNoFurtherGroup)
{
    tFakeSession session;
    session.Add(0x11, "MR00:1C,00", 0, 0x1a2b, 0x0a01);
    session.Add(0x12, "MR00:1D,00", 0, 0x1a2b, 0x0a02);
    session.FailOn("find 1a2b:0a02");
    tEntries entries;
    tStatus status = FreshStatus();
    discovery::FindBridgeGroups(session, {{0x1a2b, 0x0a01}, {0x1a2b, 0x0a02}, {0x1a2b, 0x0a01}}, entries, status);
    EXPECT_EQ(kFault, status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0a01", "find 1a2b:0a02"}), session.Log());
    EXPECT_EQ((tGroups{{0x11}}), Bridges(entries));
}

// ---- GroupChassis ---------------------------------------------------------

// Two chassis side by side: anchors 0x11 and 0x21 in branches 1C and 03.
class Grouping : public ::testing::Test
{
protected:
    Grouping()
    {
        m_Session.Add(0x11, "MR00:1C,00,01", 0x10);
        m_Session.Add(0x12, "MR00:1C,00,02", 0x12);
        m_Session.Add(0x21, "MR00:03,00,01", 0x20);
        m_Session.Add(0x22, "MR00:03,00,02", 0x22);
    }

    tReport Group(const tGroups& groups)
    {
        tReport report;
        report.entries = Entries(groups);
        discovery::GroupChassis(m_Session, report, m_Status);
        return report;
    }

    static tGroups Bridges(const tReport& report)
    {
        tGroups bridges;
        for (const auto& one : report.chassis)
            bridges.push_back(one.bridges);
        return bridges;
    }

    tFakeSession m_Session;
    tStatus m_Status = FreshStatus();
};

TEST_F(Grouping, GroupEmptiedByEarlierAnchorsAddsNothing)
{
    // The only bridge of the second group is nearer to the second anchor,
    // but the first anchor, which chooses first, takes it.
    const tReport report = Group({{0x11, 0x21}, {0x22}});
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ((tGroups{{0x11, 0x22}, {0x21}}), Bridges(report));
    ASSERT_EQ(2u, report.chassis.size());
    EXPECT_EQ((discovery::tRootBusList{0x10, 0x22}), report.chassis[0].rootBuses);
    EXPECT_EQ((discovery::tRootBusList{0x20}), report.chassis[1].rootBuses);
    ASSERT_EQ(1u, report.chassis[1].choices.size());
    EXPECT_TRUE(report.chassis[1].choices[0].candidates.empty()) << "nothing was left to choose from";
    EXPECT_EQ(discovery::tChoice::kNone, report.chassis[1].choices[0].chosen);
    EXPECT_TRUE(report.leftOver.empty());
}

TEST_F(Grouping, ChosenBridgeLeavesOnlyTheGroupItWasChosenFrom)
{
    // 0x12 lies between the anchors 0x11 and 0x13 and is in both later
    // groups; 0x14 sits at the first anchor's place. The first anchor takes
    // 0x12 from the first group and 0x14 from the second: the second anchor
    // can still take 0x12 from the second group, never from the first.
    m_Session.Add(0x13, "MR00:1C,00,03", 0x13);
    m_Session.Add(0x14, "MR00:1C,00,01", 0x14);
    const tReport report = Group({{0x11, 0x13}, {0x12, 0x21}, {0x14, 0x12}});
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ((tGroups{{0x11, 0x12, 0x14}, {0x13, 0x21, 0x12}}), Bridges(report));
}

TEST_F(Grouping, EveryAnchorReadsItsSlotPathsAnewThenItsRootBuses)
{
    Group({{0x11, 0x21}, {0x12, 0x22}});
    EXPECT_EQ((std::vector<std::string>{"slot 0x11", "slot 0x12", "slot 0x22", "root 0x11", "root 0x12", "slot 0x21",
                                        "slot 0x22", "root 0x21", "root 0x22"}),
              m_Session.Log());
}

// ---- ReportDiscovery --------------------------------------------------------

// Descriptions written to a scratch directory, each with its bridge entries.
class Report : public ::testing::Test
{
protected:
    cPxieChassisDriverDescIni& Describe(const std::vector<std::string>& entries)
    {
        return m_Descriptions.Describe(entries);
    }
    static void TwoChassis(tFakeSession& session) { AddTwoChassis(session); }
    const std::vector<std::string>& m_TwoChassisEntries = kTwoChassisEntries;

    cTestDescriptions m_Descriptions{"discovery"};
};

TEST_F(Report, ShowsEveryEntryEveryCandidatesPlaceWhatEachAnchorTookAndWhatIsLeftOver)
{
    tFakeSession session;
    TwoChassis(session);
    tReport report;
    tStatus status = FreshStatus();
    discovery::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
    EXPECT_EQ(0, status.code);
    // 0x13 and 0x12 tie for the first anchor: the first listed is taken.
    // 0x10 lies above it and 0x15 below, at any distance never taken. The
    // second anchor chooses among what the first left.
    EXPECT_EQ("entry 1 (1a2b:0aff):\n"
              "entry 2 (1a2b:0a02): 11 21\n"
              "entry 3 (1a2b:0a03): 10 13 12 22 15\n"
              "entry 4 (1a2b:0a04): 14 24 34\n"
              "anchors: entry 2\n"
              "chassis 11\n"
              "  entry 3: 10 above, 13 at 2 chosen, 12 at 2, 22 at 6, 15 below\n"
              "  entry 4: 14 at 2 chosen, 24 at 6, 34 at 5\n"
              "  bridges 11 13 14, root buses 51 53 54\n"
              "chassis 21\n"
              "  entry 3: 10 at 5, 12 at 6, 22 at 2 chosen, 15 at 7\n"
              "  entry 4: 24 at 2 chosen, 34 at 5\n"
              "  bridges 21 22 24, root buses 61 62 64\n"
              "left over: entry 3: 10 12 15\n"
              "left over: entry 4: 34\n",
              Render(report));
}

TEST_F(Report, UpstreamPortListedFirstTakesTheNeighboursPortsAndShowsThemBelow)
{
    // Two identical switches; the description lists the upstream port (0a01)
    // before the two downstream ports. Each anchor's own ports lie below it,
    // so it takes the other switch's: the count is right, the grouping not.
    tFakeSession session;
    session.Add(0x10, "MR00:1C,00", 0x10, 0x1a2b, 0x0a01);
    session.Add(0x11, "MR00:1C,00,01", 0x11, 0x1a2b, 0x0a02);
    session.Add(0x12, "MR00:1C,00,02", 0x12, 0x1a2b, 0x0a03);
    session.Add(0x20, "MR00:03,00", 0x20, 0x1a2b, 0x0a01);
    session.Add(0x21, "MR00:03,00,01", 0x21, 0x1a2b, 0x0a02);
    session.Add(0x22, "MR00:03,00,02", 0x22, 0x1a2b, 0x0a03);
    tReport report;
    tStatus status = FreshStatus();
    discovery::ReportDiscovery(session, Describe({"1a2b:0a01", "1a2b:0a02", "1a2b:0a03"}), report, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ("entry 1 (1a2b:0a01): 10 20\n"
              "entry 2 (1a2b:0a02): 11 21\n"
              "entry 3 (1a2b:0a03): 12 22\n"
              "anchors: entry 1\n"
              "chassis 10\n"
              "  entry 2: 11 below, 21 at 5 chosen\n"
              "  entry 3: 12 below, 22 at 5 chosen\n"
              "  bridges 10 21 22, root buses 10 21 22\n"
              "chassis 20\n"
              "  entry 2: 11 at 5 chosen\n"
              "  entry 3: 12 at 5 chosen\n"
              "  bridges 20 11 12, root buses 20 11 12\n",
              Render(report));
}

TEST_F(Report, FailureEndsTheReportWhereItHappened)
{
    struct tCase
    {
        const char* name;
        std::vector<std::string> entries;
        const char* failing;
        int32_t code;
        // The report's entries, chassis anchors and left-over entries.
        tGroups bridges;
        discovery::tBridgeGroup anchors;
        size_t leftOver;
    };
    const std::vector<std::string>& good = m_TwoChassisEntries;
    const tCase cases[] = {
        // Entries are all read before any search.
        {"an entry that is no identifier", {"1a2b:0a02", "zz"}, "", qmapalerr_unavailable, {}, {}, 0},
        {"a failed search", good, "find 1a2b:0a03", kFault, {{}, {0x11, 0x21}}, {}, 0},
        {"a failed slot path read of the second anchor",
         good,
         "slot 0x21",
         kFault,
         {{}, {0x11, 0x21}, {0x10, 0x13, 0x12, 0x22, 0x15}, {0x14, 0x24, 0x34}},
         {0x11},
         0},
        {"a failed root bus read of the second chassis",
         good,
         "root 0x22",
         kFault,
         {{}, {0x11, 0x21}, {0x10, 0x13, 0x12, 0x22, 0x15}, {0x14, 0x24, 0x34}},
         {0x11},
         0},
    };
    for (const tCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        tFakeSession session;
        TwoChassis(session);
        session.FailOn(c.failing);
        tReport report;
        tStatus status = FreshStatus();
        discovery::ReportDiscovery(session, Describe(c.entries), report, status);
        EXPECT_EQ(c.code, status.code);
        tGroups bridges;
        for (const discovery::tEntryGroup& entry : report.entries)
            bridges.push_back(entry.bridges);
        EXPECT_EQ(c.bridges, bridges);
        discovery::tBridgeGroup anchors;
        for (const discovery::tReportedChassis& chassis : report.chassis)
            anchors.push_back(chassis.anchor);
        EXPECT_EQ(c.anchors, anchors);
        EXPECT_EQ(c.leftOver, report.leftOver.size());
        if (*c.failing)
            EXPECT_EQ(c.failing, session.Log().back()) << "nothing is read after the failure";
        else
            EXPECT_TRUE(session.Log().empty());
    }
}

// A chassis bridge whose root bus read answers that no bus lies behind it
// (its secondary bus is not configured) is absent for discovery: it leaves
// the groups and they are grouped again, so the report and the cache are
// those of the tree without it, and the report names it.
TEST_F(Report, BridgeWithoutABusBehindItIsAbsentAndTheRestIsGroupedAgain)
{
    const struct
    {
        const char* name;
        std::vector<uint32_t> unconfigured;
        const char* named;
    } cases[] = {
        // 0x13 is the first chassis' choice of entry 3, tied with 0x12.
        {"a bridge the first anchor chose", {0x13}, "not configured: entry 3: 13\n"},
        {"an anchor", {0x11}, "not configured: entry 2: 11\n"},
        // Found one after the other, each by a grouping of its own.
        {"both chosen bridges of the second chassis",
         {0x22, 0x24},
         "not configured: entry 3: 22\nnot configured: entry 4: 24\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        tFakeSession absent;
        TwoChassis(absent);
        for (const uint32_t bridge : c.unconfigured)
            absent.Remove(bridge);
        tReport expected;
        tStatus status = FreshStatus();
        discovery::ReportDiscovery(absent, Describe(m_TwoChassisEntries), expected, status);
        ASSERT_EQ(0, status.code);

        tFakeSession session;
        TwoChassis(session);
        for (const uint32_t bridge : c.unconfigured)
            session.NotConfigured(bridge);
        tReport report;
        discovery::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
        EXPECT_EQ(0, status.code);
        EXPECT_EQ(Render(expected) + c.named, Render(report));
    }
}

TEST_F(Report, ErrorBeforehandClearsTheReportAndCallsNothing)
{
    tFakeSession session;
    TwoChassis(session);
    tReport report;
    report.anchorEntry = 7;
    report.entries.push_back({1, {0, 0}, {0x11}});
    tStatus status = FreshStatus();
    QM_RECORD(status, kFault);
    discovery::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
    EXPECT_EQ(kFault, status.code);
    EXPECT_EQ("anchors: entry 0\n", Render(report));
    EXPECT_TRUE(session.Log().empty());
}

TEST_F(Report, DescriptionMatchingNothingHasNoChassis)
{
    tFakeSession session;
    TwoChassis(session);
    tReport report;
    tStatus status = FreshStatus();
    discovery::ReportDiscovery(session, Describe({"1a2b:0aff", "1a2b:0afe"}), report, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0aff", "find 1a2b:0afe"}), session.Log());
    EXPECT_EQ("entry 1 (1a2b:0aff):\nentry 2 (1a2b:0afe):\nanchors: entry 0\n", Render(report));
}
} // namespace
