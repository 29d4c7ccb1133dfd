/* An example host: it calls the four exports for the chassis model given and
 * prints what each returned. The Windows SDK ships it (examples/), the
 * section "Develop without hardware" of the SDK's README runs it against
 * the simulated PCI bridge library, and the package tests build it against
 * each package the way its users build (pkg-config, find_package, the SDK's
 * import libraries). */
#include <stdio.h>

#include <Vedovodiv.h>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: %s VENDOR MODEL\n", argv[0]);
        return 2;
    }
    int32_t count = -1;
    int32_t code = PXISA_Chassis_GetCount(argv[1], argv[2], &count);
    printf("PXISA_Chassis_GetCount %d count %d\n", (int)code, (int)count);

    uint32_t bus = 0;
    code = PXISA_Chassis_GetPCIRootBusNumber(argv[1], argv[2], 1, 1, &bus);
    printf("PXISA_Chassis_GetPCIRootBusNumber %d bus 0x%x\n", (int)code, (unsigned)bus);

    count = -1;
    code = QMPXI_Chassis_GetCount_NoCache(argv[1], argv[2], &count);
    printf("QMPXI_Chassis_GetCount_NoCache %d count %d\n", (int)code, (int)count);

    code = QMPXI_Chassis_UpdateCache();
    printf("QMPXI_Chassis_UpdateCache %d\n", (int)code);
    return 0;
}
