// The frame every exported function runs in: a fresh status record, the
// unavailable check, the chassis manager's lock for the whole call, and the
// barrier that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <new>

#include "platform/errorcodes.h"
#include "platform/fastmutex.h"
#include "platform/status.h"
#include "source/Module.h"
#include "source/qm/cPxieChassis.h"

// Runs `body(manager, status)` under the manager's lock and returns the
// status code. `out` (may be null for exports without one) receives the
// body's result, or `failed` when the body did not complete. `file` and `line`
// name the export for the unavailable and bad-argument errors. With
// `argumentsValid` false nothing runs and nothing is written: -52005.
template <class tOut, class tBody>
int32_t RunExport(const char* file, int32_t line, bool argumentsValid, tOut* out, tOut failed, tBody&& body)
{
    tStatus status;
    InitStatus(status);
    cPxieChassis* manager = GetChassisManager();
    if (!manager)
    {
        SetStatus(status, qmapalerr_unavailable, kComponentName, file, line);
        return status.code;
    }
    if (!argumentsValid)
    {
        SetStatus(status, qmapalerr_invalidParameter, kComponentName, file, line);
        return status.code;
    }

    tOut result = failed;
    try
    {
        tCriticalSectionGuard guard(manager->Lock());
        result = body(*manager, status);
    }
    catch (const std::bad_alloc&)
    {
        result = failed;
        SetStatus(status, qmapalerr_memoryFull, kComponentName, file, line);
    }
    catch (...)
    {
        result = failed;
        SetStatus(status, qmapalerr_internalError, kComponentName, file, line);
    }
    if (out)
        *out = result;
    return status.code;
}
