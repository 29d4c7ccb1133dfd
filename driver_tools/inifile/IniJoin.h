// The multi-line join, one rule for the growable document, the compact
// form, the writer and chassis-report's lint: a run is an item keyed
// "tag Line1" and the items right after it keyed "tag Line<n>" (n != 1,
// decimal, at most 4294967295) with the same tag under the document's name
// matching. Once a file is read, each run becomes one item "tag" whose value
// is the run's values in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver_tools/inifile/IniNames.h"
#include "driver_tools/inifile/IniTokenizer.h"

namespace ini
{
// Splits "tag Line<digits>" into its tag and number; false for other keys and
// for numbers above 4294967295.
inline bool SplitLineKey(tText key, tText& tag, uint32_t& number)
{
    if (key.length == 0 || key.data[key.length - 1] < '0' || key.data[key.length - 1] > '9')
        return false; // most keys: not even a number at the end
    static const char kMarker[] = " Line";
    const size_t markerLength = sizeof kMarker - 1;
    size_t digits = 0;
    while (digits < key.length && key.data[key.length - 1 - digits] >= '0' && key.data[key.length - 1 - digits] <= '9')
        ++digits;
    if (digits == 0 || key.length < digits + markerLength + 1)
        return false;
    const size_t tagLength = key.length - digits - markerLength;
    if (std::memcmp(key.data + tagLength, kMarker, markerLength) != 0)
        return false;
    uint64_t value = 0;
    for (const char* d = key.data + key.length - digits; d < key.data + key.length; ++d)
    {
        value = value * 10 + static_cast<uint64_t>(*d - '0');
        if (value > 0xFFFFFFFFu)
            return false;
    }
    tag = {key.data, tagLength};
    number = static_cast<uint32_t>(value);
    return true;
}

// Whether `key` begins a run ("tag Line1"); `tag` is then its tag.
inline bool BeginsLineRun(tText key, tText& tag)
{
    uint32_t number;
    return SplitLineKey(key, tag, number) && number == 1;
}

// Whether `key` goes on the run of `tag`.
inline bool ContinuesLineRun(bool exactNames, tText tag, tText key)
{
    tText keyTag;
    uint32_t number;
    return SplitLineKey(key, keyTag, number) && number != 1 && SameName(exactNames, tag, keyTag);
}
} // namespace ini
