#!/usr/bin/env python3
"""Writes platform/linux/upcase_table.h: the upper-case mapping by which the
Linux file search orders the names it lists.

The rule: a UTF-16 unit maps to its simple upper-case mapping (one character
to one, never a full mapping such as "ss" to "SS") when that upper-case
character is in the Basic Multilingual Plane and its own simple lower-case
mapping leads back to the unit; every other unit, surrogates included, maps
to itself. So "a" gives "A" and "e with acute" its capital, while the micro
sign, dotless i, long s, final sigma and the title-case digraphs stay as
they are (their upper-case letters lower-case to another character).

The data is that of the Python running the script (unicodedata); the
version is written into the table and checked here, so that a rerun with
another Python does not change the order silently.
Usage: scripts/make-upcase-table.py (from anywhere; rewrites the header).
"""
import os
import sys
import unicodedata

EXPECTED_VERSION = "14.0.0"


def simple_upper(c):
    text = chr(c)
    # Python gives full mappings; where the full upper-case form is several
    # characters, the title-case form is the simple one when it is single
    # (U+1F80 and its kin), and otherwise there is no simple mapping (U+00DF).
    for form in (text.upper(), text.title()):
        if len(form) == 1:
            return ord(form)
    return c


def simple_lower(c):
    form = chr(c).lower()
    return ord(form) if len(form) == 1 else c


def mapping():
    pairs = {}
    for c in range(0x10000):
        if 0xD800 <= c < 0xE000:
            continue
        upper = simple_upper(c)
        if upper != c and upper < 0x10000 and simple_lower(upper) == c:
            pairs[c] = upper
    return pairs


def ranges(pairs):
    # Runs of units with one difference, consecutive (step 1) or every other
    # unit (step 2, the alternating capital/small blocks).
    runs = []
    for c, upper in sorted(pairs.items()):
        delta = upper - c
        if runs:
            first, last, run_delta, step = runs[-1]
            if run_delta == delta and ((step in (0, 1) and c == last + 1) or (step in (0, 2) and c == last + 2)):
                runs[-1] = (first, c, delta, c - last)
                continue
        runs.append((c, c, delta, 0))
    return [(first, last, delta, step or 1) for first, last, delta, step in runs]


def main():
    if unicodedata.unidata_version != EXPECTED_VERSION:
        sys.exit(f"Unicode {unicodedata.unidata_version}, the table is of {EXPECTED_VERSION}: "
                 "change EXPECTED_VERSION and the note in docs/descriptions.md deliberately")
    pairs = mapping()
    runs = ranges(pairs)
    lines = [
        "// Written by scripts/make-upcase-table.py; do not edit. The upper-case",
        f"// mapping of UTF-16 units (Unicode {EXPECTED_VERSION}, {len(pairs)} units in {len(runs)} runs):",
        "// the rule is in the script and in platform/linux/upcase.h.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "namespace upcase",
        "{",
        "// Units first..last (every `step`-th) map to unit + delta.",
        "struct tRun",
        "{",
        "    uint16_t first;",
        "    uint16_t last;",
        "    int32_t delta;",
        "    uint16_t step;",
        "};",
        "",
        "// clang-format off",
        "constexpr tRun kRuns[] = {",
    ]
    for first, last, delta, step in runs:
        lines.append(f"    {{0x{first:04X}, 0x{last:04X}, {delta}, {step}}},")
    lines += ["};", "// clang-format on", "} // namespace upcase", ""]
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "linux", "upcase_table.h")
    with open(target, "w", encoding="ascii") as out:
        out.write("\n".join(lines))


if __name__ == "__main__":
    main()
