// Chassis discovery: the grouping rule that turns one chassis driver
// description and the bridges an open session finds into chassis, each with
// the root bus numbers behind its bridges. Every step takes the status
// record last, does nothing when it already holds an error, and makes each
// session query inside a payload scope. Nothing here is cached or locked:
// the chassis manager (cPxieChassis) stores what discovery found, and the
// host tool shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver_tools/slotpath/cSlotPath.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/status.h"
#include "source/qm/iDiscoverySession.h"

namespace discovery
{
// Root bus numbers of one chassis, in the order of its root-bus bridges.
using tRootBusList = std::vector<uint32_t>;
// (subsystem vendor identifier, subsystem identifier) of one bridge entry.
using tSubsystemId = cPxieChassisDriverDescIni::tSubsystemId;
// Bridge references, in the library's order.
using tBridgeGroup = std::vector<uint32_t>;

// What discovery makes of one description over one session (see
// ReportDiscovery). Bridge entries are numbered from 1, as in the file.
struct tEntryGroup
{
    uint32_t entry = 0;
    tSubsystemId identifier{};
    // The bridges the search for the identifier found, each once; empty
    // when the entry matches no bridge.
    tBridgeGroup bridges;
};
// Where a candidate lies, by slot path, as seen from an anchor.
enum class tPlace : uint8_t
{
    above, // on the anchor's path to the root: never chosen
    below, // in the anchor's subtree: never chosen
    apart, // neither: the distance decides
};
struct tCandidate
{
    uint32_t bridge = 0;
    tPlace place = tPlace::apart;
    // Tree levels to the anchor, when apart; cSlotPath::kNoDistance (255)
    // otherwise and for a bridge too far away to be chosen.
    uint8_t distance = cSlotPath::kNoDistance;
};
// One anchor's choice in one candidate group.
struct tChoice
{
    static constexpr size_t kNone = static_cast<size_t>(-1);
    uint32_t entry = 0;
    // The group's bridges that no earlier anchor took, in its order.
    std::vector<tCandidate> candidates;
    // The index in `candidates` of the bridge taken: the nearest one
    // apart, the first listed of equally near ones; kNone when no
    // candidate is apart at a distance below 255.
    size_t chosen = kNone;
};
// One chassis: its anchor, its choice in each candidate group (in entry
// order), its bridges (the anchor, then each chosen bridge) and the root
// bus number behind each of them.
struct tReportedChassis
{
    uint32_t anchor = 0;
    std::vector<tChoice> choices;
    tBridgeGroup bridges;
    tRootBusList rootBuses;
};
struct tDiscoveryReport
{
    // Every bridge entry of the description, in entry order.
    std::vector<tEntryGroup> entries;
    // The entry whose bridges anchor one chassis each: the first that
    // matches any bridge; 0 when none does. The later entries that match
    // any are the candidate groups.
    uint32_t anchorEntry = 0;
    // One per anchor, in the anchors' order.
    std::vector<tReportedChassis> chassis;
    // For each candidate group with bridges that no anchor took, those
    // bridges.
    std::vector<tEntryGroup> leftOver;
    // For each entry, in entry order, its bridges whose root bus read
    // answered that no bus lies behind them (not configured): absent for
    // discovery, they are in no group above. Only chassis bridges are
    // read, so a bridge no anchor took is never found so.
    std::vector<tEntryGroup> notConfigured;
};

// Discovery of one description over an open session, step by step: the
// search for each bridge entry; for each anchor, every candidate's place
// and distance and the one it takes, which no later anchor can take again,
// and the root bus number of each of its bridges; what no anchor took; and
// the bridges found not configured, which count as absent. The chassis
// manager caches exactly the root buses of this report, so a host tool that
// shows it shows the driver's own grouping. Replaces `report`. Codes: -52003
// for an entry that is missing or not "%x:%x", the bridge library's errors;
// the report is complete only when the status holds no error. May throw
// std::bad_alloc.
void ReportDiscovery(iDiscoverySession& session, cPxieChassisDriverDescIni& description, tDiscoveryReport& report,
                     tStatus& status);

// The steps of ReportDiscovery.

// The identifier of each bridge entry, in entry order; -52003 for one that
// is missing or unreadable.
void ReadBridgeEntries(cPxieChassisDriverDescIni& description, std::vector<tSubsystemId>& identifiers, tStatus& status);
// One group per identifier, numbered from 1, with the bridges its search
// found; a failed search ends the list before its entry.
void FindBridgeGroups(iDiscoverySession& session, const std::vector<tSubsystemId>& identifiers,
                      std::vector<tEntryGroup>& entries, tStatus& status);
// From `report.entries`: the anchors, each chassis with its choices and
// root buses, and what is left over. After an error the chassis that was
// being grouped is not added and nothing is left over. A chassis bridge
// without a bus behind it leaves the entries for `report.notConfigured` and
// the entries are grouped again, as if the library had not found it.
void GroupChassis(iDiscoverySession& session, tDiscoveryReport& report, tStatus& status);
// One choice per candidate group, in order: each bridge's place and
// distance by slot path and the nearest one apart.
void FindNearestBridges(iDiscoverySession& session, uint32_t anchor, const std::vector<tEntryGroup>& candidates,
                        std::vector<tChoice>& choices, tStatus& status);
} // namespace discovery
