// Installations of the tool's own: a scratch directory removed with its
// contents afterwards, and a registry of the run's own whose value "Path"
// the driver (loaded by this process) and the tool read in place of the
// machine's. On Linux that registry is a registry file in this process's
// memory that VEDOVODIV_REGISTRY names; on Windows, where the registry is
// the machine's, HKEY_LOCAL_MACHINE is mapped for this process alone
// (RegOverridePredefKey) to a volatile key of the user's own, removed
// afterwards, which holds the value and a copy of the machine's "Trace".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "Diagnose.h"

class cScratchDirectory
{
public:
    // A new directory below the system's temporary directory, its name
    // beginning with `prefix`; Path() is empty when none could be made.
    explicit cScratchDirectory(const std::string& prefix);
    ~cScratchDirectory();
    cScratchDirectory(const cScratchDirectory&) = delete;
    cScratchDirectory& operator=(const cScratchDirectory&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// The value "Path" of the private registry: absent, or of a registry type
// with its bytes (a text without its NUL).
struct tInstallValue
{
    bool present = false;
    uint32_t type = 0;
    std::string data;
};

// The value naming `directory` as the installation directory, with the
// separator the driver needs at its end.
tInstallValue InstallValueFor(const std::string& directory);

// From now until the process ends, the driver and the tool read the
// installation path from a registry of this run's own holding `value`.
// False, with the reason in `why`, when it cannot be set up.
bool UsePrivateRegistry(const tInstallValue& value, tWords& why);

#ifndef _WIN32
// A regular file in this process's memory holding `text`, which lasts as
// long as the process and which no other program can change; `path`
// (/proc/self/fd/N) opens it afresh from its start. `name` is what the
// system shows for it.
bool MemoryFile(const std::string& text, const char* name, std::string& path, tWords& why);
#endif
