#include "bridge_libraries/tree/BridgeTree.h"

#include <unordered_set>

namespace qmtree
{
cBridgeTree::cBridgeTree(std::vector<tBridge> bridges) : m_Bridges(std::move(bridges))
{
    m_ByReference.reserve(m_Bridges.size());
    m_BehindBus.reserve(m_Bridges.size());
    for (std::size_t i = 0; i < m_Bridges.size(); ++i)
    {
        const tBridge& bridge = m_Bridges[i];
        m_ByReference.emplace(bridge.reference, i);
        if (bridge.hasSecondaryBus)
            m_BehindBus.emplace(bridge.secondaryBus, i);
        m_OnBus[bridge.bus].push_back(i);
    }
}

const tBridge* cBridgeTree::Find(uint32_t reference) const
{
    const auto found = m_ByReference.find(reference);
    return found == m_ByReference.end() ? nullptr : &m_Bridges[found->second];
}

tBridge* cBridgeTree::Find(uint32_t reference)
{
    const auto found = m_ByReference.find(reference);
    return found == m_ByReference.end() ? nullptr : &m_Bridges[found->second];
}

const tBridge* cBridgeTree::BehindBus(uint32_t bus) const
{
    const auto found = m_BehindBus.find(bus);
    return found == m_BehindBus.end() ? nullptr : &m_Bridges[found->second];
}

std::vector<uint32_t> cBridgeTree::OnBus(uint32_t bus) const
{
    std::vector<uint32_t> references;
    const auto found = m_OnBus.find(bus);
    if (found != m_OnBus.end())
    {
        references.reserve(found->second.size());
        for (const std::size_t index : found->second)
            references.push_back(m_Bridges[index].reference);
    }
    return references;
}

std::vector<uint32_t> cBridgeTree::RootBuses() const
{
    std::vector<uint32_t> roots;
    std::unordered_set<uint32_t> seen;
    for (const tBridge& bridge : m_Bridges)
    {
        if (!ParentOf(bridge) && seen.insert(bridge.bus).second)
            roots.push_back(bridge.bus);
    }
    return roots;
}

std::string FormatSlotPath(uint8_t kind, const uint8_t* elements, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(5 + 3 * count);
    text += "MR";
    text += kDigits[kind >> 4];
    text += kDigits[kind & 0xF];
    text += ':';
    for (std::size_t i = 0; i < count; ++i)
    {
        if (i)
            text += ',';
        text += kDigits[elements[i] >> 4];
        text += kDigits[elements[i] & 0xF];
    }
    return text;
}
} // namespace qmtree
