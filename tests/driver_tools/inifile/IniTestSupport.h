// Texts for the engine's wide file names, file reads and a readable dump of
// an engine document, shared by the INI tests.
#pragma once

#include <string>

#include "driver_tools/inifile/IniDocument.h"
#include "platform/widestring.h"
#include "tests/support/WideText.h"

namespace initest
{
using widetext::Wide;
std::string ReadBytes(const std::string& utf8Path);

// One line per section ("[name]") and per item ("key=<value>", followed by
// the removed quote character when there was one).
std::string Dump(const ini::tDocument& document);
} // namespace initest
