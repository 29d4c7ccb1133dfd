#include "bridge_libraries/tree/LinuxNumbering.h"

#include <bitset>

namespace qmtree
{
uint32_t LinuxBridgeReference(uint32_t domain, uint32_t bus, uint32_t device, uint32_t function)
{
    const uint32_t packed = domain <= 0xFFFF ? domain : 0xFFFF - (domain & 0xFFFF);
    return packed << 16 | (bus & 0xFF) << 8 | (device & 0x1F) << 3 | (function & 7);
}

std::map<uint64_t, uint8_t> AssignSlotPathKinds(const std::vector<uint64_t>& roots)
{
    std::map<uint64_t, uint8_t> kinds;
    std::bitset<256> numbers;
    for (const uint64_t root : roots)
    {
        kinds.emplace(root, 0);
        numbers.set(static_cast<std::size_t>(root & 0xFF));
    }
    std::bitset<256> taken;
    std::vector<uint64_t> pending;
    for (auto& root : kinds)
    {
        const unsigned bus = static_cast<unsigned>(root.first & 0xFF);
        if (!taken.test(bus))
        {
            taken.set(bus);
            root.second = static_cast<uint8_t>(bus);
        }
        else
            pending.push_back(root.first);
    }
    for (const uint64_t key : pending)
    {
        unsigned choice = 256;
        for (unsigned kind = 0; kind < 256 && choice == 256; ++kind)
            if (!taken.test(kind) && !numbers.test(kind))
                choice = kind;
        for (unsigned kind = 0; kind < 256 && choice == 256; ++kind)
            if (!taken.test(kind))
                choice = kind;
        if (choice == 256)
            choice = static_cast<unsigned>(key & 0xFF);
        else
            taken.set(choice);
        kinds[key] = static_cast<uint8_t>(choice);
    }
    return kinds;
}
} // namespace qmtree
