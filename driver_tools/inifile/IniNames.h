// How the engine compares and hashes section names and keys, shared by the
// growable document (IniDocument.cpp) and the compact one (IniCompact.cpp)
// so that both take the same names for one: byte for byte with exact names,
// otherwise trimmed and with ASCII case folded.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver_tools/inifile/IniTokenizer.h"

namespace ini
{
inline char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline uint64_t Load8(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether the texts are the same bytes: most names that differ differ in
// their length or in their first or last eight bytes, which need no call.
inline bool SameBytes(tText a, tText b)
{
    const size_t length = a.length;
    if (length != b.length)
        return false;
    if (length < 8)
    {
        for (size_t i = 0; i < length; ++i)
            if (a.data[i] != b.data[i])
                return false;
        return true;
    }
    return Load8(a.data) == Load8(b.data) && Load8(a.data + length - 8) == Load8(b.data + length - 8) &&
           (length <= 16 || std::memcmp(a.data + 8, b.data + 8, length - 16) == 0);
}

inline bool SameName(bool exactNames, tText a, tText b)
{
    if (exactNames)
        return SameBytes(a, b);
    a = Trim(a);
    b = Trim(b);
    if (a.length != b.length)
        return false;
    for (size_t i = 0; i < a.length; ++i)
        if (Fold(a.data[i]) != Fold(b.data[i]))
            return false;
    return true;
}

// Exact names are hashed eight bytes at a time; loose names byte by byte
// (FNV-1a) over the folded, trimmed text, so names that match share a hash.
inline uint32_t HashName(bool exactNames, tText name)
{
    if (exactNames)
    {
        uint64_t hash = 0x9E3779B97F4A7C15ull ^ name.length;
        const char* p = name.data;
        size_t left = name.length;
        for (; left >= 8; p += 8, left -= 8)
        {
            hash = (hash ^ Load8(p)) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
        // The last bytes: a name of eight or more takes its last eight again
        // (the hash needs only be a function of the name), a shorter one
        // its bytes.
        uint64_t tail = 0;
        if (left > 0 && name.length >= 8)
            tail = Load8(name.data + name.length - 8);
        else
            std::memcpy(&tail, p, left);
        hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
        return static_cast<uint32_t>(hash ^ (hash >> 32));
    }
    uint32_t hash = 2166136261u;
    const tText trimmed = Trim(name);
    for (size_t i = 0; i < trimmed.length; ++i)
        hash = (hash ^ static_cast<unsigned char>(Fold(trimmed.data[i]))) * 16777619u;
    return hash;
}

// The order of the compact form's tables: bytes as unsigned, a prefix
// first; loose names trimmed and folded, so that two names compare equal
// exactly when SameName takes them for one.
inline int CompareNames(bool exactNames, tText a, tText b)
{
    if (!exactNames)
    {
        a = Trim(a);
        b = Trim(b);
    }
    const size_t common = a.length < b.length ? a.length : b.length;
    if (exactNames)
    {
        const int order = std::memcmp(a.data, b.data, common);
        if (order != 0)
            return order;
    }
    else
    {
        for (size_t i = 0; i < common; ++i)
        {
            const unsigned char p = static_cast<unsigned char>(Fold(a.data[i]));
            const unsigned char q = static_cast<unsigned char>(Fold(b.data[i]));
            if (p != q)
                return p < q ? -1 : 1;
        }
    }
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}
} // namespace ini
