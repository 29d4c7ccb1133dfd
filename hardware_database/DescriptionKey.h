// The (vendor, model) key under which descriptions are indexed and chassis
// are cached: vendor first, then model, each compared as unsigned bytes with
// a prefix first; no case folding, no trimming.
//
// One key, held three ways, in the one order of tDescriptionKeyLess:
// - tDescriptionKey owns its texts: the chassis cache's keys, which outlive
//   the caller's texts;
// - tDescriptionKeyTexts points at NUL-terminated texts: the device
//   database's index keys, which point into the description the entry
//   holds, so an entry copies nothing, and the lookups of that index;
// - tDescriptionKeyView points at measured texts: the lookups of the cache,
//   which copy nothing either.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

using tDescriptionKey = std::pair<std::string, std::string>;
using tDescriptionKeyView = std::pair<std::string_view, std::string_view>;
// NUL-terminated, without a NUL inside, so they are handed out as they are.
using tDescriptionKeyTexts = std::pair<const char*, const char*>;

// Transparent, so lookups by the caller's texts need no copy of them.
struct tDescriptionKeyLess
{
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        // Each vendor is compared once, not once each way.
        const int vendor = Compare(a.first, b.first);
        return vendor != 0 ? vendor < 0 : Compare(a.second, b.second) < 0;
    }

private:
    // Two NUL-terminated texts are compared without measuring them first;
    // strcmp orders by unsigned bytes too.
    static int Compare(const char* a, const char* b) { return std::strcmp(a, b); }
    static int Compare(std::string_view a, std::string_view b) { return a.compare(b); }
};
