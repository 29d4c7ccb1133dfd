// Fixture files on disk and a readable dump of an engine document, shared by
// the INI tests.
#pragma once

#include <filesystem>
#include <string>

#include "driver_tools/inifile/IniDocument.h"
#include "platform/widestring.h"

namespace initest
{
// A fresh directory for one test, removed afterwards.
class cScratchDirectory
{
public:
    explicit cScratchDirectory(const std::string& name);
    ~cScratchDirectory();
    cScratchDirectory(const cScratchDirectory&) = delete;
    cScratchDirectory& operator=(const cScratchDirectory&) = delete;

    // Writes the bytes to a file in the directory; returns its UTF-8 path.
    std::string Write(const std::string& fileName, const std::string& bytes) const;
    // A path in the directory, in UTF-8.
    std::string PathOf(const std::string& fileName) const;

private:
    std::filesystem::path m_Root;
};

tWString Wide(const std::string& utf8);
std::string ReadBytes(const std::string& utf8Path);

// One line per section ("[name]") and per item ("key=<value>", followed by
// the removed quote character when there was one).
std::string Dump(const ini::tDocument& document);
} // namespace initest
