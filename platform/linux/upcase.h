// The order in which the Linux file search lists the entries of a directory:
// the order NTFS keeps them in, so that the first file listed is the same
// one on both systems. Names compare unit by unit as UTF-16 after each unit
// is mapped to upper case, as ordinals (so a character beyond the Basic
// Multilingual Plane, written as two surrogate units 0xD800-0xDFFF, sorts
// after U+D7FF and before U+E000, not by its code point); names equal under
// that mapping, which one NTFS directory cannot hold both of, compare by
// their own units.
//
// The upper-case mapping approximates the table NTFS writes into each
// volume when it is formatted (its contents follow the Windows version that
// formatted it): a unit maps to its Unicode simple upper-case mapping when
// that is one unit whose own simple lower-case mapping leads back, and to
// itself otherwise (upcase_table.h, from scripts/make-upcase-table.py). So
// a-z and the cased letters of Latin, Greek, Cyrillic and the other
// bicameral scripts map to their capitals, while the micro sign, dotless i,
// long s, final sigma and title-case digraphs stay as they are, full
// mappings (sharp s to "SS") never apply and surrogates map to themselves.
// This is the table Wine uses, unit for unit; an NTFS volume may differ
// where its Windows version pairs a character otherwise or predates it.
#pragma once

#include <cstddef>

#include "platform/linux/upcase_table.h"

namespace upcase
{
inline char16_t UpcaseUnit(char16_t unit)
{
    if (unit < 0x80)
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
    // The run that ends at or after the unit, found by halving.
    size_t low = 0;
    size_t high = sizeof kRuns / sizeof kRuns[0];
    while (low < high)
    {
        const size_t middle = (low + high) / 2;
        if (kRuns[middle].last < unit)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == sizeof kRuns / sizeof kRuns[0])
        return unit;
    const tRun& run = kRuns[low];
    if (unit < run.first || (unit - run.first) % run.step != 0)
        return unit;
    return static_cast<char16_t>(unit + run.delta);
}

// <0, 0 or >0 as `a` lists before, with or after `b` (NUL-terminated UTF-16).
inline int CompareListedNames(const char16_t* a, const char16_t* b)
{
    const char16_t* x = a;
    const char16_t* y = b;
    for (;; ++x, ++y)
    {
        const char16_t ux = UpcaseUnit(*x);
        const char16_t uy = UpcaseUnit(*y);
        if (ux != uy)
            return ux < uy ? -1 : 1;
        if (*x == 0)
            break;
    }
    for (x = a, y = b;; ++x, ++y)
    {
        if (*x != *y)
            return *x < *y ? -1 : 1;
        if (*x == 0)
            return 0;
    }
}
} // namespace upcase
