// The texts the Linux bridge library reads from sysfs: attribute files and
// device and root bus names. Whatever reads as a number or an address reads
// back the same from the way the kernel writes it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge_libraries/sysfs/SysfsParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    char written[48];
    uint32_t value = 0;
    if (qmsysfs::ParseAttribute(text, size, UINT32_MAX, value))
    {
        uint32_t again = 0;
        std::snprintf(written, sizeof written, "0x%x\n", value);
        if (!qmsysfs::ParseAttribute(written, std::strlen(written), UINT32_MAX, again) || again != value)
            std::abort();
        std::snprintf(written, sizeof written, "%u", value);
        if (!qmsysfs::ParseAttribute(written, std::strlen(written), value, again) || again != value ||
            (value > 0 && qmsysfs::ParseAttribute(written, std::strlen(written), value - 1, again)))
            std::abort();
    }
    qmsysfs::tAddress address;
    if (qmsysfs::ParseDeviceName(text, size, address))
    {
        qmsysfs::tAddress again;
        std::snprintf(written, sizeof written, "%04x:%02x:%02x.%x", address.domain, address.bus, address.device,
                      address.function);
        if (!qmsysfs::ParseDeviceName(written, std::strlen(written), again) || again.Key() != address.Key() ||
            address.device > 0x1F || address.function > 7 || address.domain > qmsysfs::kMaxDomain)
            std::abort();
    }
    if (qmsysfs::ParseRootName(text, size, address))
    {
        qmsysfs::tAddress again;
        std::snprintf(written, sizeof written, "pci%04x:%02x", address.domain, address.bus);
        if (!qmsysfs::ParseRootName(written, std::strlen(written), again) || again.Key() != address.Key())
            std::abort();
    }
    return 0;
}
