// The bridge lines of the simulator's topology file (bridge_libraries/simulator/README.md),
// read and written in one place: the simulator reads them, the record
// command writes them, and a recorded tree reads back as it was written.
//
//   bridge REFERENCE id=VVVV:DDDD subsystem=VVVV:SSSS slot=TEXT address=[DDDD:]BB:DD.F [secondary=N] [attr:ID=V]...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge_libraries/tree/BridgeTree.h"

namespace qmtree
{
// The words of a line, split at spaces, tabs and carriage returns.
std::vector<std::string> SplitWords(const std::string& line);

// A whole word as a number: decimal with an optional sign, or hexadecimal
// after "0x"; with `hexadecimal` always hexadecimal, without prefix or sign.
bool ReadNumber(const std::string& text, bool hexadecimal, int64_t min, int64_t max, int64_t& value);

template <typename T>
bool ReadUnsigned(const std::string& text, bool hexadecimal, uint64_t max, T& out)
{
    int64_t value = 0;
    if (!ReadNumber(text, hexadecimal, 0, static_cast<int64_t>(max), value))
        return false;
    out = static_cast<T>(value);
    return true;
}

// The words of a "bridge" line, keyword first, into `bridge`; on failure
// false with the reason in `error` ("bad value in 'id=12345:2'").
bool ReadBridgeLine(const std::vector<std::string>& words, tBridge& bridge, std::string& error);

// The bridge as one line (without line end) that ReadBridgeLine reads back
// to the same bridge: the address with its domain, the secondary bus when
// the bridge has one, its attributes. False when the bridge cannot be
// written so: its slot path holds white space, a control character or "#",
// or its device or function number is out of range.
bool FormatBridgeLine(const tBridge& bridge, std::string& line);
} // namespace qmtree
