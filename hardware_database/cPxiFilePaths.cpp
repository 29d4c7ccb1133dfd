#include "hardware_database/cPxiFilePaths.h"

#include <new>
#include <string>

#include "driver_tools/registry/cRegistryHelper.h"
#include "platform/errorcodes.h"
#include "platform/win32.h"

namespace
{
// Created empty on first use (safe against concurrent first use). The object
// itself is never destroyed: at process exit the destructors of static
// objects run while other threads may still be inside a call. Its text is
// freed by ForgetInstallPath when the module shuts down, after every call has
// returned, and an empty text holds no memory.
alignas(std::string) unsigned char g_CacheStorage[sizeof(std::string)];

std::string& InstallPathCache()
{
    static std::string* const cache = new (g_CacheStorage) std::string();
    return *cache;
}
} // namespace

const char* cPxiFilePaths::GetInstallPath(tStatus& status)
{
    if (IsError(status))
        return "";
    std::string& cache = InstallPathCache();
    if (!cache.empty())
        return cache.c_str();

    uint32_t type = 0;
    uint32_t size = 0;
    const tMemoryOwner<char> value = cRegistryHelper::ReadValue(kInstallKey, kInstallValue, type, size, status);
    if (IsError(status))
        return "";
    // Anything but a text has no terminator to stop at.
    if (type == REG_SZ || type == REG_EXPAND_SZ)
    {
        try
        {
            cache.assign(value.Get());
        }
        QM_CATCH_MEMORY(status)
    }
    else
    {
        QM_RECORD(status, qmapalerr_wrongType);
    }
    return cache.c_str();
}

void cPxiFilePaths::ForgetInstallPath()
{
    std::string().swap(InstallPathCache());
}

const char* cPxiFilePaths::CachedInstallPath()
{
    return InstallPathCache().c_str();
}
