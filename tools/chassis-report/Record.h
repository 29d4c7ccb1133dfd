// The record command: the PCI bridge tree that the bridge library beside the
// driver reports, written as a topology file of the simulated bridge library
// (bridge_libraries/simulator/README.md), so the machine's tree can be replayed anywhere.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "pci_bridge/cPciBrdWrapper_sc.h"

// The bridge library the driver at `driverPath` loads: the file of that
// name in the driver's directory.
std::string BridgeLibraryBeside(const std::string& driverPath);

// The library at `libraryPath` bound with the driver's own binding, with a
// session open as the driver opens one (flags 0); null after a failure,
// which goes to `errors`. Destroying it closes the session and unloads the
// library.
std::unique_ptr<cPciBrdWrapper_sc> OpenBridgeSession(const std::string& libraryPath, FILE* errors);

// Reads every bridge through the library's entry points, with the driver's
// own binding, and writes the topology text to `out`. Returns 0 when the
// recording replays as the library answered, 1 after an error (nothing or
// part written) or when it would not (the differences go to `errors`).
int RecordTree(const std::string& libraryPath, FILE* out, FILE* errors);
// The same, the text in `topology`.
int RecordTopology(const std::string& libraryPath, std::string& topology, FILE* errors);

// The system the tool runs on ("Linux 6.1.0-18-amd64 x86_64"), and the time
// now in UTC ("2026-03-01T10:00:00Z"), as a recording names them.
std::string MachineName();
std::string UtcNow();
