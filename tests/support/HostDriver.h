// The built driver as a host application sees it: loaded by path from the
// program's directory, its exports resolved by name, and unloaded again, so
// every load starts from a fresh process-wide state. VEDO_LIBRARY_FILE, the
// driver's file name, comes with the target vedo_test_host.
#pragma once

#include <cstdint>
#include <string>

#include "Vedovodiv.h"
#include "tests/support/TestFiles.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class tHostDriver
{
public:
    using tGetCount = int32_t(VEDOVODIV_CALL*)(const char*, const char*, int32_t*);
    using tGetRootBus = int32_t(VEDOVODIV_CALL*)(const char*, const char*, uint32_t, uint32_t, uint32_t*);
    using tUpdateCache = int32_t(VEDOVODIV_CALL*)();

    tHostDriver() = default;
    ~tHostDriver() { Unload(); }
    tHostDriver(const tHostDriver&) = delete;
    tHostDriver& operator=(const tHostDriver&) = delete;

    // Loads the driver and resolves the four exports; false when either
    // fails. `directory` (UTF-8, ending with a separator) holds the driver
    // file; empty: the program's directory.
    bool Load(const std::string& directory = std::string())
    {
        Unload();
        m_Directory = directory;
#ifdef _WIN32
        m_Library = LoadLibraryW(Path().c_str());
#else
        m_Library = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        if (!m_Library)
            return false;
        GetCount = reinterpret_cast<tGetCount>(Symbol("PXISA_Chassis_GetCount"));
        GetRootBusNumber = reinterpret_cast<tGetRootBus>(Symbol("PXISA_Chassis_GetPCIRootBusNumber"));
        GetCountNoCache = reinterpret_cast<tGetCount>(Symbol("QMPXI_Chassis_GetCount_NoCache"));
        UpdateCache = reinterpret_cast<tUpdateCache>(Symbol("QMPXI_Chassis_UpdateCache"));
        return GetCount && GetRootBusNumber && GetCountNoCache && UpdateCache;
    }

    // Unloads the driver; true when it is no longer mapped afterwards (a
    // library that stays mapped would carry its state into the next load).
    bool Unload()
    {
        GetCount = nullptr;
        GetRootBusNumber = nullptr;
        GetCountNoCache = nullptr;
        UpdateCache = nullptr;
        if (!m_Library)
            return true;
#ifdef _WIN32
        FreeLibrary(m_Library);
        m_Library = nullptr;
        return GetModuleHandleW(Path().c_str()) == nullptr;
#else
        dlclose(m_Library);
        m_Library = nullptr;
        void* still = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (!still)
            return true;
        dlclose(still);
        return false;
#endif
    }

    tGetCount GetCount = nullptr;
    tGetRootBus GetRootBusNumber = nullptr;
    tGetCount GetCountNoCache = nullptr;
    tUpdateCache UpdateCache = nullptr;

private:
    // The driver file's UTF-8 path.
    std::string Utf8Path() const
    {
        return (m_Directory.empty() ? testfiles::ProgramDirectory() : m_Directory) + VEDO_LIBRARY_FILE;
    }

    std::string m_Directory;
#ifdef _WIN32
    std::wstring Path() const
    {
        return widetext::Wide(Utf8Path());
    }
    void* Symbol(const char* name) const
    {
        // Through void*: FARPROC and the real signatures are unrelated types.
        return reinterpret_cast<void*>(GetProcAddress(m_Library, name));
    }
    HMODULE m_Library = nullptr;
#else
    std::string Path() const
    {
        return Utf8Path();
    }
    void* Symbol(const char* name) const
    {
        return dlsym(m_Library, name);
    }
    void* m_Library = nullptr;
#endif
};
