/*
 * Turns the text of a topology file into a tTopology, one directive per line, and stops at the
 * first line it cannot accept. ParseTopology cuts the text into lines, drops comments and hands
 * the words of each non-blank line to one cParser, which picks a handler by the first word.
 * Faults, delays, answer shapes and the first session go straight into the caller's topology,
 * while bridges gather in the parser and become the tree only after the last line. A handler that
 * refuses a line leaves its reason in the parser, and ParseTopology puts the line number in front
 * of it.
 */
#include "bridge_libraries/simulator/Topology.h"

#include <cstring>
#include <set>

#include "base/format.h"
#include "bridge_libraries/tree/TopologyText.h"

namespace qmsim
{
namespace
{
using qmtree::ReadNumber;
using qmtree::ReadUnsigned;
using qmtree::SplitWords;

#define QMSIM_ENTRY_NAME(name) #name,
// Expands the same list as tEntry does, so an entry's numeric value is the index of its name here.
constexpr const char* kEntryNames[kEntryCount] = {QMPCIBRD_ENTRY_POINTS(QMSIM_ENTRY_NAME)};
#undef QMSIM_ENTRY_NAME

constexpr const char kPrefix[] = "QmPciBrd_";

// Accepts a name with or without the prefix: "QmPciBrd_GetRootBuses" and "GetRootBuses" give the
// same entry. The match is exact, case included, and `entry` is left untouched when nothing
// matches.
bool ReadEntry(const std::string& text, tEntry& entry)
{
    // sizeof counts the terminating null as well, so the 9 characters of the prefix are 10 - 1.
    const std::size_t prefixLength = sizeof kPrefix - 1;
    const std::string name = text.compare(0, prefixLength, kPrefix) == 0 ? text.substr(prefixLength) : text;
    for (unsigned i = 0; i < kEntryCount; ++i)
    {
        if (name == kEntryNames[i])
        {
            entry = static_cast<tEntry>(i);
            return true;
        }
    }
    return false;
}

class cParser
{
public:
    explicit cParser(tTopology& topology) : m_Topology(topology) {}

    // `words` must hold at least one word, since the first is read unchecked; ParseTopology skips
    // blank lines for that reason.
    bool Line(unsigned number, const std::vector<std::string>& words)
    {
        m_Number = number;
        const std::string& keyword = words[0];
        if (keyword == "bridge")
            return Bridge(words);
        if (keyword == "fault")
            return Fault(words);
        if (keyword == "grow" || keyword == "overstate" || keyword == "report")
            return Shape(words);
        if (keyword == "unterminated")
        {
            if (words.size() != 1)
                return Fail("unterminated takes no value");
            // Sets the flag for every entry, so the line may stand before or after the other shape
            // lines and may be repeated.
            for (tAnswerShape& shape : m_Topology.shapes)
                shape.unterminated = true;
            return true;
        }
        if (keyword == "delay")
            return Delay(words);
        if (keyword == "session")
        {
            int64_t value = 0;
            if (words.size() != 2 || !ReadNumber(words[1], false, INT32_MIN, INT32_MAX, value))
                return Fail("session needs one 32-bit signed number");
            // A later session line replaces an earlier one; zero and negative numbers are
            // accepted.
            m_Topology.firstSession = static_cast<int32_t>(value);
            return true;
        }
        return Fail("unknown directive '" + keyword + "'");
    }

    const std::string& Error() const { return m_Error; }

    // The bridges read, handed over once the whole file is read.
    std::vector<tBridge> TakeBridges() { return std::move(m_Bridges); }

private:
    bool Fail(const std::string& reason)
    {
        m_Error = reason;
        return false;
    }

    bool Bridge(const std::vector<std::string>& words)
    {
        tBridge bridge;
        // ReadBridgeLine is given m_Error for its reason, so this failure does not go through
        // Fail.
        if (!qmtree::ReadBridgeLine(words, bridge, m_Error))
            return false;
        m_Bridges.push_back(std::move(bridge));
        return true;
    }

    bool Fault(const std::vector<std::string>& words)
    {
        tFault fault;
        int64_t code = 0;
        if (words.size() < 3 || words.size() > 4)
            return Fail("fault needs an entry point, a code and optionally when");
        if (!ReadEntry(words[1], fault.entry))
            return Fail("unknown entry point '" + words[1] + "'");
        // Zero is refused because it is the code of a call that succeeds.
        if (!ReadNumber(words[2], false, INT32_MIN, INT32_MAX, code) || code == 0)
            return Fail("fault code must be a non-zero 32-bit number");
        fault.code = static_cast<int32_t>(code);
        fault.line = m_Number;
        if (words.size() == 4)
        {
            // Without a fourth word the fault keeps tWhen::always from its initializer. "call=3"
            // stores 3 in fault.call and selects nthCall, while "call=0" falls through to the
            // error below.
            const std::string& when = words[3];
            if (when == "always")
                fault.when = tWhen::always;
            else if (when == "second")
            {
                if (!IsTwoCallEntry(fault.entry))
                    return Fail(std::string(EntryName(fault.entry)) + " has no second call");
                fault.when = tWhen::withBuffer;
            }
            else if (when.compare(0, 5, "call=") == 0 && ReadUnsigned(when.substr(5), false, UINT32_MAX, fault.call) &&
                     fault.call > 0)
                fault.when = tWhen::nthCall;
            else
                return Fail("when must be always, second or call=N (N from 1)");
        }
        // One entry may have several faults. File order matters: a "call=2" fault has to stand
        // before an "always" fault of the same entry to have an effect.
        m_Topology.faults.push_back(fault);
        return true;
    }

    bool Delay(const std::vector<std::string>& words)
    {
        tEntry entry = tEntry::OpenSession;
        uint32_t milliseconds = 0;
        if (words.size() != 3 || !ReadEntry(words[1], entry))
            return Fail("delay needs an entry point and a time in milliseconds");
        if (!ReadUnsigned(words[2], false, UINT32_MAX, milliseconds))
            return Fail("delay needs a 32-bit unsigned number of milliseconds");
        // A second delay line for the same entry replaces the first without an error, unlike the
        // shape directives.
        m_Topology.delayMilliseconds[static_cast<unsigned>(entry)] = milliseconds;
        return true;
    }

    bool Shape(const std::vector<std::string>& words)
    {
        const std::string& keyword = words[0];
        tEntry entry = tEntry::OpenSession;
        uint32_t value = 0;
        if (words.size() != 3)
            return Fail(keyword + " needs an entry point and a number");
        if (!ReadEntry(words[1], entry) || !IsTwoCallEntry(entry))
            return Fail("'" + words[1] + "' is not a two-call entry point");
        if (!ReadUnsigned(words[2], false, UINT32_MAX, value))
            return Fail(keyword + " needs a 32-bit unsigned number");
        tAnswerShape& shape = m_Topology.shapes[static_cast<unsigned>(entry)];
        // The key uses EntryName rather than the word as written, so giving the name once with the
        // prefix and once without still counts as twice. Different keywords for one entry have
        // different keys and combine in the same shape.
        if (!m_Shaped.insert(keyword + " " + EntryName(entry)).second)
            return Fail(keyword + " given twice for " + EntryName(entry));
        if (keyword == "grow")
            shape.grow = value;
        else if (keyword == "overstate")
            shape.overstate = value;
        else
        {
            // The flag tells "report 0" from no report line at all.
            shape.hasReport = true;
            shape.report = value;
        }
        return true;
    }

    tTopology& m_Topology;
    std::vector<tBridge> m_Bridges;
    // Keyword and entry name of each shape line accepted so far, such as "grow GetRootBuses".
    std::set<std::string> m_Shaped;
    std::string m_Error;
    unsigned m_Number = 0; // of the line being read
};
} // namespace

const char* EntryName(tEntry entry)
{
    return kEntryNames[static_cast<unsigned>(entry)];
}

bool IsTwoCallEntry(tEntry entry)
{
    return entry == tEntry::FindBridgesByPciIds || entry == tEntry::GetBridgeChildren ||
           entry == tEntry::GetBusChildren || entry == tEntry::GetRootBuses || entry == tEntry::GetBridgeSlotPath;
}

bool ParseTopology(const std::string& text, tTopology& topology, std::string& error)
{
    // Drops whatever the caller's topology held, so nothing of an earlier parse mixes with this
    // one.
    topology = tTopology();
    cParser parser(topology);
    std::size_t start = 0;
    // Blank and comment lines count too, so the number matches what an editor shows. A line feed
    // at the very end of the text starts no further line.
    for (unsigned number = 1; start < text.size(); ++number)
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Only a tab, and a carriage return ending the line, are control
        // characters a line may hold, comments included: no other one can
        // end a line or hide a part of it from a person reading the file.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // otherwise be negative and be refused as control characters.
        for (const char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            {
                error = "line " + std::to_string(number) + ": " +
                        Format("control character 0x%02x", static_cast<unsigned char>(c));
                return false;
            }
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        const std::vector<std::string> words = SplitWords(line);
        if (!words.empty() && !parser.Line(number, words))
        {
            error = "line " + std::to_string(number) + ": " + parser.Error();
            return false;
        }
    }
    // Moves the bridges out of the parser, so it can be done only once, after the last line.
    topology.tree = qmtree::cBridgeTree(parser.TakeBridges());
    return true;
}
} // namespace qmsim
