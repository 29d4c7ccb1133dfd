// The compact form of a document (IniDocument.h): one block, so that a
// document kept for long costs little more than its texts.
//
//   tCompactDocument   header
//   tCompactSection[]  sorted by name
//   uint32_t[]         item key offsets, each section's run sorted by key
//   texts              section names, then key\0value\0 pairs, then the label
//
// Offsets count from the start of the block.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/IniStore.h"
#include "driver_tools/inifile/IniTokenizer.h"
#include "platform/memoryallocation.h"

namespace ini
{
struct tCompactDocument
{
    uint32_t sectionCount;
    uint32_t labelOffset;
    bool exactNames;
};

struct tCompactSection
{
    uint32_t nameOffset;
    uint32_t firstItem; // into the item table
    uint32_t itemCount;
};

namespace
{
static_assert(alignof(tCompactSection) <= alignof(tCompactDocument) && sizeof(tCompactDocument) % 4 == 0 &&
                  sizeof(tCompactSection) % 4 == 0,
              "the tables follow the header without padding");

char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The order of the tables: bytes as unsigned, a prefix first; loose names
// compare trimmed and with ASCII case folded, so that two names compare
// equal exactly when the document's matching takes them for one. Both texts
// are NUL-terminated and hold no NUL.
int Compare(bool exactNames, const char* a, const char* b)
{
    if (exactNames)
    {
        // Most names differ in their first byte; those need no call.
        if (*a != *b)
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
        return std::strcmp(a, b);
    }
    const tText x = Trim({a, std::strlen(a)});
    const tText y = Trim({b, std::strlen(b)});
    const size_t common = std::min(x.length, y.length);
    for (size_t i = 0; i < common; ++i)
    {
        const unsigned char p = static_cast<unsigned char>(Fold(x.data[i]));
        const unsigned char q = static_cast<unsigned char>(Fold(y.data[i]));
        if (p != q)
            return p < q ? -1 : 1;
    }
    return x.length == y.length ? 0 : (x.length < y.length ? -1 : 1);
}

const char* Base(const tCompactDocument* compact)
{
    return reinterpret_cast<const char*>(compact);
}

const tCompactSection* Sections(const tCompactDocument* compact)
{
    return reinterpret_cast<const tCompactSection*>(compact + 1);
}

const uint32_t* Items(const tCompactDocument* compact)
{
    return reinterpret_cast<const uint32_t*>(Sections(compact) + compact->sectionCount);
}

// Merged as they are read, names repeat only where duplicates are kept or
// a join made an item; only then is each entry looked up.
bool IsFirstSection(const tDocument* document, size_t position)
{
    if (document->options.mergeDuplicates)
        return true;
    const tSection* section = document->sections[position];
    return FirstSectionPosition(document, {section->name, section->nameLength}) == position;
}

bool IsFirstItem(const tSection* section, size_t position)
{
    if (section->document->options.mergeDuplicates && !section->joined)
        return true;
    const tItem* item = section->items[position];
    return FirstItemPosition(section, {item->key, item->keyLength}) == position;
}

constexpr size_t kMissing = static_cast<size_t>(-1);

// The position among `count` sorted names (`offsetAt` gives each one's
// offset) of the one that matches `name`, or kMissing. Names are unique, so
// the search ends at the first match.
template <class tOffsetAt>
size_t Search(const tCompactDocument* compact, size_t count, tOffsetAt offsetAt, const char* name)
{
    const char* base = Base(compact);
    size_t low = 0;
    size_t high = count;
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        const int order = Compare(compact->exactNames, base + offsetAt(middle), name);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return kMissing;
}

// Adds `bytes` to `total` unless the sum passes the 32-bit offsets.
bool Add(uint64_t& total, uint64_t bytes)
{
    total += bytes;
    return total <= UINT32_MAX;
}

char* Put(char* at, const char* text, size_t length)
{
    std::memcpy(at, text, length);
    at[length] = '\0';
    return at + length + 1;
}
} // namespace

int CondenseDocument(const tDocument* document, const char* label, tCompactDocument*& compact)
{
    if (!label)
        label = "";
    const size_t labelLength = std::strlen(label);
    // What is kept, and its bytes, first; the few lookups again when filling.
    uint64_t sections = 0;
    uint64_t items = 0;
    uint64_t textBytes = labelLength + 1;
    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        if (!IsFirstSection(document, s))
            continue;
        const tSection* section = document->sections[s];
        ++sections;
        textBytes += section->nameLength + 1;
        for (size_t i = 0; i < section->itemCount; ++i)
        {
            if (!IsFirstItem(section, i))
                continue;
            ++items;
            textBytes += section->items[i]->keyLength + section->items[i]->valueLength + 2;
        }
    }
    uint64_t total = sizeof(tCompactDocument);
    if (!Add(total, sections * sizeof(tCompactSection)) || !Add(total, items * sizeof(uint32_t)) ||
        !Add(total, textBytes))
        return kTooLarge;
    char* block = static_cast<char*>(AllocateMemory(static_cast<size_t>(total)));
    if (!block)
        return kOutOfMemory;

    tCompactDocument* header = reinterpret_cast<tCompactDocument*>(block);
    *header = tCompactDocument{};
    header->sectionCount = static_cast<uint32_t>(sections);
    header->exactNames = document->options.exactNames;
    tCompactSection* sectionTable = reinterpret_cast<tCompactSection*>(header + 1);
    uint32_t* itemTable = reinterpret_cast<uint32_t*>(sectionTable + sections);
    char* text = reinterpret_cast<char*>(itemTable + items);
    const auto offsetOf = [block](const char* at) { return static_cast<uint32_t>(at - block); };
    const bool exact = header->exactNames;
    const auto itemLess = [block, exact](uint32_t a, uint32_t b) { return Compare(exact, block + a, block + b) < 0; };

    uint32_t item = 0;
    tCompactSection* entry = sectionTable;
    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        if (!IsFirstSection(document, s))
            continue;
        const tSection* section = document->sections[s];
        entry->nameOffset = offsetOf(text);
        entry->firstItem = item;
        text = Put(text, section->name, section->nameLength);
        for (size_t i = 0; i < section->itemCount; ++i)
        {
            if (!IsFirstItem(section, i))
                continue;
            const tItem* source = section->items[i];
            itemTable[item++] = offsetOf(text);
            text = Put(text, source->key, source->keyLength);
            text = Put(text, source->value, source->valueLength);
        }
        entry->itemCount = item - entry->firstItem;
        std::sort(itemTable + entry->firstItem, itemTable + item, itemLess);
        ++entry;
    }
    header->labelOffset = offsetOf(text);
    Put(text, label, labelLength);
    std::sort(sectionTable, entry, [block, exact](const tCompactSection& a, const tCompactSection& b) {
        return Compare(exact, block + a.nameOffset, block + b.nameOffset) < 0;
    });
    compact = header;
    return 0;
}

void DestroyCompactDocument(tCompactDocument* compact)
{
    FreeMemory(compact);
}

const tCompactSection* FindCompactSection(const tCompactDocument* compact, const char* name)
{
    if (!compact || !name)
        return nullptr;
    const tCompactSection* sections = Sections(compact);
    const size_t found = Search(
        compact, compact->sectionCount, [sections](size_t at) { return sections[at].nameOffset; }, name);
    return found == kMissing ? nullptr : sections + found;
}

const char* FindCompactValue(const tCompactDocument* compact, const tCompactSection* section, const char* key)
{
    if (!compact || !section || !key)
        return nullptr;
    const uint32_t* items = Items(compact) + section->firstItem;
    const size_t found = Search(
        compact, section->itemCount, [items](size_t at) { return items[at]; }, key);
    if (found == kMissing)
        return nullptr;
    const char* stored = Base(compact) + items[found];
    return stored + std::strlen(stored) + 1;
}

const char* CompactLabel(const tCompactDocument* compact)
{
    return compact ? Base(compact) + compact->labelOffset : "";
}
} // namespace ini
