// Reads one value from the registry of the local machine, in the 32-bit view
// on every system, and turns Windows error numbers into status codes.
#pragma once

#include <cstdint>

#include "platform/memoryallocation.h"
#include "platform/status.h"

class cRegistryHelper
{
public:
    // Reads value `valueName` of key `keyPath` below HKEY_LOCAL_MACHINE through
    // the ANSI registry calls. Returns the data, owned, or nothing after an
    // error (type and size 0).
    // Texts (REG_SZ, REG_EXPAND_SZ: one NUL; REG_MULTI_SZ: every string ends
    // with a NUL and the list with a second one) come back as UTF-8, with the
    // terminators added when the stored data lacked them; `size` counts them.
    // Other types come back as stored. A missing key or value records -52006.
    static tMemoryOwner<char> ReadValue(const char* keyPath, const char* valueName, uint32_t& type, uint32_t& size,
                                        tStatus& status);

    // The status code for a Windows error number; -52003 for a number the
    // table does not know.
    static int32_t TranslateError(uint32_t windowsError);
};
