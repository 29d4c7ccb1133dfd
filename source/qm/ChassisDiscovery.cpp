#include "source/qm/ChassisDiscovery.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/errorcodes.h"
#include "platform/payload.h"

namespace discovery
{
namespace
{
// One grouping of `report.entries`; false when it stopped at a chassis
// bridge without a bus behind it, which is then `notConfigured`.
bool GroupOnce(iDiscoverySession& session, tDiscoveryReport& report, uint32_t& notConfigured, tStatus& status)
{
    report.anchorEntry = 0;
    report.chassis.clear();
    report.leftOver.clear();
    if (IsError(status))
        return true;
    const auto matches = [](const tEntryGroup& group) { return !group.bridges.empty(); };
    const auto anchors = std::find_if(report.entries.begin(), report.entries.end(), matches);
    if (anchors == report.entries.end())
        return true;
    report.anchorEntry = anchors->entry;
    // An entry that matches nothing is no candidate group.
    std::vector<tEntryGroup> candidates;
    std::copy_if(anchors + 1, report.entries.end(), std::back_inserter(candidates), matches);

    report.chassis.reserve(anchors->bridges.size());
    for (const uint32_t anchor : anchors->bridges)
    {
        tReportedChassis next;
        next.anchor = anchor;
        FindNearestBridges(session, anchor, candidates, next.choices, status);
        if (IsError(status))
            return true;

        // A chosen bridge is no longer available to later anchors. A group
        // without an acceptable bridge simply adds nothing to this chassis.
        next.bridges.reserve(1 + next.choices.size());
        next.bridges.push_back(anchor);
        for (size_t index = 0; index < next.choices.size(); ++index)
        {
            const tChoice& choice = next.choices[index];
            if (choice.chosen == tChoice::kNone)
                continue;
            const uint32_t chosen = choice.candidates[choice.chosen].bridge;
            tBridgeGroup& group = candidates[index].bridges;
            group.erase(std::remove(group.begin(), group.end(), chosen), group.end());
            next.bridges.push_back(chosen);
        }

        next.rootBuses.reserve(next.bridges.size());
        for (const uint32_t bridge : next.bridges)
        {
            // Read into a payload of its own, so that the answer "no bus
            // behind it" is never recorded; any other outcome is merged as
            // the read's own would be, its detail with it.
            uint32_t rootBus = 0;
            tPayloadOwner read;
            session.GetRootBusNumber(bridge, rootBus, read.Get());
            if (read.Get().code == qmpcibrderr_noBusBehind)
            {
                notConfigured = bridge;
                return false;
            }
            MergePayload(read.Get(), status);
            if (IsError(status))
                return true;
            next.rootBuses.push_back(rootBus);
        }
        report.chassis.push_back(std::move(next));
    }

    for (tEntryGroup& group : candidates)
        if (!group.bridges.empty())
            report.leftOver.push_back(std::move(group));
    return true;
}
} // namespace

void ReportDiscovery(iDiscoverySession& session, cPxieChassisDriverDescIni& description, tDiscoveryReport& report,
                     tStatus& status)
{
    report = tDiscoveryReport();
    if (IsError(status))
        return;
    std::vector<tSubsystemId> identifiers;
    ReadBridgeEntries(description, identifiers, status);
    FindBridgeGroups(session, identifiers, report.entries, status);
    GroupChassis(session, report, status);
}

void ReadBridgeEntries(cPxieChassisDriverDescIni& description, std::vector<tSubsystemId>& identifiers, tStatus& status)
{
    uint32_t count = 0;
    description.GetRootBusBridgeCount(count, status);
    if (IsError(status))
        return;
    identifiers.reserve(count);
    for (uint32_t entry = 1; entry <= count; ++entry)
    {
        std::string text;
        description.GetRootBusBridgeSubsystemId(entry, text, status);
        tSubsystemId identifier;
        if (IsError(status) || !cPxieChassisDriverDescIni::ParseSubsystemId(text.c_str(), identifier))
        {
            QM_RECORD(status, qmapalerr_unavailable);
            return;
        }
        identifiers.push_back(identifier);
    }
}

void FindBridgeGroups(iDiscoverySession& session, const std::vector<tSubsystemId>& identifiers,
                      std::vector<tEntryGroup>& entries, tStatus& status)
{
    for (size_t index = 0; index < identifiers.size(); ++index)
    {
        if (IsError(status))
            return;
        const tSubsystemId& identifier = identifiers[index];
        // The search uses the low 16 bits of each identifier.
        const uint16_t subsystemVendorId = static_cast<uint16_t>(identifier.first);
        const uint16_t subsystemId = static_cast<uint16_t>(identifier.second);
        tBridgeGroup found;
        CallWithPayload(status, [&](tPayload& payload) {
            session.FindBridgesBySubsystemIds(subsystemVendorId, subsystemId, found, payload);
        });
        if (IsError(status))
            return;
        // A reference the library repeats in one answer is one bridge; taken
        // twice it would anchor a second, phantom chassis.
        tEntryGroup group;
        group.entry = static_cast<uint32_t>(index + 1);
        group.identifier = identifier;
        for (const uint32_t bridge : found)
            if (std::find(group.bridges.begin(), group.bridges.end(), bridge) == group.bridges.end())
                group.bridges.push_back(bridge);
        entries.push_back(std::move(group));
    }
}

void GroupChassis(iDiscoverySession& session, tDiscoveryReport& report, tStatus& status)
{
    uint32_t bridge = 0;
    while (!IsError(status) && !GroupOnce(session, report, bridge, status))
    {
        // Absent for discovery: out of every group it was found in, named
        // for the report under each of those entries.
        for (tEntryGroup& group : report.entries)
        {
            const auto found = std::remove(group.bridges.begin(), group.bridges.end(), bridge);
            if (found == group.bridges.end())
                continue;
            group.bridges.erase(found, group.bridges.end());
            auto named = std::find_if(report.notConfigured.begin(), report.notConfigured.end(),
                                      [&](const tEntryGroup& other) { return other.entry >= group.entry; });
            if (named == report.notConfigured.end() || named->entry != group.entry)
                named = report.notConfigured.insert(named, tEntryGroup{group.entry, group.identifier, {}});
            named->bridges.push_back(bridge);
        }
    }
}

void FindNearestBridges(iDiscoverySession& session, uint32_t anchor, const std::vector<tEntryGroup>& candidates,
                        std::vector<tChoice>& choices, tStatus& status)
{
    if (IsError(status))
        return;
    // Reads a bridge's slot path, its failure into the status.
    const auto readPath = [&](uint32_t bridge, cSlotPath& path) {
        CallWithPayload(status, [&](tPayload& payload) { session.GetBridgeSlotPath(bridge, path, payload); });
    };
    cSlotPath anchorPath;
    readPath(anchor, anchorPath);

    choices.reserve(candidates.size());
    for (size_t index = 0; index < candidates.size() && !IsError(status); ++index)
    {
        tChoice choice;
        choice.entry = candidates[index].entry;
        choice.candidates.reserve(candidates[index].bridges.size());
        uint8_t bestDistance = cSlotPath::kNoDistance;
        for (const uint32_t bridge : candidates[index].bridges)
        {
            cSlotPath path;
            readPath(bridge, path);
            if (IsError(status))
                return;
            tCandidate candidate;
            candidate.bridge = bridge;
            // A bridge above or below the anchor belongs to another branch of
            // the same chassis, never to this anchor's set.
            if (path.IsProperLeadingPartOf(anchorPath))
                candidate.place = tPlace::above;
            else if (anchorPath.IsProperLeadingPartOf(path))
                candidate.place = tPlace::below;
            else
            {
                candidate.distance = anchorPath.Distance(path, status);
                if (IsError(status))
                    return;
                if (candidate.distance < bestDistance)
                {
                    choice.chosen = choice.candidates.size();
                    bestDistance = candidate.distance;
                }
            }
            choice.candidates.push_back(candidate);
        }
        choices.push_back(std::move(choice));
    }
}
} // namespace discovery
