/* A host built for the Microsoft ABI with no C run-time library, as a Visual
 * C++ program that links the SDK's Vedovodiv.lib: its own entry point, and
 * nothing from kernel32.dll but what it declares below. zip-test.sh builds it
 * with clang for *-pc-windows-msvc and lld-link, directly and through the
 * archive's CMake package, and runs it beside the archived driver and
 * simulator over the archived demo system: two QX-1084 chassis, root buses
 * 0x03 0x08 0x0D 0x12 and 0x22 0x28 0x2E 0x34.
 *
 * It calls the four exports as the header declares them and checks each
 * answer, checks that GetProcAddress finds each by name and by ordinal, and
 * on x86 calls each once more through a thunk that measures the stack, since
 * a caller of a __stdcall function leaves removing the arguments to it. It prints one line per check and exits with the
 * number of failed checks. */
#include <Vedovodiv.h>

typedef void* HostHandle;
__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);
__declspec(dllimport) HostHandle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HostHandle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) HostHandle __stdcall GetModuleHandleA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(HostHandle module, const char* name);

#define HOST_STD_OUTPUT ((unsigned long)-11)

static unsigned int failures;

static void Write(const char* text)
{
    unsigned long size = 0;
    while (text[size] != '\0')
        ++size;
    unsigned long written = 0;
    WriteFile(GetStdHandle(HOST_STD_OUTPUT), text, size, &written, 0);
}

/* Every number shown lies in -2^31 .. 2^32-1: 32-bit arithmetic, since x86
 * has no 64-bit division without the run-time library. */
static void WriteNumber(int64_t value)
{
    char digits[16];
    int at = (int)sizeof digits - 1;
    digits[at] = '\0';
    uint32_t magnitude = value < 0 ? (uint32_t)-value : (uint32_t)value;
    do
    {
        digits[--at] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--at] = '-';
    Write(digits + at);
}

/* One line: "ok WHAT: CODE VALUE" or "FAIL WHAT: CODE VALUE, expected ...". */
static void Check(const char* what, int32_t code, int64_t value, int32_t expectedCode, int64_t expectedValue)
{
    int good = code == expectedCode && value == expectedValue;
    if (!good)
        ++failures;
    Write(good ? "ok " : "FAIL ");
    Write(what);
    Write(": ");
    WriteNumber(code);
    Write(" ");
    WriteNumber(value);
    if (!good)
    {
        Write(", expected ");
        WriteNumber(expectedCode);
        Write(" ");
        WriteNumber(expectedValue);
    }
    Write("\r\n");
}

/* A host that loads the driver itself finds the function the import
 * library bound, by the plain name and by the ordinal alike. */
static void CheckLookup(HostHandle driver, const char* name, uint32_t ordinal, const void* imported)
{
    const void* byName = GetProcAddress(driver, name);
    const void* byOrdinal = GetProcAddress(driver, (const char*)(uintptr_t)ordinal);
    int good = imported != 0 && byName == imported && byOrdinal == imported;
    if (!good)
        ++failures;
    Write(good ? "ok " : "FAIL ");
    Write("GetProcAddress ");
    Write(name);
    Write(" and ordinal ");
    WriteNumber(ordinal);
    Write(good ? ": the imported function\r\n" : ": not the imported function\r\n");
}

#if defined(_M_IX86)
/* Calls function with count 32-bit arguments pushed right to left and
 * returns its result; *left is how many bytes of them it left on the stack
 * (0 when it removed exactly its own). */
static int32_t CallMeasured(const void* function, const uint32_t* arguments, uint32_t count, int32_t* left)
{
    int32_t result;
    int32_t remaining;
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "movl %[count], %%ecx\n"
                     "1:\n\t"
                     "jecxz 2f\n\t"
                     "pushl -4(%[arguments],%%ecx,4)\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n"
                     "2:\n\t"
                     "calll *%[function]\n\t"
                     "movl %%esi, %%edx\n\t"
                     "subl %%esp, %%edx\n\t"
                     "movl %%esi, %%esp"
                     : "=a"(result), "=d"(remaining)
                     : [function] "r"(function), [arguments] "r"(arguments), [count] "r"(count)
                     : "ecx", "esi", "memory", "cc");
    *left = remaining;
    return result;
}

static void CheckStack(const char* what, const void* function, const uint32_t* arguments, uint32_t count,
                       int32_t expectedCode)
{
    int32_t left = -1;
    int32_t code = CallMeasured(function, arguments, count, &left);
    Check(what, code, left, expectedCode, 0);
}
#endif

void HostEntry(void)
{
    static const char vendor[] = "Quellmark";
    static const char model[] = "QX-1084";
    static const char unknown[] = "QX-9999";

    int32_t count = -1;
    int32_t code = PXISA_Chassis_GetCount(vendor, model, &count);
    Check("PXISA_Chassis_GetCount QX-1084", code, count, 0, 2);

    uint32_t bus = 0;
    code = PXISA_Chassis_GetPCIRootBusNumber(vendor, model, 1, 1, &bus);
    Check("PXISA_Chassis_GetPCIRootBusNumber root bus 1 of chassis 1", code, bus, 0, 0x03);
    /* The root bus index comes before the chassis index. */
    code = PXISA_Chassis_GetPCIRootBusNumber(vendor, model, 4, 2, &bus);
    Check("PXISA_Chassis_GetPCIRootBusNumber root bus 4 of chassis 2", code, bus, 0, 0x34);
    code = PXISA_Chassis_GetPCIRootBusNumber(vendor, model, 5, 1, &bus);
    Check("PXISA_Chassis_GetPCIRootBusNumber root bus 5 of chassis 1", code, bus, -52005, 0xFFFFFFFFu);

    count = -1;
    code = QMPXI_Chassis_GetCount_NoCache(vendor, model, &count);
    Check("QMPXI_Chassis_GetCount_NoCache QX-1084", code, count, 0, 2);

    count = -1;
    code = PXISA_Chassis_GetCount(vendor, unknown, &count);
    Check("PXISA_Chassis_GetCount QX-9999", code, count, -313331, 0);

    code = QMPXI_Chassis_UpdateCache();
    Check("QMPXI_Chassis_UpdateCache", code, 0, 0, 0);

    HostHandle driver = GetModuleHandleA("Vedovodiv.dll");
    CheckLookup(driver, "PXISA_Chassis_GetCount", 201, (const void*)&PXISA_Chassis_GetCount);
    CheckLookup(driver, "PXISA_Chassis_GetPCIRootBusNumber", 202, (const void*)&PXISA_Chassis_GetPCIRootBusNumber);
    CheckLookup(driver, "QMPXI_Chassis_GetCount_NoCache", 203, (const void*)&QMPXI_Chassis_GetCount_NoCache);
    CheckLookup(driver, "QMPXI_Chassis_UpdateCache", 204, (const void*)&QMPXI_Chassis_UpdateCache);

#if defined(_M_IX86)
    uint32_t getCount[] = {(uint32_t)(uintptr_t)vendor, (uint32_t)(uintptr_t)model, (uint32_t)(uintptr_t)&count};
    CheckStack("stack after PXISA_Chassis_GetCount", (const void*)&PXISA_Chassis_GetCount, getCount, 3, 0);
    uint32_t getBus[] = {(uint32_t)(uintptr_t)vendor, (uint32_t)(uintptr_t)model, 4, 2, (uint32_t)(uintptr_t)&bus};
    CheckStack("stack after PXISA_Chassis_GetPCIRootBusNumber", (const void*)&PXISA_Chassis_GetPCIRootBusNumber, getBus,
               5, 0);
    Check("PXISA_Chassis_GetPCIRootBusNumber measured: root bus 4 of chassis 2", 0, bus, 0, 0x34);
    CheckStack("stack after QMPXI_Chassis_GetCount_NoCache", (const void*)&QMPXI_Chassis_GetCount_NoCache, getCount, 3,
               0);
    CheckStack("stack after QMPXI_Chassis_UpdateCache", (const void*)&QMPXI_Chassis_UpdateCache, 0, 0, 0);
#endif

    ExitProcess(failures);
}
