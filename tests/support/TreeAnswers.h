// What a bridge tree answers for each of its bridges, and the bridges that
// `chassis-report record` writes of it, derived from the answers as the
// command derives them: a tree read from a file replays alike when its
// answers are those of the file rewritten, and re-records alike when they
// are those of its recording.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"
#include "bridge_libraries/tree/Answers.h"
#include "bridge_libraries/tree/BridgeTree.h"

namespace treeanswers
{
// The references in the library's order, each once.
inline std::vector<uint32_t> Listed(const qmtree::cBridgeTree& tree)
{
    std::vector<uint32_t> listed;
    std::set<uint32_t> seen;
    for (const qmtree::tBridge& bridge : tree.Bridges())
        if (seen.insert(bridge.reference).second)
            listed.push_back(bridge.reference);
    return listed;
}

inline std::vector<uint32_t> Children(const qmtree::cBridgeTree& tree, uint32_t reference)
{
    uint32_t count = 0;
    std::vector<uint32_t> children;
    if (qmtree::GetBridgeChildren(tree, reference, nullptr, &count, qmtree::tAnswerShape(), nullptr) ==
            QMPCIBRD_BUFFER_TOO_SMALL &&
        count > 0)
    {
        children.resize(count);
        qmtree::GetBridgeChildren(tree, reference, children.data(), &count, qmtree::tAnswerShape(), nullptr);
        children.resize(count);
    }
    return children;
}

// Each bridge's identifiers, address, slot path, parent, children and root
// bus number, one line per bridge in the library's order.
inline std::string Answers(const qmtree::cBridgeTree& tree)
{
    std::string text;
    for (const uint32_t reference : Listed(tree))
    {
        const qmtree::tBridge& bridge = *tree.Find(reference);
        uint32_t parent = 0, rootBus = 0;
        const int32_t parentResult = qmtree::GetBridgeParent(tree, reference, &parent, nullptr);
        const int32_t rootResult =
            qmtree::GetAttributeU32(tree, reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &rootBus, nullptr);
        text += Format("0x%x ids=%04x:%04x:%04x:%04x bus=0x%x.%x.%x slot=", reference, bridge.vendorId, bridge.deviceId,
                       bridge.subsystemVendorId, bridge.subsystemId, bridge.bus, bridge.deviceNumber, bridge.function);
        text += bridge.slotPath;
        text += Format(" parent=%d/0x%x root=%d/0x%x children=", parentResult, parentResult ? 0 : parent, rootResult,
                       rootResult ? 0 : rootBus);
        for (const uint32_t child : Children(tree, reference))
            text += Format("0x%x,", child);
        text += "\n";
    }
    return text;
}

// The bridges record writes of the tree: the secondary bus is the bus of
// the first child, or without one the root bus number; the attribute is
// written too where it differs. False where record warns that its
// recording would not replay as the library answered.
inline bool Recorded(const qmtree::cBridgeTree& tree, std::vector<qmtree::tBridge>& bridges)
{
    bridges.clear();
    const std::vector<uint32_t> listed = Listed(tree);
    std::map<uint32_t, const qmtree::tBridge*> byReference;
    for (const uint32_t reference : listed)
        byReference[reference] = tree.Find(reference);
    for (const uint32_t reference : listed)
    {
        qmtree::tBridge bridge = *tree.Find(reference);
        bridge.hasSecondaryBus = false;
        bridge.attributes.clear();
        uint32_t rootBus = 0;
        const bool hasRootBus =
            qmtree::GetAttributeU32(tree, reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &rootBus, nullptr) == 0;
        const std::vector<uint32_t> children = Children(tree, reference);
        if (!children.empty() && byReference.count(children.front()))
        {
            bridge.hasSecondaryBus = true;
            bridge.secondaryBus = byReference[children.front()]->bus;
        }
        else if (hasRootBus)
        {
            bridge.hasSecondaryBus = true;
            bridge.secondaryBus = rootBus;
        }
        if (hasRootBus && (!bridge.hasSecondaryBus || rootBus != bridge.secondaryBus))
            bridge.attributes[QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER] = rootBus;
        bridges.push_back(bridge);
    }
    const qmtree::cBridgeTree replay(bridges);
    for (const uint32_t reference : listed)
    {
        uint32_t a = 0, b = 0;
        const int32_t parentA = qmtree::GetBridgeParent(tree, reference, &a, nullptr);
        const int32_t parentB = qmtree::GetBridgeParent(replay, reference, &b, nullptr);
        if (parentA != parentB || (parentA == 0 && a != b) || Children(tree, reference) != Children(replay, reference))
            return false;
        const int32_t rootA = qmtree::GetAttributeU32(tree, reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &a, nullptr);
        const int32_t rootB =
            qmtree::GetAttributeU32(replay, reference, QMPCIBRD_ATTRIBUTE_ROOT_BUS_NUMBER, &b, nullptr);
        if (rootA != rootB || (rootA == 0 && a != b))
            return false;
    }
    return true;
}
} // namespace treeanswers
