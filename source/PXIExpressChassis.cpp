// The chassis functions of the PXI chassis description interface.
#include "Vedovodiv.h"
#include "source/ExportFrame.h"
#include "source/cPciBrdSession.h"

extern "C" int32_t VEDOVODIV_CALL PXISA_Chassis_GetCount(const char* vendor, const char* model, int32_t* count)
{
    return RunExport(
        VEDO_EXPORT_SITE, [&] { return vendor && model && count; }, count, "count", int32_t{0},
        [&](cTraceCall& trace) {
            trace.Text("vendor", vendor);
            trace.Text("model", model);
            trace.OutPointer("count", count);
        },
        [&](cPxieChassis& chassis, tStatus& status) {
            cPciBrdSession session(status);
            return chassis.GetCount(session.Wrapper(), vendor, model, status);
        });
}

extern "C" int32_t VEDOVODIV_CALL PXISA_Chassis_GetPCIRootBusNumber(const char* vendor, const char* model,
                                                                    uint32_t rootBusIndex, uint32_t chassisIndex,
                                                                    uint32_t* rootBusNumber)
{
    return RunExport(
        VEDO_EXPORT_SITE, [&] { return vendor && model && rootBusNumber; }, rootBusNumber, "rootBusNumber",
        uint32_t{0xFFFFFFFFu},
        [&](cTraceCall& trace) {
            trace.Text("vendor", vendor);
            trace.Text("model", model);
            trace.Number("rootBusIndex", rootBusIndex);
            trace.Number("chassisIndex", chassisIndex);
            trace.OutPointer("rootBusNumber", rootBusNumber);
        },
        [&](cPxieChassis& chassis, tStatus& status) {
            return chassis.GetPciRootBusNumber(vendor, model, rootBusIndex, chassisIndex, status);
        },
        [&](cPxieChassis& chassis) {
            TraceIndexReason(chassis.CachedChassis(vendor, model), rootBusIndex, chassisIndex);
        });
}
