#include "Live.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <tuple>
#include <utility>

#include "Diagnose.h"
#include "bridge_libraries/api/qmpcibrd_api.h"
#include "driver_tools/stringutil/stringutil.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/errorcodes.h"
#include "platform/payload.h"
#include "platform/win32.h"
#include "bridge_libraries/simulator/qmpcibrd_sim.h"
#include "source/qm/cPciBrdDiscoverySession.h"
#include "bridge_libraries/sysfs/qmpcibrd_sysfs.h"
#include "Record.h"
#include "Text.h"

namespace
{
using tReport = discovery::tDiscoveryReport;
using tChoice = discovery::tChoice;
using tPlace = discovery::tPlace;
using tPair = std::pair<uint16_t, uint16_t>;

std::string g_Recording;

// The pair an entry's search uses: the low 16 bits of each number.
tPair Searched(const discovery::tSubsystemId& identifier)
{
    return {static_cast<uint16_t>(identifier.first & 0xFFFF), static_cast<uint16_t>(identifier.second & 0xFFFF)};
}

std::string PairText(const tPair& pair)
{
    return Format("%04x:%04x", static_cast<unsigned>(pair.first), static_cast<unsigned>(pair.second));
}

std::string ModelName(const tLiveModel& model)
{
    return model.vendor + " " + model.model;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator = ", ")
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : separator) + part;
    return text;
}

std::string ChassisText(const std::vector<std::vector<uint32_t>>& chassis)
{
    if (chassis.empty())
        return "none";
    std::vector<std::string> parts;
    for (const std::vector<uint32_t>& buses : chassis)
    {
        std::vector<std::string> numbers;
        for (const uint32_t bus : buses)
            numbers.push_back(Format("0x%02X", static_cast<unsigned>(bus)));
        parts.push_back("[" + Joined(numbers, " ") + "]");
    }
    return Joined(parts, " ");
}

// Where (entry, bridge) stands among the model's chassis.
std::pair<size_t, size_t> PlaceOf(const tLiveModel& model, uint32_t entry, uint32_t bridge)
{
    const auto found = model.places.find({entry, bridge});
    return found == model.places.end() ? std::pair<size_t, size_t>{0, 0} : found->second;
}

class cWarningFinder
{
public:
    cWarningFinder(const tLiveTree& tree, tLiveModel& model) : m_Tree(tree), m_Model(model), m_Report(model.report) {}

    // `byIds`: the bridges of each vendor and device identifier pair, in
    // drawing order.
    void FindOwn(const std::map<tPair, std::vector<uint32_t>>& byIds)
    {
        DefaultPairs(byIds);
        NotConfigured();
        for (size_t chassis = 0; chassis < m_Report.chassis.size(); ++chassis)
            BelowAnchor(chassis);
        for (size_t chassis = 0; chassis < m_Report.chassis.size(); ++chassis)
            ShortChassis(chassis);
        LeftOver();
        for (size_t chassis = 0; chassis < m_Report.chassis.size(); ++chassis)
            Ties(chassis);
    }

    // Entries that match nothing while another entry matches; last, after
    // the bridges shared with other entries.
    void UnmatchedEntries()
    {
        std::vector<std::string> entries;
        std::vector<std::string> identifiers;
        bool anyMatches = false;
        for (const discovery::tEntryGroup& group : m_Report.entries)
        {
            anyMatches = anyMatches || !group.bridges.empty();
            // An entry whose bridges are not configured has its own warning.
            const bool setAside = std::any_of(m_Report.notConfigured.begin(), m_Report.notConfigured.end(),
                                              [&](const auto& other) { return other.entry == group.entry; });
            if (group.bridges.empty() && !setAside)
            {
                entries.push_back(std::to_string(group.entry));
                identifiers.push_back(Format("%04x:%04x", static_cast<unsigned>(group.identifier.first),
                                             static_cast<unsigned>(group.identifier.second)));
            }
        }
        if (!anyMatches || entries.empty())
            return;
        Add("unmatched-entry",
            std::string(entries.size() == 1 ? "entry " : "entries ") + Joined(entries) + " (" + Joined(identifiers) +
                ") match" + (entries.size() == 1 ? "es" : "") + " no bridge while other entries do.",
            {}, "A port with another subsystem pair, or a mistyped identifier.");
    }

private:
    // Entries that name a bridge's own vendor and device identifiers: the
    // subsystem pair a switch has until the chassis maker programs its own,
    // so every such switch anywhere carries it.
    void DefaultPairs(const std::map<tPair, std::vector<uint32_t>>& byIds)
    {
        for (const discovery::tEntryGroup& group : m_Report.entries)
        {
            const auto found = byIds.find(Searched(group.identifier));
            if (found == byIds.end())
                continue;
            std::vector<std::string> carriers;
            for (const uint32_t reference : found->second)
            {
                const tLiveBridge& bridge = *m_Tree.Find(reference);
                if (bridge.subsystemVendorId == bridge.vendorId && bridge.subsystemId == bridge.deviceId)
                    carriers.push_back(m_Tree.Name(reference));
            }
            const size_t kinds = found->second.size();
            Add("default-pair",
                "entry " + std::to_string(group.entry) + " (" + PairText(found->first) +
                    ") names the vendor and device identifiers of " +
                    (kinds == 1 ? std::string("a bridge") : std::to_string(kinds) + " bridges") +
                    " in the tree, the subsystem pair a switch has until the chassis maker programs its own" +
                    (carriers.empty()       ? "."
                     : carriers.size() == 1 ? "; this one carries it:"
                                            : "; these carry it:"),
                carriers,
                "Every switch of that kind carries this pair, in any chassis or none: name the chassis' ports by "
                "the pairs their maker gave them (tree shows each bridge's).");
        }
    }

    const cSlotPath* PathOf(uint32_t reference) const
    {
        const tLiveBridge* bridge = m_Tree.Find(reference);
        return bridge && bridge->slotPathCode == 0 ? &bridge->path : nullptr;
    }

    std::string Placed(uint32_t entry, uint32_t bridge) const
    {
        const std::pair<size_t, size_t> place = PlaceOf(m_Model, entry, bridge);
        std::string text = m_Tree.Name(bridge) + " of entry " + std::to_string(entry);
        if (place.first == 0)
            return text + ", in no chassis";
        return text + ", taken by chassis " + std::to_string(place.first);
    }

    std::string ChassisName(size_t chassis) const
    {
        return "chassis " + std::to_string(chassis + 1) + " with anchor " +
               m_Tree.Name(m_Report.chassis[chassis].anchor);
    }

    // Bridges of later entries below the anchor that went elsewhere. Those
    // that went to a chassis whose anchor lies below this anchor too belong
    // to a chassis cabled from a slot behind it, and are no sign of a fault.
    void BelowAnchor(size_t chassis)
    {
        const uint32_t anchor = m_Report.chassis[chassis].anchor;
        const cSlotPath* anchorPath = PathOf(anchor);
        if (!anchorPath)
            return;
        std::vector<std::string> below;
        for (const discovery::tEntryGroup& group : m_Report.entries)
        {
            if (group.entry <= m_Report.anchorEntry)
                continue;
            for (const uint32_t bridge : group.bridges)
            {
                const cSlotPath* path = PathOf(bridge);
                if (!path || !anchorPath->IsProperLeadingPartOf(*path))
                    continue;
                const size_t owner = PlaceOf(m_Model, group.entry, bridge).first;
                const cSlotPath* ownerAnchor = owner ? PathOf(m_Report.chassis[owner - 1].anchor) : nullptr;
                if (ownerAnchor && anchorPath->IsProperLeadingPartOf(*ownerAnchor))
                    continue;
                below.push_back(Placed(group.entry, bridge));
            }
        }
        if (below.empty())
            return;
        Add("below-anchor", ChassisName(chassis) + " has bridges of later entries below its anchor:", below,
            "A description that lists a switch's upstream port before its downstream ports groups so: each chassis "
            "takes a neighbour's ports.");
    }

    void ShortChassis(size_t chassis)
    {
        const discovery::tReportedChassis& reported = m_Report.chassis[chassis];
        size_t matching = 0;
        for (const discovery::tEntryGroup& group : m_Report.entries)
            matching += group.bridges.empty() ? 0 : 1;
        if (reported.bridges.size() >= matching)
            return;
        std::vector<std::string> missing;
        for (const tChoice& choice : reported.choices)
        {
            if (choice.chosen != tChoice::kNone)
                continue;
            std::string why;
            if (choice.candidates.empty())
                why = "every bridge went to an earlier chassis";
            else
            {
                std::vector<std::string> placed;
                bool apart = false;
                for (const discovery::tCandidate& candidate : choice.candidates)
                {
                    apart = apart || candidate.place == tPlace::apart;
                    placed.push_back(m_Tree.Name(candidate.bridge) + (candidate.place == tPlace::above   ? " above"
                                                                      : candidate.place == tPlace::below ? " below"
                                                                                                         : " too far"));
                }
                why = std::string(apart ? "no bridge near enough: "
                                        : "every bridge left lies above or below the "
                                          "anchor: ") +
                      Joined(placed);
            }
            missing.push_back("entry " + std::to_string(choice.entry) + ": " + why);
        }
        Add("short-chassis",
            ChassisName(chassis) + " has " + std::to_string(reported.bridges.size()) + " root bus" +
                (reported.bridges.size() == 1 ? "" : "es") + " while " + std::to_string(matching) + " entries match:",
            missing, "A port not found, a cable missing, or every candidate above or below the anchor.");
    }

    // Bridges that discovery found without a bus behind them and counted as
    // absent: what leaves a chassis short although its port is there.
    void NotConfigured()
    {
        for (const discovery::tEntryGroup& group : m_Report.notConfigured)
        {
            std::vector<std::string> names;
            for (const uint32_t bridge : group.bridges)
                names.push_back(m_Tree.Name(bridge));
            Add("not-configured",
                "entry " + std::to_string(group.entry) +
                    " matches bridges with no bus behind them (not configured), which count as absent:",
                names, "Firmware ran out of bus numbers, or the port is disabled: its chassis lacks that root bus.");
        }
    }

    void LeftOver()
    {
        for (const discovery::tEntryGroup& group : m_Report.leftOver)
        {
            std::vector<std::string> names;
            for (const uint32_t bridge : group.bridges)
                names.push_back(m_Tree.Name(bridge));
            Add("left-over",
                "entry " + std::to_string(group.entry) +
                    " has bridges left over after every anchor chose, in no "
                    "chassis:",
                names, "More bridges match the entry than anchors took one.");
        }
    }

    void Ties(size_t chassis)
    {
        const discovery::tReportedChassis& reported = m_Report.chassis[chassis];
        for (const tChoice& choice : reported.choices)
        {
            if (choice.chosen == tChoice::kNone)
                continue;
            const discovery::tCandidate& chosen = choice.candidates[choice.chosen];
            std::vector<std::string> equal;
            for (size_t index = 0; index < choice.candidates.size(); ++index)
            {
                const discovery::tCandidate& other = choice.candidates[index];
                if (index != choice.chosen && other.place == tPlace::apart && other.distance == chosen.distance)
                    equal.push_back(m_Tree.Name(other.bridge));
            }
            if (equal.empty())
                continue;
            Add("tie",
                ChassisName(chassis) + ", entry " + std::to_string(choice.entry) + ": took " +
                    m_Tree.Name(chosen.bridge) + ", listed first, at distance " + std::to_string(chosen.distance) +
                    " over:",
                equal, "Equally near bridges: the choice depends on the library's order.");
        }
    }

    void Add(const char* rule, const std::string& summary, const std::vector<std::string>& items,
             const std::string& advice)
    {
        m_Model.warnings.push_back({rule, summary, items, advice});
    }

    const tLiveTree& m_Tree;
    tLiveModel& m_Model;
    const tReport& m_Report;
};

// Bridges matched by more than one (model, entry): a warning for every
// model involved, one per set of models.
void SharedBridges(tLiveTree& tree)
{
    using tMatches = std::vector<std::pair<size_t, uint32_t>>; // (model, entry)
    std::map<uint32_t, tMatches> matches;
    for (size_t model = 0; model < tree.models.size(); ++model)
        for (const discovery::tEntryGroup& group : tree.models[model].report.entries)
            for (const uint32_t bridge : group.bridges)
                matches[bridge].push_back({model, group.entry});
    for (size_t model = 0; model < tree.models.size(); ++model)
    {
        tLiveModel& own = tree.models[model];
        if (own.code < 0)
            continue;
        // By the models involved, in the order their first bridge comes.
        std::vector<std::pair<std::set<size_t>, std::vector<std::string>>> sets;
        std::set<uint32_t> seen;
        for (const discovery::tEntryGroup& group : own.report.entries)
            for (const uint32_t bridge : group.bridges)
            {
                const tMatches& by = matches[bridge];
                if (by.size() < 2 || !seen.insert(bridge).second)
                    continue;
                std::set<size_t> models;
                std::vector<std::string> entries;
                for (const auto& match : by)
                {
                    models.insert(match.first);
                    entries.push_back(ModelName(tree.models[match.first]) + " entry " + std::to_string(match.second));
                }
                auto found =
                    std::find_if(sets.begin(), sets.end(), [&](const auto& set) { return set.first == models; });
                if (found == sets.end())
                    found = sets.insert(sets.end(), {models, {}});
                found->second.push_back(tree.Name(bridge) + " by " + Joined(entries, " and "));
            }
        for (const auto& set : sets)
        {
            std::vector<std::string> names;
            for (const size_t other : set.first)
                names.push_back(ModelName(tree.models[other]));
            own.warnings.push_back(
                {"shared-bridge",
                 "bridges matched by more than one entry (of " + Joined(names, " and ") + "):", set.second,
                 "A bridge is one port of one chassis: all but one entry of each are likely "
                 "wrong."});
        }
    }
}

// The bridges that look like a chassis' but that no entry of any
// description names, so that no chassis of them is counted: for a model
// that matches bridges, those beside one it matches below one switch, and
// those without a bridge below them with the vendor and device identifiers
// of one it matches and the subsystem vendor of its entries or, never
// programmed, the switch's own default pair; for a model that matches none,
// those without a bridge below them with the subsystem vendor of one of its
// entries (but not a default pair). Never a bridge above one the model
// matches or above another such bridge (a switch's upstream port stands
// above its ports), nor one below a switch that holds a counted chassis'
// bridge (a port the description leaves out, in a chassis that is counted).
// In drawing order (`order`).
std::vector<size_t> LookAlikes(const tLiveTree& tree, const std::vector<size_t>& order, const tLiveModel& model,
                               const std::set<tPair>& named)
{
    const size_t count = tree.bridges.size();
    std::vector<char> matched(count, 0);
    std::vector<char> above(count, 0);
    std::set<tPair> ids;
    std::set<size_t> parents;
    const auto markAbove = [&](size_t index, std::vector<char>& marks) {
        for (size_t parent = tree.bridges[index].parent; parent != tLiveBridge::kNoParent && !marks[parent];
             parent = tree.bridges[parent].parent)
            marks[parent] = 1;
    };
    const auto matchAll = [&](const std::vector<discovery::tEntryGroup>& groups) {
        for (const discovery::tEntryGroup& group : groups)
            for (const uint32_t reference : group.bridges)
            {
                const size_t index = tree.IndexOf(reference);
                if (index == tLiveBridge::kNoParent)
                    continue;
                const tLiveBridge& bridge = tree.bridges[index];
                matched[index] = 1;
                if (bridge.hasIds)
                    ids.insert({bridge.vendorId, bridge.deviceId});
                if (bridge.parent != tLiveBridge::kNoParent)
                    parents.insert(bridge.parent);
                markAbove(index, above);
            }
    };
    matchAll(model.report.entries);
    matchAll(model.report.notConfigured);
    const bool matches = std::find(matched.begin(), matched.end(), 1) != matched.end();
    // The switches (or the root, kNoParent) that hold a counted chassis' bridge.
    std::set<size_t> counted;
    for (const std::vector<tPosition>& chassis : model.chassis)
        for (const tPosition& position : chassis)
        {
            const size_t index = tree.IndexOf(position.bridge);
            if (index != tLiveBridge::kNoParent)
                counted.insert(tree.bridges[index].parent);
        }
    std::set<uint16_t> vendors;
    for (const discovery::tEntryGroup& group : model.report.entries)
        vendors.insert(Searched(group.identifier).first);

    std::vector<char> like(count, 0);
    for (size_t index = 0; index < count; ++index)
    {
        const tLiveBridge& bridge = tree.bridges[index];
        if (!bridge.hasIds || matched[index] || above[index] || bridge.slotPathCode != 0 ||
            named.count({bridge.subsystemVendorId, bridge.subsystemId}))
            continue;
        const bool ownVendor = vendors.count(bridge.subsystemVendorId) != 0;
        const bool defaultPair = bridge.subsystemVendorId == bridge.vendorId && bridge.subsystemId == bridge.deviceId;
        // Judged by its identifiers, only a bridge with none below it: a
        // switch's upstream port or a host cable card, which lead to
        // bridges, may carry the same identifiers as the ports.
        const bool leaf = tree.ChildrenOf(index).empty();
        if (matches)
            like[index] = !counted.count(bridge.parent) &&
                          (parents.count(bridge.parent) ||
                           (leaf && ids.count({bridge.vendorId, bridge.deviceId}) && (ownVendor || defaultPair)));
        else
            like[index] = leaf && ownVendor && !defaultPair;
    }
    std::vector<char> aboveLike(count, 0);
    for (size_t index = 0; index < count; ++index)
        if (like[index])
            markAbove(index, aboveLike);
    std::vector<size_t> found;
    for (const size_t index : order)
        if (like[index] && !aboveLike[index])
            found.push_back(index);
    return found;
}

// Why a count is 0 or smaller than the tree suggests, where the other
// warnings do not say: a tree without a bridge, bridges like the chassis'
// that no entry names; and where nothing is wrong, a note why the count is 0.
void CountWhy(tLiveTree& tree, const std::vector<size_t>& order)
{
    std::set<tPair> named;
    for (const tLiveModel& model : tree.models)
        for (const discovery::tEntryGroup& group : model.report.entries)
            named.insert(Searched(group.identifier));
    for (tLiveModel& model : tree.models)
    {
        if (model.code < 0)
            continue;
        const tReport& report = model.report;
        if (report.entries.empty())
        {
            model.notes.push_back({"no-entries",
                                   "the description has no root-bus bridge entry (Bridge1SubsystemID in "
                                   "[RootBusBridges]), so discovery finds no chassis.",
                                   {},
                                   "Add one entry per root-bus bridge (chassis-report describe drafts them from the "
                                   "tree)."});
            continue;
        }
        if (tree.bridges.empty())
        {
            model.warnings.push_back(
                {"no-bridge",
                 "the live tree has no bridge, so no chassis is found: it was read from " + tree.emptyWhere + ".",
                 {},
                 tree.emptyFix});
            continue;
        }
        const std::vector<size_t> alike = LookAlikes(tree, order, model, named);
        if (!alike.empty())
        {
            std::vector<std::string> names;
            for (const size_t index : alike)
            {
                const tLiveBridge& bridge = tree.bridges[index];
                names.push_back(tree.Name(bridge.reference) + Format(": %04x:%04x subsystem %04x:%04x", bridge.vendorId,
                                                                     bridge.deviceId, bridge.subsystemVendorId,
                                                                     bridge.subsystemId));
            }
            const bool matches =
                !report.chassis.empty() || !report.notConfigured.empty() ||
                std::any_of(report.entries.begin(), report.entries.end(),
                            [](const discovery::tEntryGroup& group) { return !group.bridges.empty(); });
            std::vector<std::string> vendors;
            for (const discovery::tEntryGroup& group : report.entries)
            {
                const std::string vendor = Format("%04x", static_cast<unsigned>(Searched(group.identifier).first));
                if (std::find(vendors.begin(), vendors.end(), vendor) == vendors.end())
                    vendors.push_back(vendor);
            }
            model.warnings.push_back(
                {"unnamed-bridges",
                 std::string(matches ? "bridges like this model's chassis bridges (the same vendor and device "
                                       "identifiers, or beside them below one switch)"
                                     : "no entry matches a bridge, but bridges with the subsystem vendor " +
                                           Joined(vendors, " or ") + " of its entries") +
                     " carry subsystem pairs that no entry of any description names, so no chassis of them is "
                     "counted:",
                 names,
                 "A chassis of this model whose ports carry other pairs than its entries, or one of a model without "
                 "a description: correct the entries (chassis-report describe drafts them from the tree), or "
                 "install its description."});
            continue;
        }
        const bool none = report.chassis.empty() && report.notConfigured.empty();
        if (!none)
            continue;
        std::vector<std::string> pairs;
        for (const discovery::tEntryGroup& group : report.entries)
            pairs.push_back(PairText(Searched(group.identifier)));
        model.notes.push_back(
            {"no-match",
             (tree.bridges.size() == 1
                  ? std::string("the one bridge in the tree does not carry")
                  : "none of the " + std::to_string(tree.bridges.size()) + " bridges in the tree carries") +
                 " the subsystem pair of " + (pairs.size() == 1 ? "its entry (" : "an entry (") + Joined(pairs) + ").",
             {},
             "No chassis of this model is connected, or its ports carry pairs no entry names: tree shows each "
             "bridge's."});
    }
}

// Which of this project's bridge libraries the file at `path` is, by the
// setting its file names: the simulator reads QMPCIBRD_SIM_TOPOLOGY, the
// Linux library QMPCIBRD_SYSFS_ROOT, and a maker's library neither.
enum class tLibraryKind
{
    simulator,
    linuxSysfs,
    unknown,
};

tLibraryKind KindOfLibrary(const std::string& path)
{
    FILE* file = nullptr;
#ifdef _WIN32
    tStatus status;
    InitStatus(status);
    tWString wide;
    Utf8ToUtf16(path.c_str(), wide, kCodePageUtf8, status);
    static const WCHAR mode[] = {'r', 'b', 0};
    if (!IsError(status))
        file = _wfopen(wide.c_str(), mode);
#else
    file = std::fopen(DisplayPath(path).c_str(), "rb");
#endif
    if (!file)
        return tLibraryKind::unknown;
    static const std::string simulator = QMPCIBRD_SIM_TOPOLOGY_VARIABLE;
    static const std::string sysfs = QMPCIBRD_SYSFS_ROOT_VARIABLE;
    const size_t keep = std::max(simulator.size(), sysfs.size());
    // Read in pieces, each with the end of the one before, up to far more
    // than any such library holds.
    constexpr size_t kMostRead = size_t{512} << 20;
    std::vector<char> buffer(size_t{1} << 16);
    std::string window;
    tLibraryKind kind = tLibraryKind::unknown;
    for (size_t total = 0; total < kMostRead && kind == tLibraryKind::unknown;)
    {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0)
            break;
        total += got;
        window.erase(0, window.size() > keep ? window.size() - keep : 0);
        window.append(buffer.data(), got);
        if (window.find(simulator) != std::string::npos)
            kind = tLibraryKind::simulator;
        else if (window.find(sysfs) != std::string::npos)
            kind = tLibraryKind::linuxSysfs;
    }
    std::fclose(file);
    return kind;
}

// The value of an environment setting as UTF-8, empty when it is unset.
std::string Setting(const char* name)
{
#ifdef _WIN32
    std::vector<WCHAR> wideName(name, name + std::strlen(name) + 1);
    const DWORD length = GetEnvironmentVariableW(wideName.data(), nullptr, 0);
    if (length <= 1)
        return {};
    std::vector<WCHAR> value(length);
    if (GetEnvironmentVariableW(wideName.data(), value.data(), length) + 1 != length)
        return {};
    tStatus status;
    InitStatus(status);
    std::string text;
    Utf16ToUtf8(value.data(), text, status);
    return IsError(status) ? std::string() : text;
#else
    const char* value = std::getenv(name);
    return value ? value : "";
#endif
}

// The drawing's parent of each bridge with a slot path (the bridge whose
// path is the longest proper leading part of its own; of equal ones the
// first listed) and the children of each, in drawing order. The bridges in
// slot path order, by kind and then element by element (which the texts'
// order is: two digits an element), and in the library's order where the
// paths are equal; walked so, a bridge's leading parts lie on the stack of
// the bridges passed, nearest on top.
void Nest(tLiveTree& tree)
{
    std::vector<size_t> order;
    for (size_t index = 0; index < tree.bridges.size(); ++index)
        if (tree.bridges[index].slotPathCode == 0)
            order.push_back(index);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return tree.bridges[a].slotPath < tree.bridges[b].slotPath; });
    tree.children.assign(tree.bridges.size(), {});
    tree.roots.clear();
    std::vector<size_t> above;
    for (const size_t index : order)
    {
        tLiveBridge& bridge = tree.bridges[index];
        while (!above.empty() && tree.bridges[above.back()].slotPath != bridge.slotPath &&
               !tree.bridges[above.back()].path.IsProperLeadingPartOf(bridge.path))
            above.pop_back();
        if (!above.empty() && tree.bridges[above.back()].slotPath == bridge.slotPath)
            bridge.parent = tree.bridges[above.back()].parent;
        else
        {
            bridge.parent = above.empty() ? tLiveBridge::kNoParent : above.back();
            above.push_back(index);
        }
        (bridge.parent == tLiveBridge::kNoParent ? tree.roots : tree.children[bridge.parent]).push_back(index);
    }
}

// Every (model, entry) that matches each bridge, in model and entry order.
void IndexMatches(tLiveTree& tree)
{
    tree.matches.clear();
    for (size_t m = 0; m < tree.models.size(); ++m)
    {
        const tLiveModel& model = tree.models[m];
        std::map<uint32_t, std::vector<tLiveTree::tMatchPlace>> own;
        const auto add = [&](const discovery::tEntryGroup& entries, bool placed) {
            std::set<uint32_t> once; // a bridge listed twice matches the entry once
            for (const uint32_t bridge : entries.bridges)
            {
                if (!once.insert(bridge).second)
                    continue;
                // A match discovery counted as absent is in no chassis.
                const std::pair<size_t, size_t> place =
                    placed ? PlaceOf(model, entries.entry, bridge) : std::pair<size_t, size_t>{0, 0};
                own[bridge].push_back({m, entries.entry, place.first, place.second});
            }
        };
        for (const discovery::tEntryGroup& entries : model.report.entries)
            add(entries, true);
        for (const discovery::tEntryGroup& entries : model.report.notConfigured)
            add(entries, false);
        for (auto& bridge : own)
        {
            std::stable_sort(bridge.second.begin(), bridge.second.end(),
                             [](const auto& a, const auto& b) { return a.entry < b.entry; });
            std::vector<tLiveTree::tMatchPlace>& all = tree.matches[bridge.first];
            all.insert(all.end(), bridge.second.begin(), bridge.second.end());
        }
    }
}
} // namespace

std::vector<const tLiveWarning*> CountExplanations(const tLiveModel& model)
{
    static const std::set<std::string> rules{"no-bridge", "unnamed-bridges", "left-over", "not-configured"};
    std::vector<const tLiveWarning*> found;
    for (const tLiveWarning& warning : model.warnings)
        if (rules.count(warning.rule))
            found.push_back(&warning);
    for (const tLiveWarning& note : model.notes)
        found.push_back(&note);
    return found;
}

void SetReplayedRecording(const std::string& recording)
{
    g_Recording = recording;
}

tTreeSource TreeSource(const std::string& libraryPath)
{
    const std::string library = DisplayPath(libraryPath);
    if (!g_Recording.empty())
        return {"the recording " + DisplayPath(g_Recording) + " (--replay), through the simulated bridge library " +
                    library,
                "The recording holds no bridge: record the machine's tree again (chassis-report record) or import "
                "its lspci output (chassis-report import)."};
    switch (KindOfLibrary(libraryPath))
    {
    case tLibraryKind::simulator:
    {
        const std::string topology = Setting(QMPCIBRD_SIM_TOPOLOGY_VARIABLE);
        if (topology.empty())
            return {"the simulated bridge library " + library + " without a topology (" +
                        QMPCIBRD_SIM_TOPOLOGY_VARIABLE + " is unset), which then answers an empty tree",
                    std::string("Set ") + QMPCIBRD_SIM_TOPOLOGY_VARIABLE +
                        " to a topology file (chassis-report record or import writes one), or run over a "
                        "recording with chassis-report --replay."};
        return {"the simulated bridge library " + library + " over the topology " + DisplayPath(topology) + " (" +
                    QMPCIBRD_SIM_TOPOLOGY_VARIABLE + ")",
                "The topology holds no bridge line: name the topology file of the machine meant."};
    }
    case tLibraryKind::linuxSysfs:
    {
        const std::string root = Setting(QMPCIBRD_SYSFS_ROOT_VARIABLE);
        if (root.empty())
            return {"the Linux bridge library " + library + " below /sys (" + QMPCIBRD_SYSFS_ROOT_VARIABLE +
                        " is unset)",
                    std::string("/sys/bus/pci/devices lists no PCI bridge: this system shows none (a container or "
                                "a virtual machine, say); to read a copy of another machine's sysfs, set ") +
                        QMPCIBRD_SYSFS_ROOT_VARIABLE + " to it."};
        return {"the Linux bridge library " + library + " below " + root + " (" + QMPCIBRD_SYSFS_ROOT_VARIABLE +
                    "), in place of /sys",
                root + "/bus/pci/devices lists no PCI bridge: set " + QMPCIBRD_SYSFS_ROOT_VARIABLE +
                    " to the copy of the machine's sysfs meant, or unset it to read /sys."};
    }
    case tLibraryKind::unknown:
        break;
    }
    return {"the bridge library " + library,
            "The library reports no bridge: check that it is this machine's PCI bridge library."};
}

std::string tLiveWarning::Text() const
{
    return summary + (items.empty() ? "" : " " + Joined(items, "; ") + ".") + " " + advice;
}

size_t tLiveTree::IndexOf(uint32_t reference) const
{
    const auto found = indexes.find(reference);
    return found == indexes.end() ? tLiveBridge::kNoParent : found->second;
}

const tLiveBridge* tLiveTree::Find(uint32_t reference) const
{
    const size_t index = IndexOf(reference);
    return index == tLiveBridge::kNoParent ? nullptr : &bridges[index];
}

std::string tLiveTree::Name(uint32_t reference) const
{
    const tLiveBridge* bridge = Find(reference);
    if (!bridge)
        return Format("bridge 0x%x (not in the library's list)", static_cast<unsigned>(reference));
    std::string name =
        bridge->slotPathCode == 0 ? bridge->slotPath : Format("bridge 0x%x", static_cast<unsigned>(reference));
    if (bridge->hasRootBus)
        return name + Format(" (root bus 0x%02X)", static_cast<unsigned>(bridge->rootBus));
    if (bridge->rootBusCode == qmpcibrderr_noBusBehind)
        return name + " (" + kNotConfigured + ")";
    return name + " (root bus unreadable)";
}

std::string tLiveTree::AddressOf(const tLiveBridge& bridge)
{
    if (!bridge.hasAddress)
        return "";
    return Format("%04x:%02x:%02x.%x", static_cast<unsigned>(bridge.bus >> 8), static_cast<unsigned>(bridge.bus & 0xFF),
                  static_cast<unsigned>(bridge.device), static_cast<unsigned>(bridge.function));
}

std::vector<tMatch> tLiveTree::MatchesOf(uint32_t reference) const
{
    std::vector<tMatch> found;
    const auto places = matches.find(reference);
    if (places != matches.end())
        for (const tMatchPlace& place : places->second)
            found.push_back({&models[place.model], place.entry, place.chassis, place.position});
    return found;
}

const std::vector<size_t>& tLiveTree::ChildrenOf(size_t parent) const
{
    return parent == tLiveBridge::kNoParent ? roots : children[parent];
}

std::vector<size_t> tLiveTree::DrawingOrder() const
{
    std::vector<size_t> order;
    std::vector<size_t> pending(roots.rbegin(), roots.rend());
    while (!pending.empty())
    {
        const size_t next = pending.back();
        pending.pop_back();
        order.push_back(next);
        pending.insert(pending.end(), children[next].rbegin(), children[next].rend());
    }
    for (size_t index = 0; index < bridges.size(); ++index)
        if (bridges[index].slotPathCode != 0)
            order.push_back(index);
    return order;
}

namespace
{
// Discovery's queries of a session, keeping the error detail of the first
// one that fails: discovery's status keeps only the site, and the detail
// holds the library's reason.
class cDetailKeepingSession : public iDiscoverySession
{
public:
    explicit cDetailKeepingSession(iPciBrdWrapper_sc& session) : m_Queries(session) {}

    void FindBridgesBySubsystemIds(uint16_t subsystemVendorId, uint16_t subsystemId, std::vector<uint32_t>& bridges,
                                   tPayload& payload) override
    {
        Keep(payload, [&] { m_Queries.FindBridgesBySubsystemIds(subsystemVendorId, subsystemId, bridges, payload); });
    }
    void GetBridgeSlotPath(uint32_t bridge, cSlotPath& slotPath, tPayload& payload) override
    {
        Keep(payload, [&] { m_Queries.GetBridgeSlotPath(bridge, slotPath, payload); });
    }
    void GetRootBusNumber(uint32_t bridge, uint32_t& rootBus, tPayload& payload) override
    {
        Keep(payload, [&] { m_Queries.GetRootBusNumber(bridge, rootBus, payload); });
    }

    std::string detail;

private:
    template <class tQuery>
    void Keep(tPayload& payload, tQuery&& query)
    {
        const bool failed = IsError(payload);
        query();
        if (!failed && IsError(payload) && detail.empty())
            detail = PayloadText(payload);
    }

    cPciBrdDiscoverySession m_Queries;
};

// The discovery of the description of file `file` over `session`, by the
// driver's own code.
tLiveModel DiscoverModel(iPciBrdWrapper_sc& session, const tInstallation& installation, size_t file)
{
    const tFileVerdict& verdict = installation.files[file];
    tLiveModel model;
    model.file = file;
    model.vendor = verdict.vendor;
    model.model = verdict.model;
    tStatus status;
    InitStatus(status);
    cDetailKeepingSession queries(session);
    auto* description = dynamic_cast<cPxieChassisDriverDescIni*>(verdict.description.get());
    if (!description)
        QM_RECORD(status, qmapalerr_wrongType);
    else
    {
        try
        {
            discovery::ReportDiscovery(queries, *description, model.report, status);
        }
        QM_CATCH_MEMORY(status)
    }
    model.code = status.code;
    if (IsError(status))
        model.detail = queries.detail;
    for (const discovery::tReportedChassis& chassis : model.report.chassis)
    {
        std::vector<tPosition> positions{{model.report.anchorEntry, chassis.anchor}};
        for (const tChoice& choice : chassis.choices)
            if (choice.chosen != tChoice::kNone)
                positions.push_back({choice.entry, choice.candidates[choice.chosen].bridge});
        model.chassis.push_back(std::move(positions));
    }
    for (size_t c = 0; c < model.chassis.size(); ++c)
        for (size_t p = 0; p < model.chassis[c].size(); ++p)
            model.places.emplace(std::make_pair(model.chassis[c][p].entry, model.chassis[c][p].bridge),
                                 std::make_pair(c + 1, p + 1));
    return model;
}
} // namespace

bool ExamineLiveTree(const std::string& libraryPath, const tInstallation& installation, tLiveTree& tree, FILE* errors)
{
    tree = tLiveTree();
    tree.library = libraryPath;
    const std::unique_ptr<cPciBrdWrapper_sc> session = OpenBridgeSession(libraryPath, errors);
    if (!session)
        return false;

    // Every bridge: the search the driver makes, with no identifier set.
    tPayloadOwner find;
    std::vector<uint32_t> listed;
    session->FindBridgesByPciIds(nullptr, nullptr, nullptr, nullptr, listed, find.Get());
    if (IsError(find.Get()))
    {
        ReportProblem(BridgeCallProblem(find.Get().code,
                                        "listing the bridges of " + OutsidePath(libraryPath) + " failed", libraryPath,
                                        PayloadText(find.Get())),
                      errors);
        return false;
    }
    std::set<uint32_t> seen;
    for (const uint32_t reference : listed)
    {
        if (!seen.insert(reference).second)
            continue;
        tLiveBridge bridge;
        bridge.reference = reference;
        tPayloadOwner slot;
        session->GetBridgeSlotPath(reference, bridge.path, slot.Get());
        tStatus status;
        InitStatus(status);
        if (!IsError(slot.Get()))
            bridge.path.Format(bridge.slotPath, status);
        bridge.slotPathCode = IsError(slot.Get()) ? slot.Get().code : IsError(status) ? status.code : 0;
        tPayloadOwner attribute;
        session->GetAttributeU32(reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, bridge.rootBus, attribute.Get());
        bridge.hasRootBus = !IsError(attribute.Get());
        bridge.rootBusCode = bridge.hasRootBus ? 0 : attribute.Get().code;
        // A library that does not answer (or answers no PCI address) only
        // leaves the address out of the drawing.
        tPayloadOwner address;
        session->GetBridgeAddress(reference, bridge.bus, bridge.device, bridge.function, address.Get());
        bridge.hasAddress = !IsError(address.Get()) && bridge.device <= 0x1F && bridge.function <= 7;
        tPayloadOwner ids;
        session->GetBridgeIds(reference, bridge.vendorId, bridge.deviceId, bridge.subsystemVendorId, bridge.subsystemId,
                              ids.Get());
        bridge.hasIds = !IsError(ids.Get());
        bridge.idsCode = bridge.hasIds ? 0 : ids.Get().code;
        tPayloadOwner secondary;
        session->GetAttributeU32(reference, QMPCIBRD_ATTRIBUTE_SECONDARY_BUS_NUMBER, bridge.secondaryBus,
                                 secondary.Get());
        bridge.hasSecondaryBus = !IsError(secondary.Get());
        bridge.secondaryBusCode = bridge.hasSecondaryBus ? 0 : secondary.Get().code;
        // A bridge without a bus behind it is read as the library meant.
        tree.readFailures = tree.readFailures || bridge.slotPathCode != 0 ||
                            (!bridge.hasRootBus && bridge.rootBusCode != qmpcibrderr_noBusBehind);
        tree.bridges.push_back(std::move(bridge));
    }

    for (size_t index = 0; index < tree.bridges.size(); ++index)
        tree.indexes.emplace(tree.bridges[index].reference, index);
    Nest(tree);
    if (tree.bridges.empty())
    {
        const tTreeSource source = TreeSource(libraryPath);
        tree.emptyWhere = source.where;
        tree.emptyFix = source.fix;
    }

    // Each indexed description's discovery, by the driver's own code.
    for (size_t file = 0; file < installation.files.size(); ++file)
        if (installation.files[file].indexed)
            tree.models.push_back(DiscoverModel(*session, installation, file));
    // In the driver's own key order: vendor, then model, byte by byte.
    std::stable_sort(tree.models.begin(), tree.models.end(), [](const tLiveModel& a, const tLiveModel& b) {
        return std::tie(a.vendor, a.model) < std::tie(b.vendor, b.model);
    });
    IndexMatches(tree);

    std::map<tPair, std::vector<uint32_t>> byIds;
    const std::vector<size_t> order = tree.DrawingOrder();
    for (const size_t index : order)
    {
        const tLiveBridge& bridge = tree.bridges[index];
        if (bridge.hasIds)
            byIds[{bridge.vendorId, bridge.deviceId}].push_back(bridge.reference);
    }
    for (tLiveModel& model : tree.models)
    {
        if (model.code < 0)
            continue;
        cWarningFinder(tree, model).FindOwn(byIds);
    }
    SharedBridges(tree);
    for (tLiveModel& model : tree.models)
        if (model.code >= 0)
            cWarningFinder(tree, model).UnmatchedEntries();
    CountWhy(tree, order);
    return true;
}

tProblem ModelDiagnosis(const tLiveTree& tree, const tLiveModel& model)
{
    return model.code < 0 ? BridgeCallProblem(model.code, "", tree.library, model.detail) : tProblem();
}

tProblem DiagnoseBridgeCode(int32_t code, const std::string& libraryPath, const std::string& vendor,
                            const std::string& model)
{
    tProblem problem = CodeProblem(code, "");
    tPayloadOwner load;
    cPciBrdWrapper_sc session(load.Get(), libraryPath.c_str());
    if (IsError(load.Get()))
        return problem;
    tPayloadOwner open;
    session.Open(0, open.Get());
    std::string detail;
    if (IsError(open.Get()))
        detail = open.Get().code == code ? PayloadText(open.Get()) : "";
    else
    {
        const tInstallation installation = ExamineInstallation("");
        for (size_t file = 0; file < installation.files.size(); ++file)
        {
            const tFileVerdict& verdict = installation.files[file];
            if (verdict.indexed && verdict.vendor == vendor && verdict.model == model)
            {
                const tLiveModel found = DiscoverModel(session, installation, file);
                if (found.code == code)
                    detail = found.detail;
                break;
            }
        }
    }
    return detail.empty() ? problem : BridgeCallProblem(code, "", libraryPath, detail);
}

bool CompareWithDriver(const cDriver& driver, tLiveTree& tree, FILE* errors)
{
    bool all = true;
    // Every model of the tree is an installed one.
    std::vector<cDriver::tQuestion> questions;
    for (const tLiveModel& model : tree.models)
        questions.push_back({model.vendor, model.model, true});
    std::vector<cDriver::tAnswer> answers = driver.QueryAll(questions);
    for (size_t m = 0; m < tree.models.size(); ++m)
    {
        tLiveModel& model = tree.models[m];
        model.compared = true;
        model.driverCode = answers[m].code;
        model.driverChassis = std::move(answers[m].chassis);
        std::vector<std::vector<uint32_t>> shown;
        for (const discovery::tReportedChassis& chassis : model.report.chassis)
            shown.push_back(chassis.rootBuses);
        if (model.code < 0)
            model.agrees = model.driverCode < 0;
        else
            model.agrees = model.driverCode >= 0 && model.driverChassis == shown;
        if (model.agrees)
            continue;
        all = false;
        std::fprintf(errors,
                     "chassis-report: error: the driver's exports disagree with the discovery shown for %s: the "
                     "driver gives %zu chassis %s (code %s), the discovery shown %zu chassis %s (code %s)\n",
                     Shown(ModelName(model)).c_str(), model.driverChassis.size(),
                     ChassisText(model.driverChassis).c_str(), DescribeCode(model.driverCode).c_str(), shown.size(),
                     ChassisText(shown).c_str(), DescribeCode(model.code).c_str());
    }
    return all;
}
