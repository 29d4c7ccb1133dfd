// UTF-16 text on every platform: WCHAR is 16 bits wide on Linux too, so
// conversions, surrogates and their errors behave the same in every build.
#pragma once

#include <string>

#include "platform/win32.h"

using tWString = std::basic_string<WCHAR>;

static_assert(sizeof(WCHAR) == 2, "wide text is UTF-16");
