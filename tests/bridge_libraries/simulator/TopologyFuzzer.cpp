// Topology files of any text: whatever the simulator accepts, rewritten
// bridge by bridge, is read back to a tree that answers alike (it replays
// alike); and where chassis-report record would record it without a
// warning, its recording answers alike too (it re-records alike).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge_libraries/tree/TopologyText.h"
#include "bridge_libraries/simulator/Topology.h"
#include "tests/support/TreeAnswers.h"

namespace
{
// The bridges as topology lines; false when one cannot be written so.
bool Written(const std::vector<qmtree::tBridge>& bridges, std::string& text)
{
    text.clear();
    for (const qmtree::tBridge& bridge : bridges)
    {
        std::string line;
        if (!qmtree::FormatBridgeLine(bridge, line))
            return false;
        text += line + "\n";
    }
    return true;
}

// The tree read back from the bridges written must answer as `tree`.
void ExpectReadBackAlike(const qmtree::cBridgeTree& tree, const std::vector<qmtree::tBridge>& bridges)
{
    std::string text;
    if (!Written(bridges, text))
        return;
    qmsim::tTopology again;
    std::string error;
    if (!qmsim::ParseTopology(text, again, error) || treeanswers::Answers(again.tree) != treeanswers::Answers(tree))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qmsim::tTopology topology;
    std::string error;
    if (!qmsim::ParseTopology(std::string(reinterpret_cast<const char*>(data), size), topology, error))
        return 0;
    ExpectReadBackAlike(topology.tree, topology.tree.Bridges());
    std::vector<qmtree::tBridge> recorded;
    if (treeanswers::Recorded(topology.tree, recorded))
        ExpectReadBackAlike(topology.tree, recorded);
    return 0;
}
