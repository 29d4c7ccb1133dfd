// One file for a support case: `chassis-report record --bundle` gathers what
// the desk needs into a bundle (Bundle.h), and `--replay BUNDLE` installs its
// descriptions where the driver reads them for the run.
#pragma once

#include <cstdio>
#include <string>

#include "Bundle.h"
#include "Diagnose.h"

// record --bundle: the PCI bridge tree read through `bridgeLibrary` as a
// topology (as record writes it), every entry of the description directory
// the registry names (the content of each regular file as it is, up to the
// size a description may have), the registry value(s) the driver reads, the
// versions of the tool, the driver at `driverPath` and the bridge library,
// the platform and the VEDOVODIV_* and QMPCIBRD_* settings, written to
// `out`. A tree that cannot be read is named in the bundle, which is still
// written. Returns 0 when everything was recorded and the tree replays as
// the library answered, 1 otherwise (what went wrong on `errors`; nothing is
// written when the bundle would be larger than a bundle may be).
int RecordBundle(const std::string& driverPath, const std::string& bridgeLibrary, FILE* out, FILE* errors);

// The version a library file names (a version note on Linux, the version
// resource on Windows), or "unknown".
std::string FileVersion(const std::string& path);

// For --replay of a bundle: its description directory in a scratch
// installation of the run's own (removed when the process ends), named by a
// registry of the run's own (UsePrivateRegistry) as the bundle's registry
// value named the machine's, so that the driver meets what it met there: a
// value without its trailing separator, or none, or a directory that could
// not be listed, stays so. An entry this system cannot hold (a name Windows
// does not allow, a pipe on Windows) is left out with a note on `errors`.
// False, with the reason in `why`, when the installation cannot be made.
bool InstallBundle(const bundle::tBundle& bundle, FILE* errors, tWords& why);
