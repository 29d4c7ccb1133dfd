#include "IniTestSupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace initest
{
namespace fs = std::filesystem;

std::string ReadBytes(const std::string& utf8Path)
{
    std::ifstream in(fs::u8path(utf8Path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Dump(const ini::tDocument& document)
{
    std::string dump;
    for (size_t s = 0; s < document.sectionCount; ++s)
    {
        const ini::tSection& section = *document.sections[s];
        dump += "[" + std::string(section.name, section.nameLength) + "]\n";
        for (size_t i = 0; i < section.itemCount; ++i)
        {
            const ini::tItem& item = *section.items[i];
            dump += std::string(item.key, item.keyLength) + "=<" + std::string(item.value, item.valueLength) + ">";
            if (item.quote)
                dump += item.quote;
            dump += "\n";
        }
    }
    return dump;
}
} // namespace initest
