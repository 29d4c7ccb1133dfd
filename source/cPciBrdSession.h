// The PCI bridge session of one discovering export: on construction the
// library is loaded and bound, then a session opened with flags 0, each step
// inside its own payload scope so failures land in the export's status; on
// destruction the session is closed, then the library unloaded. Nothing of the
// library outlives the export.
#pragma once

#include "pci_bridge/cPciBrdWrapper_sc.h"
#include "platform/status.h"

class cPciBrdSession
{
public:
    explicit cPciBrdSession(tStatus& status);
    ~cPciBrdSession();
    cPciBrdSession(const cPciBrdSession&) = delete;
    cPciBrdSession& operator=(const cPciBrdSession&) = delete;

    iPciBrdWrapper_sc& Wrapper() { return m_Wrapper; }

private:
    cPciBrdWrapper_sc m_Wrapper;
};

// Test seam: the library the exports load (null restores "qmpcibrd.dll").
// Not thread-safe; set it before any export runs.
void SetPciBridgeLibraryForTesting(const char* library);
