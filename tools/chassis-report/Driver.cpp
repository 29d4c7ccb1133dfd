#include "Driver.h"

#include <algorithm>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#endif

namespace
{
std::string ProgramDirectory()
{
#ifdef _WIN32
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1);
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1);
#endif
}
} // namespace

std::string cDriver::DefaultPath()
{
    const std::string beside = ProgramDirectory() + VEDO_LIBRARY_FILE;
#ifndef _WIN32
    // Installed trees keep programs in bin/ and libraries in the library
    // directory (lib/x86_64-linux-gnu), or in lib/ in a tree laid out by hand.
    if (std::ifstream(beside))
        return beside;
    const std::string installed = ProgramDirectory() + VEDO_INSTALLED_LIBRARY_DIRECTORY + VEDO_LIBRARY_FILE;
    if (std::ifstream(installed))
        return installed;
    return ProgramDirectory() + "../lib/" + VEDO_LIBRARY_FILE;
#else
    return beside;
#endif
}

bool cDriver::Load(const std::string& path, std::string& error)
{
#ifdef _WIN32
    HMODULE library = LoadLibraryA(path.c_str());
    if (!library)
    {
        error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Through void*: FARPROC and the real signatures are unrelated types.
    GetCount = reinterpret_cast<tGetCount>(reinterpret_cast<void*>(GetProcAddress(library, "PXISA_Chassis_GetCount")));
    GetRootBusNumber = reinterpret_cast<tGetRootBus>(
        reinterpret_cast<void*>(GetProcAddress(library, "PXISA_Chassis_GetPCIRootBusNumber")));
    UpdateCache =
        reinterpret_cast<tUpdateCache>(reinterpret_cast<void*>(GetProcAddress(library, "QMPXI_Chassis_UpdateCache")));
    GetCountNoCache =
        reinterpret_cast<tGetCount>(reinterpret_cast<void*>(GetProcAddress(library, "QMPXI_Chassis_GetCount_NoCache")));
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
    {
        error = std::string("cannot load ") + dlerror();
        return false;
    }
    GetCount = reinterpret_cast<tGetCount>(dlsym(library, "PXISA_Chassis_GetCount"));
    GetRootBusNumber = reinterpret_cast<tGetRootBus>(dlsym(library, "PXISA_Chassis_GetPCIRootBusNumber"));
    UpdateCache = reinterpret_cast<tUpdateCache>(dlsym(library, "QMPXI_Chassis_UpdateCache"));
    GetCountNoCache = reinterpret_cast<tGetCount>(dlsym(library, "QMPXI_Chassis_GetCount_NoCache"));
#endif
    if (!GetCount || !GetRootBusNumber)
    {
        error = path + " lacks the chassis functions";
        return false;
    }
    return true;
}

int32_t cDriver::Query(const std::string& vendor, const std::string& model,
                       std::vector<std::vector<uint32_t>>& chassis) const
{
    int32_t count = 0;
    const int32_t code = GetCount(vendor.c_str(), model.c_str(), &count);
    CachedChassis(vendor, model, count, chassis);
    return code;
}

void cDriver::CachedChassis(const std::string& vendor, const std::string& model, int32_t count,
                            std::vector<std::vector<uint32_t>>& chassis) const
{
    chassis.clear();
    for (uint32_t index = 1; count > 0 && index <= static_cast<uint32_t>(count); ++index)
    {
        std::vector<uint32_t> buses;
        uint32_t bus = 0;
        // The driver answers -52005 past the last root bus of a chassis.
        for (uint32_t root = 1; GetRootBusNumber(vendor.c_str(), model.c_str(), root, index, &bus) == 0; ++root)
            buses.push_back(bus);
        chassis.push_back(std::move(buses));
    }
}

std::vector<cDriver::tAnswer> cDriver::QueryAll(const std::vector<tQuestion>& questions) const
{
    std::vector<tAnswer> answers(questions.size());
    const auto installed =
        std::count_if(questions.begin(), questions.end(), [](const tQuestion& q) { return q.installed; });
    // A warning of UpdateCache may have come from any model's discovery, an
    // error stopped the models after the failing one: then every model is
    // asked on its own, for the code its own discovery gives.
    const bool cached = installed > 1 && UpdateCache && GetCountNoCache && UpdateCache() == 0;
    for (size_t i = 0; i < questions.size(); ++i)
    {
        const tQuestion& question = questions[i];
        int32_t count = 0;
        if (cached && question.installed &&
            GetCountNoCache(question.vendor.c_str(), question.model.c_str(), &count) == 0)
            CachedChassis(question.vendor, question.model, count, answers[i].chassis);
        else
            answers[i].code = Query(question.vendor, question.model, answers[i].chassis);
    }
    return answers;
}
