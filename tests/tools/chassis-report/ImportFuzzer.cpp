// lspci's output of any text: whatever the import accepts, the simulator
// reads back from the topology written as the bridges imported (it replays
// alike), and a recording of that replay answers alike (it re-records
// alike).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge_libraries/simulator/Topology.h"
#include "tests/support/TreeAnswers.h"
#include "tools/chassis-report/Import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    tImport result;
    std::string error;
    if (!ImportLspci(text, result, error))
        return 0;
    qmsim::tTopology replay;
    if (!qmsim::ParseTopology(ImportedTopology(result, text.substr(0, 64)), replay, error) ||
        replay.tree.Size() != result.bridges.size() ||
        treeanswers::Answers(replay.tree) != treeanswers::Answers(qmtree::cBridgeTree(result.bridges)))
        std::abort();
    std::vector<qmtree::tBridge> recorded;
    if (!treeanswers::Recorded(replay.tree, recorded) ||
        treeanswers::Answers(qmtree::cBridgeTree(recorded)) != treeanswers::Answers(replay.tree))
        std::abort();
    return 0;
}
