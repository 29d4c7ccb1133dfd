/* A host linked against the driver that calls each export once between two
 * marker look-ups, so that a system call trace of it shows what the calls
 * themselves open. It prints what each call returned. */
#include <stdio.h>
#include <unistd.h>

#include "Vedovodiv.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s VENDOR MODEL\n", argv[0]);
        return 2;
    }
    int32_t count = -1;
    uint32_t bus = 0;
    (void)access("vedo-trace-host-begin", F_OK);
    const int32_t discovered = PXISA_Chassis_GetCount(argv[1], argv[2], &count);
    const int32_t found = PXISA_Chassis_GetPCIRootBusNumber(argv[1], argv[2], 1, 1, &bus);
    int32_t cached = -1;
    const int32_t noCache = QMPXI_Chassis_GetCount_NoCache(argv[1], argv[2], &cached);
    const int32_t updated = QMPXI_Chassis_UpdateCache();
    const int32_t refused = PXISA_Chassis_GetCount(argv[1], NULL, &count);
    (void)access("vedo-trace-host-end", F_OK);
    printf("%d %d %d 0x%x %d %d %d %d\n", (int)discovered, (int)count, (int)found, (unsigned)bus, (int)noCache,
           (int)cached, (int)updated, (int)refused);
    return 0;
}
