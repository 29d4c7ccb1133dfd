// --replay FILE: any command of the tool over a recorded (or imported) PCI
// tree, through the real driver and the simulated bridge library shipped in
// a folder of its own beside the driver (VEDO_SIMULATOR_DIRECTORY), where
// the driver never loads it by default.
//
// Linux: the folder holds the simulator under the bridge library's name and
// a link to the driver; the driver, loaded through that link, takes the
// bridge library from its own directory by full path, the simulator.
// Windows: the simulator is loaded by full path first; the driver's load
// by name then gets the module already loaded.
#pragma once

#include <cstdio>
#include <string>

// Reads `recording` once (a file or a pipe), checks it with the simulator's
// reader, points the simulator beside the driver at `driverPath` to a
// private copy of it and makes the simulator the bridge library of the run:
// on success `driverPath` is the path to load the driver by and
// `bridgeLibrary` the simulator's. False, and says why on `errors` (with the
// recording named in the error object), when the recording cannot be read,
// is malformed or the simulator is not there.
//
// The recording may be a support bundle (Bundle.h), whose topology is
// replayed; with `bundleDescriptions` the run also takes its descriptions
// and registry value (InstallBundle, CaseBundle.h) in place of the
// installation's.
bool StartReplay(const std::string& recording, std::string& driverPath, std::string& bridgeLibrary, FILE* errors,
                 bool bundleDescriptions = false);
