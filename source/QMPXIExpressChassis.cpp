// The library's own additions to the chassis functions.
#include "Vedovodiv.h"
#include "source/ExportFrame.h"
#include "source/cPciBrdSession.h"

extern "C" int32_t VEDOVODIV_CALL QMPXI_Chassis_GetCount_NoCache(const char* vendor, const char* model, int32_t* count)
{
    return RunExport(
        VEDO_EXPORT_SITE, [&] { return vendor && model && count; }, count, "count", int32_t{0},
        [&](cTraceCall& trace) {
            trace.Text("vendor", vendor);
            trace.Text("model", model);
            trace.OutPointer("count", count);
        },
        [&](cPxieChassis& chassis, tStatus& status) { return chassis.GetCountNoCache(vendor, model, status); });
}

extern "C" int32_t VEDOVODIV_CALL QMPXI_Chassis_UpdateCache(void)
{
    return RunExport(
        VEDO_EXPORT_SITE, true, static_cast<int32_t*>(nullptr), nullptr, int32_t{0}, [](cTraceCall&) {},
        [&](cPxieChassis& chassis, tStatus& status) {
            cPciBrdSession session(status);
            chassis.UpdateCache(session.Wrapper(), status);
            return int32_t{0};
        });
}
