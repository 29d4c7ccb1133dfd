// chassis-report: loads the chassis driver the way a host application does
// (by path, exports by name) and prints what it answers for chassis models.
//
//   chassis-report [--library PATH] [--json] VENDOR MODEL [VENDOR MODEL ...]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Vedovodiv.h"
#include "platform/errorcodes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace
{
using tGetCount = int32_t(VEDOVODIV_CALL*)(const char*, const char*, int32_t*);
using tGetRootBus = int32_t(VEDOVODIV_CALL*)(const char*, const char*, uint32_t, uint32_t, uint32_t*);

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the driver reported an error
constexpr int kExitUsage = 2;

struct tModel
{
    std::string vendor;
    std::string model;
    int32_t code = 0;
    std::vector<std::vector<uint32_t>> chassis;
    int32_t busCode = 0; // first error while reading root bus numbers
};

struct tDriver
{
    tGetCount getCount = nullptr;
    tGetRootBus getRootBus = nullptr;
};

std::string DefaultLibraryPath()
{
#ifdef _WIN32
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    path.resize(path.find_last_of("\\/") + 1);
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    path.resize(path.rfind('/') + 1);
#endif
    return path + VEDO_LIBRARY_FILE;
}

bool LoadDriver(const std::string& path, tDriver& driver, std::string& error)
{
#ifdef _WIN32
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library)
    {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Through void*: FARPROC and the real signatures are unrelated types.
    driver.getCount =
        reinterpret_cast<tGetCount>(reinterpret_cast<void*>(GetProcAddress(library, "PXISA_Chassis_GetCount")));
    driver.getRootBus = reinterpret_cast<tGetRootBus>(
        reinterpret_cast<void*>(GetProcAddress(library, "PXISA_Chassis_GetPCIRootBusNumber")));
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        error = "cannot load " + path + ": " + dlerror();
        return false;
    }
    driver.getCount = reinterpret_cast<tGetCount>(dlsym(library, "PXISA_Chassis_GetCount"));
    driver.getRootBus = reinterpret_cast<tGetRootBus>(dlsym(library, "PXISA_Chassis_GetPCIRootBusNumber"));
#endif
    if (!driver.getCount || !driver.getRootBus)
    {
        error = path + " lacks the chassis functions";
        return false;
    }
    return true;
}

void Query(const tDriver& driver, tModel& model)
{
    int32_t count = 0;
    model.code = driver.getCount(model.vendor.c_str(), model.model.c_str(), &count);
    for (uint32_t chassis = 1; chassis <= static_cast<uint32_t>(count > 0 ? count : 0); ++chassis)
    {
        std::vector<uint32_t> buses;
        for (uint32_t index = 1;; ++index)
        {
            uint32_t bus = 0;
            const int32_t code = driver.getRootBus(model.vendor.c_str(), model.model.c_str(), index, chassis, &bus);
            if (code != 0)
            {
                // Past the last root bus of the chassis: the driver says -52005.
                if (code != qmapalerr_invalidParameter || index == 1)
                    model.busCode = model.busCode ? model.busCode : code;
                break;
            }
            buses.push_back(bus);
        }
        model.chassis.push_back(buses);
    }
}

std::string DescribeCode(int32_t code)
{
    const tErrorDescription description = DescribeErrorCode(code);
    std::string text = std::to_string(code);
    if (description.name)
        text += std::string(" ") + description.name + ": " + description.sentence;
    return text;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

void PrintTable(const std::vector<tModel>& models)
{
    for (const tModel& model : models)
    {
        std::printf("%s / %s: %zu chassis", model.vendor.c_str(), model.model.c_str(), model.chassis.size());
        if (model.code != 0)
            std::printf("  [%s %s]", model.code < 0 ? "error" : "warning", DescribeCode(model.code).c_str());
        std::printf("\n");
        for (size_t i = 0; i < model.chassis.size(); ++i)
        {
            std::printf("  chassis %zu: root buses", i + 1);
            for (uint32_t bus : model.chassis[i])
                std::printf(" 0x%02X", bus);
            std::printf("\n");
        }
    }
}

void PrintJson(const std::vector<tModel>& models)
{
    std::printf("[");
    for (size_t m = 0; m < models.size(); ++m)
    {
        const tModel& model = models[m];
        const tErrorDescription description = DescribeErrorCode(model.code);
        std::printf("%s\n  {\"vendor\": %s, \"model\": %s, \"code\": %d, \"name\": %s, \"count\": %zu, \"chassis\": [",
                    m ? "," : "", JsonString(model.vendor).c_str(), JsonString(model.model).c_str(),
                    static_cast<int>(model.code), description.name ? JsonString(description.name).c_str() : "null",
                    model.chassis.size());
        for (size_t i = 0; i < model.chassis.size(); ++i)
        {
            std::printf("%s[", i ? ", " : "");
            for (size_t b = 0; b < model.chassis[i].size(); ++b)
                std::printf("%s%u", b ? ", " : "", static_cast<unsigned>(model.chassis[i][b]));
            std::printf("]");
        }
        std::printf("]}");
    }
    std::printf("\n]\n");
}

int Usage()
{
    std::fprintf(stderr, "usage: chassis-report [--library PATH] [--json] VENDOR MODEL [VENDOR MODEL ...]\n");
    return kExitUsage;
}
} // namespace

int main(int argc, char** argv)
{
    std::string library = DefaultLibraryPath();
    bool json = false;
    std::vector<tModel> models;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc)
            library = argv[++i];
        else if (std::strcmp(argv[i], "--help") == 0)
            return Usage(), kExitOk;
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return Usage();
        else
            names.push_back(argv[i]);
    }
    if (names.empty() || names.size() % 2 != 0)
        return Usage();
    for (size_t i = 0; i < names.size(); i += 2)
    {
        tModel model;
        model.vendor = names[i];
        model.model = names[i + 1];
        models.push_back(model);
    }

    tDriver driver;
    std::string error;
    if (!LoadDriver(library, driver, error))
    {
        std::fprintf(stderr, "chassis-report: %s\n", error.c_str());
        return kExitFailure;
    }
    bool failed = false;
    for (tModel& model : models)
    {
        Query(driver, model);
        failed = failed || model.code < 0 || model.busCode < 0;
    }
    json ? PrintJson(models) : PrintTable(models);
    return failed ? kExitFailure : kExitOk;
}
