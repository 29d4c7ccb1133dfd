// A fresh directory for one test, removed with its contents afterwards.
// Paths cross the interface as UTF-8 texts with the platform's separator.
#pragma once

#include <filesystem>
#include <string>

class tTestDirectory
{
public:
    tTestDirectory();
    ~tTestDirectory();
    tTestDirectory(const tTestDirectory&) = delete;
    tTestDirectory& operator=(const tTestDirectory&) = delete;

    // The directory's path, ending with a separator.
    const std::string& Path() const { return m_Path; }
    // The UTF-8 path of `relative` ("/" separates its parts).
    std::string PathOf(const std::string& relative) const;
    std::filesystem::path NativePath(const std::string& relative) const;

    // Writes a file, creating its parent directories; returns its path.
    std::string Write(const std::string& relative, const std::string& contents) const;
    void MakeDirectory(const std::string& relative) const;
    void Remove(const std::string& relative) const;

private:
    std::filesystem::path m_Root;
    std::string m_Path;
};

// Waits until the file system clock has moved on, so the next change gets a
// different last-write time than the one before.
void WaitForFileClock();
