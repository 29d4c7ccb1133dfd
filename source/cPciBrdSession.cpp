#include "source/cPciBrdSession.h"

#include "platform/payload.h"

namespace
{
const char* g_Library = kPciBridgeLibraryName;
} // namespace

void SetPciBridgeLibraryForTesting(const char* library)
{
    g_Library = library ? library : kPciBridgeLibraryName;
}

// The scope is a temporary of the initialiser: it merges the binding's
// outcome into the status as soon as the wrapper is built.
cPciBrdSession::cPciBrdSession(tStatus& status) : m_Wrapper(tPayloadScope(status).Payload(), g_Library)
{
    CallWithPayload(status, [&](tPayload& payload) { m_Wrapper.Open(0, payload); });
}

cPciBrdSession::~cPciBrdSession()
{
    m_Wrapper.Close();
}
