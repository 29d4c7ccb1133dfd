// UTF-8 and UTF-16 texts for the parity tests, converted by the conversion
// calls under test (TextConversionTest.cpp checks those on their own).
#pragma once

#include <string>

#include "tests/support/WideText.h"

namespace paritytest
{
using widetext::Narrow;
using widetext::Wide;

// A UTF-8 path with the separators Windows paths use.
inline std::string WindowsForm(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
} // namespace paritytest
