// Owners (base/owner.h) of the Win32 handles the system opens and closes.
#pragma once

#include "base/owner.h"
#include "platform/win32.h"

// A file search of FindFirstFileW, ended with FindClose; -1 is
// INVALID_HANDLE_VALUE, what a failed search gives.
using tFindOwner = tOwner<tCloseTraits<HANDLE, &FindClose, -1>>;

// An open registry key, closed with RegCloseKey.
using tKeyOwner = tOwner<tCloseTraits<HKEY, &RegCloseKey>>;

// A loaded library, freed with FreeLibrary.
using tModuleOwner = tOwner<tCloseTraits<HMODULE, &FreeLibrary>>;
