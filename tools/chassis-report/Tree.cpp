#include "Tree.h"

#include <string>
#include <vector>

#include "Diagnose.h"
#include "Text.h"
#include "platform/errorcodes.h"

namespace
{
// As shown: the vendor and model escaped.
std::string MatchText(const tMatch& match)
{
    std::string text =
        Shown(match.model->vendor) + " " + Shown(match.model->model) + " entry " + std::to_string(match.entry);
    if (match.chassis == 0)
        return text + ": in no chassis";
    return text + ": chassis " + std::to_string(match.chassis) + ", position " + std::to_string(match.position);
}

std::string RootBusText(const tLiveBridge& bridge)
{
    if (bridge.hasRootBus)
        return Format("root bus 0x%02X", static_cast<unsigned>(bridge.rootBus));
    if (bridge.rootBusCode == qmpcibrderr_noBusBehind)
        return kNotConfigured;
    return "root bus unreadable (" + DescribeCode(bridge.rootBusCode) + ")";
}

// The bridge's name (its slot path) and, where the library gives one, its
// PCI address beside it: "MR00:1C,00  0000:01:00.0".
std::string WithAddress(const std::string& name, const tLiveBridge& bridge)
{
    const std::string address = tLiveTree::AddressOf(bridge);
    return address.empty() ? name : name + "  " + address;
}

// "10b5:8747 subsystem 1a2b:7001  secondary bus 0x03": what a description
// names a bridge by, and the bus behind it.
std::string IdentityText(const tLiveBridge& bridge)
{
    std::string text = bridge.hasIds ? Format("%04x:%04x subsystem %04x:%04x", bridge.vendorId, bridge.deviceId,
                                              bridge.subsystemVendorId, bridge.subsystemId)
                                     : "identifiers unreadable (" + DescribeCode(bridge.idsCode) + ")";
    if (bridge.hasSecondaryBus)
        return text + Format("  secondary bus 0x%02X", static_cast<unsigned>(bridge.secondaryBus));
    // The libraries of this project answer so for a bridge with no bus behind it.
    if (bridge.secondaryBusCode == QMPCIBRD_UNKNOWN_ATTRIBUTE)
        return text + "  no secondary bus";
    return text + "  secondary bus unreadable (" + DescribeCode(bridge.secondaryBusCode) + ")";
}

std::string KindText(uint8_t kind)
{
    return Format("MR%02X:", static_cast<unsigned>(kind));
}

void PrintBranch(const tLiveTree& tree, size_t index, const std::string& prefix, bool last, FILE* out)
{
    const tLiveBridge& bridge = tree.bridges[index];
    std::string line = prefix + (last ? "\\- " : "+- ") + WithAddress(Shown(bridge.slotPath), bridge) + "  " +
                       IdentityText(bridge) + "  " + RootBusText(bridge);
    std::string marks;
    for (const tMatch& match : tree.MatchesOf(bridge.reference))
        marks += (marks.empty() ? "  " : "; ") + MatchText(match);
    std::fprintf(out, "%s%s\n", line.c_str(), marks.c_str());
    const std::vector<size_t> children = tree.ChildrenOf(index);
    for (size_t child = 0; child < children.size(); ++child)
        PrintBranch(tree, children[child], prefix + (last ? "   " : "|  "), child + 1 == children.size(), out);
}

void PrintText(const tLiveTree& tree, bool compared, FILE* out)
{
    const std::vector<size_t> roots = tree.ChildrenOf(tLiveBridge::kNoParent);
    if (tree.bridges.empty())
        std::fprintf(out, "No bridge in the tree read from %s.\n%s\n", Shown(tree.emptyWhere).c_str(),
                     Shown(tree.emptyFix).c_str());
    for (size_t root = 0; root < roots.size(); ++root)
    {
        const uint8_t kind = tree.bridges[roots[root]].path.Kind();
        if (root == 0 || tree.bridges[roots[root - 1]].path.Kind() != kind)
            std::fprintf(out, "%s\n", KindText(kind).c_str());
        const bool last = root + 1 == roots.size() || tree.bridges[roots[root + 1]].path.Kind() != kind;
        PrintBranch(tree, roots[root], "", last, out);
    }
    bool header = false;
    for (const tLiveBridge& bridge : tree.bridges)
    {
        if (bridge.slotPathCode == 0)
            continue;
        if (!header)
            std::fprintf(out, "Bridges without a slot path:\n");
        header = true;
        std::fprintf(out, "  %s  %s  %s  slot path unreadable (%s)\n",
                     WithAddress(Format("bridge 0x%x", static_cast<unsigned>(bridge.reference)), bridge).c_str(),
                     IdentityText(bridge).c_str(), RootBusText(bridge).c_str(),
                     DescribeCode(bridge.slotPathCode).c_str());
    }

    std::fprintf(out, "\n");
    if (tree.models.empty())
        std::fprintf(out, "No chassis models are installed.\n");
    for (const tLiveModel& model : tree.models)
    {
        std::fprintf(out, "%s %s: %zu chassis\n", Shown(model.vendor).c_str(), Shown(model.model).c_str(),
                     model.report.chassis.size());
        if (model.code != 0)
            std::fprintf(out, "  %s %s\n", model.code < 0 ? "error" : "warning", DescribeCode(model.code).c_str());
        const tWords cause = ModelDiagnosis(tree, model).cause;
        if (!cause.empty())
            std::fprintf(out, "  %s\n", cause.shown.c_str());
    }
    if (!compared)
        std::fprintf(out, "Not compared with the driver, which reads the installation the registry names.\n");
    else
    {
        bool agree = true;
        for (const tLiveModel& model : tree.models)
            agree = agree && model.agrees;
        std::fprintf(out, "%s\n",
                     agree ? "The driver's exports give the same chassis."
                           : "The driver's exports give other chassis: see the errors.");
    }
}

std::string JsonNumberOrNull(bool present, uint32_t value)
{
    return present ? std::to_string(value) : std::string("null");
}

// Members of one bridge, before its matches: "address" (null where the
// library gives none), "id" and "subsystem" as a description writes them,
// "secondaryBus"; null where unreadable.
void PrintJsonIdentity(const tLiveBridge& bridge, FILE* out)
{
    const std::string id = bridge.hasIds ? Json(Format("%04x:%04x", bridge.vendorId, bridge.deviceId)) : "null";
    const std::string subsystem =
        bridge.hasIds ? Json(Format("%04x:%04x", bridge.subsystemVendorId, bridge.subsystemId)) : "null";
    const std::string address = bridge.hasAddress ? Json(tLiveTree::AddressOf(bridge)) : "null";
    std::fprintf(out, "\"address\": %s, \"id\": %s, \"subsystem\": %s, \"secondaryBus\": %s, \"matches\": [",
                 address.c_str(), id.c_str(), subsystem.c_str(),
                 JsonNumberOrNull(bridge.hasSecondaryBus, bridge.secondaryBus).c_str());
}

void PrintJson(const tLiveTree& tree, const tInstallation& installation, bool compared, FILE* out)
{
    std::fprintf(out, "{\"bridgeLibrary\": %s, \"bridges\": [", Json(DisplayPath(tree.library)).c_str());
    const std::vector<size_t> order = tree.DrawingOrder();
    for (size_t i = 0; i < order.size(); ++i)
    {
        const tLiveBridge& bridge = tree.bridges[order[i]];
        const bool hasParent = bridge.parent != tLiveBridge::kNoParent;
        const int32_t code = bridge.slotPathCode ? bridge.slotPathCode : bridge.rootBusCode;
        std::fprintf(out, "%s\n  {\"reference\": %u, \"slotPath\": %s, \"parent\": %s, \"rootBus\": %s, %s, ",
                     i ? "," : "", static_cast<unsigned>(bridge.reference),
                     bridge.slotPathCode ? "null" : Json(bridge.slotPath).c_str(),
                     JsonNumberOrNull(hasParent, hasParent ? tree.bridges[bridge.parent].reference : 0).c_str(),
                     JsonNumberOrNull(bridge.hasRootBus, bridge.rootBus).c_str(), JsonCode(code).c_str());
        PrintJsonIdentity(bridge, out);
        const std::vector<tMatch> matches = tree.MatchesOf(bridge.reference);
        for (size_t m = 0; m < matches.size(); ++m)
            std::fprintf(out, "%s{\"vendor\": %s, \"model\": %s, \"entry\": %u, \"chassis\": %s, \"position\": %s}",
                         m ? ", " : "", Json(matches[m].model->vendor).c_str(), Json(matches[m].model->model).c_str(),
                         static_cast<unsigned>(matches[m].entry),
                         JsonNumberOrNull(matches[m].chassis != 0, static_cast<uint32_t>(matches[m].chassis)).c_str(),
                         JsonNumberOrNull(matches[m].chassis != 0, static_cast<uint32_t>(matches[m].position)).c_str());
        std::fprintf(out, "]}");
    }
    std::fprintf(out, "\n], \"models\": [");
    for (size_t m = 0; m < tree.models.size(); ++m)
    {
        const tLiveModel& model = tree.models[m];
        std::fprintf(out, "%s\n  {\"vendor\": %s, \"model\": %s, \"path\": %s, %s%s, \"chassis\": [", m ? "," : "",
                     Json(model.vendor).c_str(), Json(model.model).c_str(),
                     Json(DisplayPath(installation.files[model.file].path)).c_str(), JsonCode(model.code).c_str(),
                     JsonMessageMember(model.code, ModelDiagnosis(tree, model)).c_str());
        for (size_t c = 0; c < model.chassis.size(); ++c)
        {
            std::string bridges;
            std::string entries;
            std::string buses;
            for (size_t p = 0; p < model.chassis[c].size(); ++p)
            {
                const char* separator = p ? ", " : "";
                bridges += separator + std::to_string(model.chassis[c][p].bridge);
                entries += separator + std::to_string(model.chassis[c][p].entry);
                buses += separator + std::to_string(model.report.chassis[c].rootBuses[p]);
            }
            std::fprintf(out, "%s{\"bridges\": [%s], \"entries\": [%s], \"rootBuses\": [%s]}", c ? ", " : "",
                         bridges.c_str(), entries.c_str(), buses.c_str());
        }
        std::fprintf(out, "], \"leftOver\": [");
        for (size_t g = 0; g < model.report.leftOver.size(); ++g)
        {
            std::string bridges;
            for (const uint32_t bridge : model.report.leftOver[g].bridges)
                bridges += (bridges.empty() ? "" : ", ") + std::to_string(bridge);
            std::fprintf(out, "%s{\"entry\": %u, \"bridges\": [%s]}", g ? ", " : "",
                         static_cast<unsigned>(model.report.leftOver[g].entry), bridges.c_str());
        }
        std::fprintf(out, "]}");
    }
    bool agree = true;
    for (const tLiveModel& model : tree.models)
        agree = agree && model.agrees;
    std::fprintf(out, "\n], \"driverAgrees\": %s}\n", !compared ? "null" : agree ? "true" : "false");
}

// A DOT string literal; "\n" in `text` stays a line break of the label.
// Texts from outside come in shown (Shown), so the graph is UTF-8 and none
// of them breaks a line.
std::string Dot(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

std::string NodeName(uint32_t reference)
{
    return Dot(Format("0x%x", static_cast<unsigned>(reference)));
}

void PrintDot(const tLiveTree& tree, FILE* out)
{
    std::fprintf(out, "digraph \"PCI bridges\" {\n  node [shape=box, fontname=\"monospace\"];\n");
    // A bridge can lie in one cluster only: the first chassis that has it.
    std::vector<bool> clustered(tree.bridges.size(), false);
    size_t cluster = 0;
    for (const tLiveModel& model : tree.models)
        for (size_t c = 0; c < model.chassis.size(); ++c)
        {
            std::string members;
            for (const tPosition& position : model.chassis[c])
            {
                const size_t index = tree.IndexOf(position.bridge);
                if (index != tLiveBridge::kNoParent && !clustered[index])
                {
                    clustered[index] = true;
                    members += "    " + NodeName(position.bridge) + ";\n";
                }
            }
            std::fprintf(
                out, "  subgraph \"cluster_%zu\" {\n    label=%s;\n%s  }\n", ++cluster,
                Dot(Shown(model.vendor) + " " + Shown(model.model) + " chassis " + std::to_string(c + 1)).c_str(),
                members.c_str());
        }
    std::vector<uint8_t> kinds;
    for (const size_t root : tree.ChildrenOf(tLiveBridge::kNoParent))
        if (kinds.empty() || kinds.back() != tree.bridges[root].path.Kind())
            kinds.push_back(tree.bridges[root].path.Kind());
    for (const uint8_t kind : kinds)
        std::fprintf(out, "  %s [shape=plaintext];\n", Dot(KindText(kind)).c_str());
    for (const size_t index : tree.DrawingOrder())
    {
        const tLiveBridge& bridge = tree.bridges[index];
        std::string label = WithAddress(bridge.slotPathCode == 0 ? Shown(bridge.slotPath)
                                                                 : Format("bridge 0x%x, slot path unreadable",
                                                                          static_cast<unsigned>(bridge.reference)),
                                        bridge);
        label += "\n" + IdentityText(bridge);
        label += "\n" + RootBusText(bridge);
        for (const tMatch& match : tree.MatchesOf(bridge.reference))
            label += "\n" + MatchText(match);
        std::fprintf(out, "  %s [label=%s];\n", NodeName(bridge.reference).c_str(), Dot(label).c_str());
    }
    for (const size_t index : tree.DrawingOrder())
    {
        const tLiveBridge& bridge = tree.bridges[index];
        if (bridge.slotPathCode != 0)
            continue;
        const std::string from = bridge.parent == tLiveBridge::kNoParent
                                     ? Dot(KindText(bridge.path.Kind()))
                                     : NodeName(tree.bridges[bridge.parent].reference);
        std::fprintf(out, "  %s -> %s;\n", from.c_str(), NodeName(bridge.reference).c_str());
    }
    std::fprintf(out, "}\n");
}
} // namespace

void PrintTree(const tLiveTree& tree, const tInstallation& installation, bool compared, tTreeFormat format, FILE* out)
{
    switch (format)
    {
    case tTreeFormat::text:
        PrintText(tree, compared, out);
        break;
    case tTreeFormat::json:
        PrintJson(tree, installation, compared, out);
        break;
    case tTreeFormat::dot:
        PrintDot(tree, out);
        break;
    }
}
