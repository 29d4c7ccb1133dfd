// The import command: what users attach to a report, lspci's text
// (`lspci -vvv -nn`, with or without -D, names or not) and its hexadecimal
// dumps (`lspci -xxx`, `-xxxx`), each also with -P or -PP (devices named by
// their path through the bridges above them), turned into a topology of the
// simulated bridge library (bridge_libraries/simulator/README.md). Bridges, references and
// slot paths are those the Linux bridge library makes of the same machine,
// so replaying an import answers as a recording of that machine does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bridge_libraries/tree/BridgeTree.h"

struct tImport
{
    // In PCI address order, numbered as the Linux bridge library numbers them.
    std::vector<qmtree::tBridge> bridges;
    // What the input lacks, each naming the device ("0000:01:00.0: ...").
    std::vector<std::string> warnings;
};

// Reads lspci's output. False, with the reason in `error`, when nothing
// can be imported: no device, no number shown, or bus numbers that
// contradict each other.
bool ImportLspci(const std::string& text, tImport& result, std::string& error);

// The topology text of an import: a header naming `source` and the
// warnings, the two fault lines that keep a replay as read-only as the
// machine, then one line per bridge.
std::string ImportedTopology(const tImport& result, const std::string& source);

// chassis-report import FILE: the topology on `out`, warnings and errors on
// `errors`. 0 when complete, 1 after an error (nothing written) or when the
// input lacked something (written, with the warnings).
int ImportCommand(const std::string& path, FILE* out, FILE* errors);
