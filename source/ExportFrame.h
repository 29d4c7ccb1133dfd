// The frame every exported function runs in: a fresh status record, the
// unavailable check, the chassis manager's lock for the whole call, and the
// barrier that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <new>

#if defined(__linux__) && defined(__GLIBCXX__)
// glibc cancels a thread by unwinding its stack with this exception. Its
// handler is given no exception object, so the reference it binds is null by
// design: the sanitizer's null check stays out of the frame.
#include <cxxabi.h>
#define VEDO_FORCED_UNWIND 1
#define VEDO_EXPORT_FRAME __attribute__((no_sanitize("null")))
#else
#define VEDO_EXPORT_FRAME
#endif

#include "platform/errorcodes.h"
#include "platform/fastmutex.h"
#include "platform/status.h"
#include "source/Module.h"
#include "source/Trace.h"
#include "source/qm/cPxieChassis.h"

// The export a frame runs: its name and the source site of its own errors.
struct tExportSite
{
    const char* name;
    const char* file;
    int32_t line;
};
#define VEDO_EXPORT_SITE (tExportSite{__func__, __FILE__, __LINE__})

// Runs `body(manager, status)` under the manager's lock and returns the
// status code. `out` (may be null for exports without one) receives the
// body's result, or `failed` when the body did not complete, before the lock
// is left; `outName` names it in the trace. `site` names the export for the
// unavailable and bad-argument errors. With `argumentsValid` false nothing
// runs and nothing is written: -52005. `arguments(trace)` gives the trace
// the call's arguments (source/Trace.h); it runs only while tracing is on.
template <class tOut, class tArguments, class tBody>
VEDO_EXPORT_FRAME int32_t RunExport(const tExportSite& site, bool argumentsValid, tOut* out, const char* outName,
                                    tOut failed, tArguments&& arguments, tBody&& body)
{
    tStatus status;
    InitStatus(status);
    cTraceCall trace;
    trace.Begin(site.name, arguments);
    const tModuleCall call;
    cPxieChassis* manager = call.Manager();
    if (!manager)
    {
        SetStatus(status, qmapalerr_unavailable, kComponentName, site.file, site.line);
        trace.Finish(status, "the library is not initialised: its attach failed, or it is being unloaded");
        return status.code;
    }
    if (!argumentsValid)
    {
        SetStatus(status, qmapalerr_invalidParameter, kComponentName, site.file, site.line);
        trace.Finish(status, "an argument is a null pointer");
        return status.code;
    }

    {
        const tCriticalSectionGuard guard(manager->Lock());
        const cTraceCall::tCurrent current(trace, status);
        tOut result = failed;
        try
        {
            result = body(*manager, status);
        }
#ifdef VEDO_FORCED_UNWIND
        catch (abi::__forced_unwind&)
        {
            // A thread cancelled inside a call ends as cancelled; the guards
            // leave the lock and the call on the way out.
            throw;
        }
#endif
        catch (const std::bad_alloc&)
        {
            SetStatus(status, qmapalerr_memoryFull, kComponentName, site.file, site.line);
        }
        catch (...)
        {
            SetStatus(status, qmapalerr_internalError, kComponentName, site.file, site.line);
        }
        if (out)
        {
            *out = result;
            trace.Result(outName, result);
        }
    }
    trace.Finish(status);
    return status.code;
}
