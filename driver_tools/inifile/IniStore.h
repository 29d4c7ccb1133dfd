// What the INI writer reads of the document store beyond the records
// themselves (IniDocument.cpp): the lookups that decide which record of a
// name is the one a reader finds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver_tools/inifile/IniTokenizer.h"

namespace ini
{
constexpr size_t kNoPosition = static_cast<size_t>(-1);

// The position of the first section, or item of the section, with that name
// under the document's name matching, or kNoPosition.
size_t FirstSectionPosition(const tDocument* document, tText name);
size_t FirstItemPosition(const tSection* section, tText key);
} // namespace ini
