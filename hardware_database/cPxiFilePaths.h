// The installation directory, read once per process from the registry value
// "Path" of HKEY_LOCAL_MACHINE "SOFTWARE\Quellmark\Vantorel\CurrentVersion"
// (32-bit view). The installer stores it with a trailing backslash.
#pragma once

#include "platform/status.h"

class cPxiFilePaths
{
public:
    // Where the installer records the installation directory.
    static constexpr char kInstallKey[] = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
    static constexpr char kInstallValue[] = "Path";

    // The cached UTF-8 installation directory, valid until the library is
    // unloaded, or an empty text after an error or while the value is empty.
    // The registry is read until a non-empty value was cached; after that the
    // value is never read again. Not locked: the device database calls it
    // under its own lock. Codes: those of the registry reader (-52006 for a
    // missing key or value), -52006 for a value that is not a text, -52000.
    static const char* GetInstallPath(tStatus& status);

    // Forgets the cached directory and frees its text, so the next call reads
    // the registry again. Called when the module shuts down, and by tests,
    // which change the value within one process.
    static void ForgetInstallPath();

    // The cached directory, or "" when none is cached; reads nothing. For
    // the trace, which names the directory a failed request searched.
    static const char* CachedInstallPath();
};
