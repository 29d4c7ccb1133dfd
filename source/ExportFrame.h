// The frame every exported function runs in: a fresh status record, the
// unavailable check, the chassis manager's lock for the whole call, and the
// barrier that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>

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

// What a frame tells the trace while tracing is off: nothing, at no cost.
struct tNoTrace
{
    struct tNotCurrent
    {
    };
    tNotCurrent MakeCurrent(const tStatus&) { return {}; }
    template <class tArguments>
    void Begin(const char*, tArguments&&)
    {
    }
    template <class tValue>
    void Result(const char*, tValue)
    {
    }
    template <class tExplain, class tManager>
    void Explain(tExplain&&, tManager&, const tStatus&)
    {
    }
    void Finish(const tStatus&, const char* = nullptr) {}
};

// An export without reasons of its own for the trace.
struct tNoExplanation
{
    void operator()(cPxieChassis&) const {}
};

// `valid` is a bool, or a test of the arguments the frame makes where the
// compiler sees which pointers it found set.
template <class tValid>
bool ArgumentsValid(tValid& valid)
{
    if constexpr (std::is_invocable_r_v<bool, tValid&>)
        return valid();
    else
        return valid;
}

// The trace's reason for -52003.
constexpr char kNotInitialised[] = "the library is not initialised: its attach failed, or it is being unloaded";

// The frame itself, told to `trace` (cTraceCall or tNoTrace).
template <class tTrace, class tValid, class tOut, class tArguments, class tBody, class tExplain>
VEDO_EXPORT_FRAME int32_t RunExportFrame(tTrace& trace, const tExportSite& site, tValid&& valid, tOut* out,
                                         const char* outName, tOut failed, tArguments&& arguments, tBody&& body,
                                         tExplain&& explain)
{
    tStatus status;
    InitStatus(status);
    trace.Begin(site.name, arguments);
    // A call with a bad argument never touches the manager, so it is not
    // counted in: it only tells the missing module apart.
    if (!ArgumentsValid(valid))
    {
        if (GetChassisManager())
        {
            SetStatus(status, qmapalerr_invalidParameter, kComponentName, site.file, site.line);
            trace.Finish(status, "an argument is a null pointer");
            return status.code;
        }
        SetStatus(status, qmapalerr_unavailable, kComponentName, site.file, site.line);
        trace.Finish(status, kNotInitialised);
        return status.code;
    }
    const cModuleCall call;
    cPxieChassis* manager = call.Manager();
    if (!manager)
    {
        SetStatus(status, qmapalerr_unavailable, kComponentName, site.file, site.line);
        trace.Finish(status, kNotInitialised);
        return status.code;
    }

    {
        const tCriticalSectionGuard guard(manager->Lock());
        const cModuleCall::cCountedOut countedOut;
        [[maybe_unused]] const auto current = trace.MakeCurrent(status);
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
        trace.Explain(explain, *manager, status);
        if (out)
        {
            *out = result;
            trace.Result(outName, result);
        }
    }
    trace.Finish(status);
    return status.code;
}

// Runs `body(manager, status)` under the manager's lock and returns the
// status code. `out` (may be null for exports without one) receives the
// body's result, or `failed` when the body did not complete, before the lock
// is left; `outName` names it in the trace. `site` names the export for the
// unavailable and bad-argument errors. `valid` is a bool or a test of the
// arguments (see ArgumentsValid); when it fails nothing runs and nothing is
// written: -52005. `arguments(trace)` gives the trace
// the call's arguments (source/Trace.h), and after a failure of the body
// `explain(manager)` adds the export's own reasons (source/Trace.h); both run
// only while tracing is on, when the frame costs one test of the cached
// trace level more than without a trace.
template <class tValid, class tOut, class tArguments, class tBody, class tExplain = tNoExplanation>
VEDO_EXPORT_FRAME int32_t RunExport(const tExportSite& site, tValid&& valid, tOut* out, const char* outName,
                                    tOut failed, tArguments&& arguments, tBody&& body, tExplain&& explain = tExplain())
{
    if (IsTraceOn())
    {
        cTraceCall trace;
        return RunExportFrame(trace, site, valid, out, outName, failed, arguments, body, explain);
    }
    tNoTrace none;
    return RunExportFrame(none, site, valid, out, outName, failed, arguments, body, explain);
}
