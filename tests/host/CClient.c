/* A C host application linked against the import library: the header and
 * the calling convention must work from C. */
#include <stdio.h>

#include "Vedovodiv.h"

int main(void)
{
    int32_t count = -1;
    uint32_t bus = 0;
    int32_t code = QMPXI_Chassis_GetCount_NoCache("Vendor", "Model", &count);
    if (code != 0 || count != 0)
    {
        printf("GetCount_NoCache: code %d, count %d\n", (int)code, (int)count);
        return 1;
    }
    code = PXISA_Chassis_GetPCIRootBusNumber("Vendor", "Model", 1, 1, &bus);
    if (code != -52005 || bus != 0xFFFFFFFFu)
    {
        printf("GetPCIRootBusNumber: code %d, bus %u\n", (int)code, (unsigned)bus);
        return 1;
    }
    puts("ok");
    return 0;
}
