// Small helpers for tests that load the simulated PCI bridge library: where
// the programs and libraries were built, the library's file name on this
// platform, environment variables and whole-file reads. The one place tests
// ask for the program's directory.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include "platform/win32.h"
#include "tests/support/WideText.h"
#else
#include <climits>
#include <unistd.h>
#endif

namespace testfiles
{
// The directory of the running program (UTF-8), with a trailing separator.
inline std::string ProgramDirectory()
{
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const int length = static_cast<int>(GetModuleFileNameW(nullptr, self, MAX_PATH));
    const int size = WideCharToMultiByte(CP_UTF8, 0, self, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, self, length, &path[0], size, nullptr, nullptr);
    return path.substr(0, path.find_last_of('\\') + 1);
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1);
#endif
}

// The file the loader opens for "qmpcibrd.dll" on this platform.
inline std::string BridgeLibraryFile()
{
#ifdef _WIN32
    return "qmpcibrd.dll";
#else
    return "libqmpcibrd.so";
#endif
}

// The platform's file name for a library named "<stem>.dll" in the loader.
inline std::string LibraryFileFor(const std::string& stem)
{
#ifdef _WIN32
    return stem + ".dll";
#else
    return "lib" + stem + ".so";
#endif
}

inline void SetVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
} // namespace testfiles
