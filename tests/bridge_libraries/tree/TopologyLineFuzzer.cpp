// Bridge lines of any text: whatever reads as a bridge and can be written
// reads back from what was written as the same bridge, written the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge_libraries/tree/TopologyText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> words = qmtree::SplitWords(text.substr(start, end - start));
        start = end + 1;
        qmtree::tBridge bridge;
        std::string error;
        std::string line;
        if (words.empty() || !qmtree::ReadBridgeLine(words, bridge, error) || !qmtree::FormatBridgeLine(bridge, line))
            continue;
        qmtree::tBridge again;
        std::string second;
        if (!qmtree::ReadBridgeLine(qmtree::SplitWords(line), again, error) ||
            !qmtree::FormatBridgeLine(again, second) || second != line || again.bus != bridge.bus ||
            again.attributes != bridge.attributes || again.slotPath != bridge.slotPath)
            std::abort();
    }
    return 0;
}
