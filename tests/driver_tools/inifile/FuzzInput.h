// What the INI fuzzers share: reading options picked by one input byte, and
// a check that ends the run where an expectation fails.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "driver_tools/inifile/IniDocument.h"

namespace inifuzz
{
// Bit 0 clear gives the options the INI file class opens with.
inline ini::tOptions OptionsFrom(unsigned char bits)
{
    ini::tOptions options;
    options.exactNames = (bits & 0x01) == 0;
    options.mergeDuplicates = (bits & 0x02) == 0;
    options.stripDoubleQuotes = (bits & 0x04) == 0;
    options.stripSingleQuotes = (bits & 0x08) != 0;
    options.colonSeparator = (bits & 0x10) != 0;
    options.keepEmptyValues = (bits & 0x20) != 0;
    return options;
}

inline void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}
} // namespace inifuzz
