// Discovery over a fake session: the report of a description (what each
// entry found, every candidate's place and distance, what each anchor took
// and what was left over) and that the driver caches exactly that; and the
// steps behind it: which bridge each anchor takes, what later anchors can
// still take, which calls are made in which order, and where a failed read
// stops.
//
// Cases that need the whole road through the exports live elsewhere: entry
// texts and their scan, the low 16 bits in the search, the same identifier
// twice, a failed root bus read of the last bridge and a warning of the
// library in tests/endtoend/EndToEndTest.cpp; a reference the library
// repeats in one answer, or gives for two identifiers, in
// tests/robustness/HostileBridgeTest.cpp; the scan rule itself in
// tests/hardware_database/DescriptionTest.cpp.
#include "source/qm/cPxieChassis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bridge_api/qmpcibrd_api.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "pci_bridge/iPciBrdWrapper_sc.h"
#include "platform/errorcodes.h"
#include "tests/support/ChassisTestSeam.h"
#include "tests/support/FreshStatus.h"
#include "tests/support/TestDirectory.h"

namespace
{
using tSeam = cPxieChassis::tTestSeam;
using tGroups = std::vector<cPxieChassis::tBridgeGroup>;
using tEntries = std::vector<cPxieChassis::tEntryGroup>;
using tChosen = std::vector<std::pair<size_t, uint32_t>>;
using tReport = cPxieChassis::tDiscoveryReport;

constexpr int32_t kFault = -313099;

// A PCI bridge library session of the test's making: bridges with a
// subsystem identifier, a slot path text and a root bus, every discovery call
// logged as "find vvvv:ssss", "slot 0x.." or "attr 0x..", and any one logged
// call made to fail with kFault.
class tFakeSession : public iPciBrdWrapper_sc
{
public:
    struct tBridge
    {
        uint16_t subsystemVendorId;
        uint16_t subsystemId;
        std::string slotPath;
        uint32_t rootBus;
    };

    // Bridges are listed by searches in the order they were added.
    void Add(uint32_t reference, const std::string& slotPath, uint32_t rootBus = 0, uint16_t subsystemVendorId = 0,
             uint16_t subsystemId = 0)
    {
        m_Order.push_back(reference);
        m_Bridges[reference] = tBridge{subsystemVendorId, subsystemId, slotPath, rootBus};
    }
    // Leaves the bridge out of every search.
    void Remove(uint32_t reference) { m_Order.erase(std::find(m_Order.begin(), m_Order.end(), reference)); }
    // The bridge has no bus behind it: its root bus read answers so.
    void NotConfigured(uint32_t reference) { m_NotConfigured.push_back(reference); }
    void FailOn(const std::string& call) { m_Failing = call; }
    const std::vector<std::string>& Log() const { return m_Log; }

    int32_t Open(uint32_t, tPayload&) override { return Unexpected("Open"); }
    int32_t Close() override { return Unexpected("Close"); }
    bool IsOpen() const override { return true; }

    void FindBridgesByPciIds(const uint16_t* vendorId, const uint16_t* deviceId, const uint16_t* subsystemVendorId,
                             const uint16_t* subsystemId, std::vector<uint32_t>& bridges, tPayload& payload) override
    {
        if (IsError(payload))
            return;
        EXPECT_EQ(nullptr, vendorId);
        EXPECT_EQ(nullptr, deviceId);
        char call[32];
        std::snprintf(call, sizeof call, "find %04x:%04x", *subsystemVendorId, *subsystemId);
        if (Logged(call, payload))
            return;
        std::vector<uint32_t> found;
        for (const uint32_t reference : m_Order)
        {
            const tBridge& bridge = m_Bridges[reference];
            if (bridge.subsystemVendorId == *subsystemVendorId && bridge.subsystemId == *subsystemId)
                found.push_back(reference);
        }
        if (!found.empty())
            bridges.swap(found);
    }
    void GetBridgeSlotPath(uint32_t reference, cSlotPath& slotPath, tPayload& payload) override
    {
        if (IsError(payload) || Logged("slot " + Hex(reference), payload))
            return;
        tStatus parsed;
        InitStatus(parsed);
        slotPath.Parse(m_Bridges.at(reference).slotPath.c_str(), parsed);
        EXPECT_EQ(0, parsed.code) << m_Bridges.at(reference).slotPath;
    }
    void GetAttributeU32(uint32_t reference, uint32_t attributeId, uint32_t& value, tPayload& payload) override
    {
        if (IsError(payload))
            return;
        EXPECT_EQ(QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, attributeId);
        if (Logged("attr " + Hex(reference), payload))
            return;
        if (std::find(m_NotConfigured.begin(), m_NotConfigured.end(), reference) != m_NotConfigured.end())
            QM_PAYLOAD_RECORD(payload, QMPCIBRD_NO_BUS_BEHIND, "no bus behind the bridge");
        else
            value = m_Bridges.at(reference).rootBus;
    }

    // Never called by discovery.
    void FindBridgeByAddress(uint32_t, uint32_t, uint32_t, uint32_t&, tPayload&) override { Unexpected("address"); }
    void FindBridgeBySlotPath(const cSlotPath&, uint32_t&, tPayload&) override { Unexpected("by slot path"); }
    void FindParentBridgeForBus(uint32_t, uint32_t&, tPayload&) override { Unexpected("parent for bus"); }
    void GetBridgeParent(uint32_t, uint32_t&, tPayload&) override { Unexpected("parent"); }
    void GetBridgeChildren(uint32_t, std::vector<uint32_t>&, tPayload&) override { Unexpected("children"); }
    void GetBusChildren(uint32_t, std::vector<uint32_t>&, tPayload&) override { Unexpected("bus children"); }
    void GetRootBuses(std::vector<uint32_t>&, tPayload&) override { Unexpected("root buses"); }
    void GetBridgeAddress(uint32_t, uint32_t&, uint32_t&, uint32_t&, tPayload&) override { Unexpected("address"); }
    void GetBridgeIds(uint32_t, uint16_t&, uint16_t&, uint16_t&, uint16_t&, tPayload&) override { Unexpected("ids"); }
    void SetAttributeU32(uint32_t, uint32_t, uint32_t, tPayload&) override { Unexpected("set attribute"); }
    void OpenBridge(uint32_t, tPayload&) override { Unexpected("open bridge"); }
    void CloseBridge(uint32_t, tPayload&) override { Unexpected("close bridge"); }
    void EepromUpdate(uint32_t, const uint8_t*, uint32_t, tPayload&) override { Unexpected("EEPROM"); }

private:
    static std::string Hex(uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
        return text;
    }
    // Logs the call; true when it is the one to fail, with kFault recorded.
    bool Logged(const std::string& call, tPayload& payload)
    {
        m_Log.push_back(call);
        if (call != m_Failing)
            return false;
        QM_PAYLOAD_RECORD(payload, kFault, "fake failure");
        return true;
    }
    static int32_t Unexpected(const char* what)
    {
        ADD_FAILURE() << "discovery called " << what;
        return 0;
    }

    std::vector<uint32_t> m_Order;
    std::vector<uint32_t> m_NotConfigured;
    std::map<uint32_t, tBridge> m_Bridges;
    std::vector<std::string> m_Log;
    std::string m_Failing;
};

// (candidate group, bridge) of each choice that took one.
tChosen Chosen(const std::vector<cPxieChassis::tChoice>& choices)
{
    tChosen pairs;
    for (size_t group = 0; group < choices.size(); ++group)
        if (choices[group].chosen != cPxieChassis::tChoice::kNone)
            pairs.emplace_back(group, choices[group].candidates[choices[group].chosen].bridge);
    return pairs;
}

// Entry groups numbered from 1, with no identifiers (no search is made).
tEntries Entries(const tGroups& groups)
{
    tEntries entries;
    for (const cPxieChassis::tBridgeGroup& group : groups)
        entries.push_back({static_cast<uint32_t>(entries.size() + 1), {0, 0}, group});
    return entries;
}

std::string HexText(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

std::string BridgeList(const cPxieChassis::tBridgeGroup& bridges)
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
    for (const cPxieChassis::tEntryGroup& entry : report.entries)
    {
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "%04x:%04x", static_cast<unsigned>(entry.identifier.first),
                      static_cast<unsigned>(entry.identifier.second));
        text += "entry " + std::to_string(entry.entry) + " (" + identifier + "):" + BridgeList(entry.bridges) + "\n";
    }
    text += "anchors: entry " + std::to_string(report.anchorEntry) + "\n";
    for (const cPxieChassis::tReportedChassis& chassis : report.chassis)
    {
        text += "chassis " + HexText(chassis.anchor) + "\n";
        for (const cPxieChassis::tChoice& choice : chassis.choices)
        {
            text += "  entry " + std::to_string(choice.entry) + ":";
            for (size_t i = 0; i < choice.candidates.size(); ++i)
            {
                const cPxieChassis::tCandidate& candidate = choice.candidates[i];
                text += std::string(i ? ", " : " ") + HexText(candidate.bridge);
                if (candidate.place == cPxieChassis::tPlace::above)
                    text += " above";
                else if (candidate.place == cPxieChassis::tPlace::below)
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
    for (const cPxieChassis::tEntryGroup& left : report.leftOver)
        text += "left over: entry " + std::to_string(left.entry) + ":" + BridgeList(left.bridges) + "\n";
    for (const cPxieChassis::tEntryGroup& absent : report.notConfigured)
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
    std::vector<cPxieChassis::tChoice> choices;
    tStatus status = FreshStatus();
    tSeam::FindNearestBridges(session, kAnchor, Entries(groups), choices, status);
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
    std::vector<cPxieChassis::tChoice> choices;
    tStatus status = FreshStatus();
    tSeam::FindNearestBridges(session, kAnchor, Entries({{0x13, 0x12}, {0x22}}), choices, status);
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
        std::vector<cPxieChassis::tChoice> choices;
        tStatus status = FreshStatus();
        tSeam::FindNearestBridges(session, kAnchor, Entries({{0x12}, {0x22, 0x23}}), choices, status);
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
    for (const cPxieChassis::tEntryGroup& entry : entries)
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
    tSeam::FindBridgeGroups(session, {{0x1a2b, 0x0a02}, {0x1a2b, 0x0aff}, {0x1a2b, 0x0a01}}, entries, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0a02", "find 1a2b:0aff", "find 1a2b:0a01"}), session.Log());
    EXPECT_EQ((tGroups{{0x21, 0x12}, {}, {0x11}}), Bridges(entries)) << "the library's order within a group";
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(3u, entries[2].entry);
    EXPECT_EQ((cPxieChassis::tSubsystemId{0x1a2b, 0x0a01}), entries[2].identifier);
}

TEST(Discovery, FailedSearchAddsNoFurtherGroup)
{
    tFakeSession session;
    session.Add(0x11, "MR00:1C,00", 0, 0x1a2b, 0x0a01);
    session.Add(0x12, "MR00:1D,00", 0, 0x1a2b, 0x0a02);
    session.FailOn("find 1a2b:0a02");
    tEntries entries;
    tStatus status = FreshStatus();
    tSeam::FindBridgeGroups(session, {{0x1a2b, 0x0a01}, {0x1a2b, 0x0a02}, {0x1a2b, 0x0a01}}, entries, status);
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
        tSeam::GroupChassis(m_Session, report, m_Status);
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
    EXPECT_EQ((cPxieChassis::tRootBusList{0x10, 0x22}), report.chassis[0].rootBuses);
    EXPECT_EQ((cPxieChassis::tRootBusList{0x20}), report.chassis[1].rootBuses);
    ASSERT_EQ(1u, report.chassis[1].choices.size());
    EXPECT_TRUE(report.chassis[1].choices[0].candidates.empty()) << "nothing was left to choose from";
    EXPECT_EQ(cPxieChassis::tChoice::kNone, report.chassis[1].choices[0].chosen);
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
    EXPECT_EQ((std::vector<std::string>{"slot 0x11", "slot 0x12", "slot 0x22", "attr 0x11", "attr 0x12", "slot 0x21",
                                        "slot 0x22", "attr 0x21", "attr 0x22"}),
              m_Session.Log());
}

// ---- ReportDiscovery and what the driver stores -----------------------------

// Descriptions written to a scratch directory, each with its bridge entries.
class Report : public ::testing::Test
{
protected:
    cPxieChassisDriverDescIni& Describe(const std::vector<std::string>& entries)
    {
        std::string text = "[Chassis]\nVendor=Acme\nModel=Z2\n[RootBusBridges]\n";
        for (size_t i = 0; i < entries.size(); ++i)
            text += "Bridge" + std::to_string(i + 1) + "SubsystemID=" + entries[i] + "\n";
        m_Descriptions.push_back(std::make_unique<cPxieChassisDriverDescIni>());
        tStatus status = FreshStatus();
        const std::string name = "d" + std::to_string(m_Descriptions.size()) + ".ini";
        m_Descriptions.back()->Open(m_Directory.Write(name, text).c_str(), 0, status);
        EXPECT_EQ(0, status.code);
        return *m_Descriptions.back();
    }

    // Two chassis in branches 1C and 03 of one root, anchored by entry 2;
    // entry 1 matches nothing. Each bridge's root bus is its reference plus
    // 0x40.
    static void TwoChassis(tFakeSession& session)
    {
        const auto add = [&](uint32_t reference, const char* path, uint16_t id) {
            session.Add(reference, path, reference + 0x40, 0x1a2b, id);
        };
        add(0x11, "MR00:1C,00,01", 0x0a02);
        add(0x21, "MR00:03,00,01", 0x0a02);
        add(0x10, "MR00:1C,00", 0x0a03);
        add(0x13, "MR00:1C,00,03", 0x0a03);
        add(0x12, "MR00:1C,00,02", 0x0a03);
        add(0x22, "MR00:03,00,02", 0x0a03);
        add(0x15, "MR00:1C,00,01,05", 0x0a03);
        add(0x14, "MR00:1C,00,04", 0x0a04);
        add(0x24, "MR00:03,00,04", 0x0a04);
        add(0x34, "MR00:04,00", 0x0a04);
    }
    const std::vector<std::string> m_TwoChassisEntries{"1a2b:0aff", "1a2b:0a02", "1a2b:0a03", "1a2b:0a04"};

    tTestDirectory m_Directory{"discovery"};
    std::vector<std::unique_ptr<cPxieChassisDriverDescIni>> m_Descriptions;
};

TEST_F(Report, ShowsEveryEntryEveryCandidatesPlaceWhatEachAnchorTookAndWhatIsLeftOver)
{
    tFakeSession session;
    TwoChassis(session);
    tReport report;
    tStatus status = FreshStatus();
    cPxieChassis::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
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
    cPxieChassis::ReportDiscovery(session, Describe({"1a2b:0a01", "1a2b:0a02", "1a2b:0a03"}), report, status);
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

TEST_F(Report, DriverCachesExactlyWhatTheReportComputesWithTheSameCalls)
{
    tFakeSession reported;
    TwoChassis(reported);
    tReport report;
    tStatus status = FreshStatus();
    cPxieChassis::ReportDiscovery(reported, Describe(m_TwoChassisEntries), report, status);
    ASSERT_EQ(0, status.code);

    tFakeSession discovered;
    TwoChassis(discovered);
    cPxieChassis manager(status);
    tSeam::StoreDiscovery(manager, discovered, Describe(m_TwoChassisEntries), "Acme", "Z2", status);
    ASSERT_EQ(0, status.code);
    EXPECT_EQ(reported.Log(), discovered.Log());
    ASSERT_EQ(static_cast<int32_t>(report.chassis.size()), manager.GetCountNoCache("Acme", "Z2", status));
    for (size_t chassis = 0; chassis < report.chassis.size(); ++chassis)
    {
        const cPxieChassis::tRootBusList& buses = report.chassis[chassis].rootBuses;
        cPxieChassis::tRootBusList cached;
        for (size_t bus = 0; bus < buses.size(); ++bus)
            cached.push_back(manager.GetPciRootBusNumber("Acme", "Z2", static_cast<uint32_t>(bus + 1),
                                                         static_cast<uint32_t>(chassis + 1), status));
        EXPECT_EQ(buses, cached) << "chassis " << chassis + 1;
    }
    EXPECT_EQ(0, status.code);
    EXPECT_EQ(0xFFFFFFFFu, manager.GetPciRootBusNumber("Acme", "Z2", 4, 1, status)) << "no fourth root bus";
}

TEST_F(Report, FailureEndsTheReportWhereItHappenedAndStoresNothing)
{
    struct tCase
    {
        const char* name;
        std::vector<std::string> entries;
        const char* failing;
        int32_t code;
        // The report's entries, chassis anchors and left-over entries.
        tGroups bridges;
        cPxieChassis::tBridgeGroup anchors;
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
         "attr 0x22",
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
        cPxieChassis::ReportDiscovery(session, Describe(c.entries), report, status);
        EXPECT_EQ(c.code, status.code);
        tGroups bridges;
        for (const cPxieChassis::tEntryGroup& entry : report.entries)
            bridges.push_back(entry.bridges);
        EXPECT_EQ(c.bridges, bridges);
        cPxieChassis::tBridgeGroup anchors;
        for (const cPxieChassis::tReportedChassis& chassis : report.chassis)
            anchors.push_back(chassis.anchor);
        EXPECT_EQ(c.anchors, anchors);
        EXPECT_EQ(c.leftOver, report.leftOver.size());
        if (*c.failing)
            EXPECT_EQ(c.failing, session.Log().back()) << "nothing is read after the failure";
        else
            EXPECT_TRUE(session.Log().empty());

        tFakeSession again;
        TwoChassis(again);
        again.FailOn(c.failing);
        tStatus stored = FreshStatus();
        cPxieChassis manager(stored);
        tSeam::StoreDiscovery(manager, again, Describe(c.entries), "Acme", "Z2", stored);
        EXPECT_EQ(c.code, stored.code);
        tStatus clean = FreshStatus();
        EXPECT_EQ(0, manager.GetCountNoCache("Acme", "Z2", clean));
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
        cPxieChassis::ReportDiscovery(absent, Describe(m_TwoChassisEntries), expected, status);
        ASSERT_EQ(0, status.code);

        tFakeSession session;
        TwoChassis(session);
        for (const uint32_t bridge : c.unconfigured)
            session.NotConfigured(bridge);
        tReport report;
        cPxieChassis::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
        EXPECT_EQ(0, status.code);
        EXPECT_EQ(Render(expected) + c.named, Render(report));

        tFakeSession stored;
        TwoChassis(stored);
        for (const uint32_t bridge : c.unconfigured)
            stored.NotConfigured(bridge);
        cPxieChassis manager(status);
        tSeam::StoreDiscovery(manager, stored, Describe(m_TwoChassisEntries), "Acme", "Z2", status);
        EXPECT_EQ(0, status.code);
        ASSERT_EQ(static_cast<int32_t>(expected.chassis.size()), manager.GetCountNoCache("Acme", "Z2", status));
        for (size_t chassis = 0; chassis < expected.chassis.size(); ++chassis)
        {
            const cPxieChassis::tRootBusList& buses = expected.chassis[chassis].rootBuses;
            for (size_t bus = 0; bus < buses.size(); ++bus)
                EXPECT_EQ(buses[bus], manager.GetPciRootBusNumber("Acme", "Z2", static_cast<uint32_t>(bus + 1),
                                                                  static_cast<uint32_t>(chassis + 1), status));
        }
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
    cPxieChassis::ReportDiscovery(session, Describe(m_TwoChassisEntries), report, status);
    EXPECT_EQ(kFault, status.code);
    EXPECT_EQ("anchors: entry 0\n", Render(report));
    EXPECT_TRUE(session.Log().empty());
}

TEST_F(Report, DescriptionMatchingNothingHasNoChassisAndStoresNothing)
{
    tFakeSession session;
    TwoChassis(session);
    tStatus status = FreshStatus();
    cPxieChassis manager(status);
    tSeam::StoreDiscovery(manager, session, Describe({"1a2b:0aff", "1a2b:0afe"}), "Acme", "Z2", status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ((std::vector<std::string>{"find 1a2b:0aff", "find 1a2b:0afe"}), session.Log());
    EXPECT_EQ(0, manager.GetCountNoCache("Acme", "Z2", status));

    tFakeSession reported;
    TwoChassis(reported);
    tReport report;
    cPxieChassis::ReportDiscovery(reported, Describe({"1a2b:0aff"}), report, status);
    EXPECT_EQ("entry 1 (1a2b:0aff):\nanchors: entry 0\n", Render(report));
}

// ---- DiscoverModel --------------------------------------------------------

TEST(Discovery, ModelWithoutDescriptionLosesItsEntry)
{
    tStatus status = FreshStatus();
    cPxieChassis manager(status);
    tSeam::InsertCacheEntry(manager, "Acme", "Z2", {{0x10}});
    tFakeSession session;
    tSeam::DiscoverModel(manager, session, nullptr, "Acme", "Z2", status);
    EXPECT_EQ(qmapalerr_wrongType, status.code);
    EXPECT_STREQ("source/qm/cPxieChassis.cpp", status.file);
    EXPECT_TRUE(session.Log().empty());
    tStatus clean = FreshStatus();
    EXPECT_EQ(0, manager.GetCountNoCache("Acme", "Z2", clean)) << "a failed discovery leaves the pair uncached";

    // With an error already in the status, discovery touches nothing.
    tSeam::InsertCacheEntry(manager, "Acme", "Z2", {{0x10}});
    tSeam::DiscoverModel(manager, session, nullptr, "Acme", "Z2", status);
    EXPECT_EQ(1, manager.GetCountNoCache("Acme", "Z2", clean));
}
} // namespace
