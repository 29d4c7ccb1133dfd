// The simulated PCI tree and the injected faults, as read from the topology
// file (format in README.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_libraries/api/qmpcibrd_api.h"
#include "bridge_libraries/tree/Answers.h"
#include "bridge_libraries/tree/BridgeTree.h"

namespace qmsim
{
#define QMSIM_ENTRY_ENUM(name) name,
enum class tEntry : unsigned
{
    QMPCIBRD_ENTRY_POINTS(QMSIM_ENTRY_ENUM)
};
#undef QMSIM_ENTRY_ENUM
constexpr unsigned kEntryCount = 18;

// The entry point's name without the "QmPciBrd_" prefix.
const char* EntryName(tEntry entry);
// True for the entry points that answer with the two-call protocol.
bool IsTwoCallEntry(tEntry entry);

using tBridge = qmtree::tBridge;
using tAnswerShape = qmtree::tAnswerShape;

enum class tWhen
{
    always,
    nthCall,   // only the n-th call since the library was loaded
    withBuffer // only the second call of a two-call query (a buffer is passed)
};

struct tFault
{
    tEntry entry = tEntry::OpenSession;
    int32_t code = 0;
    tWhen when = tWhen::always;
    uint32_t call = 0;
    unsigned line = 0; // of the topology file, for the reason of a call it fails
};

struct tTopology
{
    qmtree::cBridgeTree tree;   // the bridges in file order
    std::vector<tFault> faults; // in file order; the first that applies wins
    // Hostile answers of the two-call entry points; `unterminated` is set in
    // every shape when the file says so.
    tAnswerShape shapes[kEntryCount];
    int32_t firstSession = 1;
    uint32_t delayMilliseconds[kEntryCount] = {}; // each call of the entry waits this long first
};

// The longest topology file read, 64 MiB: far more than the recording of
// any machine, and as much as import reads of lspci's output. A longer file
// is refused before it can take the memory of the process that loads it.
constexpr std::size_t kMaxTopologyBytes = std::size_t{64} << 20;

// Reads a topology text; on failure returns false with "line N: reason" in
// `error` and leaves `topology` unspecified.
bool ParseTopology(const std::string& text, tTopology& topology, std::string& error);
} // namespace qmsim
