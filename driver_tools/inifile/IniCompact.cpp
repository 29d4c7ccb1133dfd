// The compact form of a document (IniDocument.h), read straight from the
// tokenizer: one block, so that a document kept for long costs little more
// than its texts.
//
//   tCompactDocument   header
//   tCompactSection[]  sorted by name
//   uint32_t[]         item key offsets, each section's run sorted by key
//   texts              the label, then each section's name and its
//                      key\0value\0 pairs
//
// Offsets count from the start of the block. While a file is read, its
// texts and records gather in a builder (on the stack for a small file);
// the block is made once the whole file is read, after the multi-line join,
// with what the reading rules let a lookup find.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/IniJoin.h"
#include "driver_tools/inifile/IniNames.h"
#include "driver_tools/inifile/IniReader.h"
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

constexpr uint32_t kNone = UINT32_MAX;

// ---- Lookups ---------------------------------------------------------------

// CompareNames for NUL-terminated texts, as lookups compare them.
int Compare(bool exactNames, const char* a, const char* b)
{
    if (exactNames)
    {
        // Most names differ in their first byte; those need no call.
        if (*a != *b)
            return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b) ? -1 : 1;
        return std::strcmp(a, b);
    }
    return CompareNames(false, {a, std::strlen(a)}, {b, std::strlen(b)});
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

// The position among `count` sorted names (`offsetAt` gives each one's
// offset) of the one that matches `name`, or kNone; with it, in `length`,
// the stored name's length. Names are unique, so the search ends at the
// first match. Exact names are compared here, byte by byte: most differ in
// their first byte, and a match gives its length on the way.
template <class tOffsetAt>
uint32_t Search(const tCompactDocument* compact, uint32_t count, tOffsetAt offsetAt, const char* name, size_t& length)
{
    const char* base = Base(compact);
    const bool exact = compact->exactNames;
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high)
    {
        const uint32_t middle = low + (high - low) / 2;
        const char* stored = base + offsetAt(middle);
        int order;
        if (exact)
        {
            size_t i = 0;
            while (stored[i] == name[i] && stored[i] != '\0')
                ++i;
            order = static_cast<int>(static_cast<unsigned char>(stored[i])) -
                    static_cast<int>(static_cast<unsigned char>(name[i]));
            length = i;
        }
        else
        {
            order = Compare(false, stored, name);
            if (order == 0)
                length = std::strlen(stored);
        }
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return kNone;
}

// ---- The builder -----------------------------------------------------------

// A growable array of plain records, on the stack up to kLocal of them.
template <class T, size_t kLocal>
class cScratch
{
public:
    cScratch() = default;
    ~cScratch()
    {
        if (m_Data != m_Local)
            FreeMemory(m_Data);
    }
    cScratch(const cScratch&) = delete;
    cScratch& operator=(const cScratch&) = delete;

    T* Data() { return m_Data; }
    const T* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    T& operator[](size_t i) { return m_Data[i]; }
    const T& operator[](size_t i) const { return m_Data[i]; }

    // Room for `more` entries after the last; false when out of memory.
    bool Reserve(size_t more)
    {
        if (more <= m_Capacity - m_Size)
            return true;
        if (more > SIZE_MAX / sizeof(T) - m_Size)
            return false;
        size_t grown = m_Capacity;
        while (grown - m_Size < more)
            grown = grown > SIZE_MAX / sizeof(T) / 2 ? SIZE_MAX / sizeof(T) : grown * 2;
        void* fresh =
            m_Data == m_Local ? AllocateMemory(grown * sizeof(T)) : ReallocateMemory(m_Data, grown * sizeof(T));
        if (!fresh)
            return false;
        if (m_Data == m_Local)
            std::memcpy(fresh, m_Local, m_Size * sizeof(T));
        m_Data = static_cast<T*>(fresh);
        m_Capacity = grown;
        return true;
    }

    // `count` more entries, reserved before, left for the caller to fill.
    T* Grow(size_t count)
    {
        T* added = m_Data + m_Size;
        m_Size += count;
        return added;
    }

private:
    T m_Local[kLocal];
    T* m_Data = m_Local;
    size_t m_Size = 0;
    size_t m_Capacity = kLocal;
};

// Open addressing over record positions, for the lookups that merging makes
// in a long document: each slot holds a hash and a position + 1 (0: empty).
class cNameIndex
{
public:
    struct tSlot
    {
        uint32_t hash;
        uint32_t position;
    };

    cNameIndex() = default;
    ~cNameIndex() { FreeMemory(m_Slots); }
    cNameIndex(const cNameIndex&) = delete;
    cNameIndex& operator=(const cNameIndex&) = delete;

    bool IsBuilt() const { return m_Count != 0; }
    // The positions indexed so far: 0 to Count() - 1.
    uint32_t Count() const { return m_Count; }

    // Room for `entries` in all, at most half full; false when out of memory.
    bool Reserve(size_t entries)
    {
        if (entries <= m_Capacity / 2)
            return true;
        if (m_Capacity > SIZE_MAX / 4 / sizeof(tSlot))
            return false;
        size_t grown = m_Capacity == 0 ? 256 : m_Capacity * 2;
        while (entries > grown / 2)
            grown *= 2;
        tSlot* fresh = static_cast<tSlot*>(AllocateZeroedMemory(grown, sizeof(tSlot)));
        if (!fresh)
            return false;
        for (size_t i = 0; i < m_Capacity; ++i)
            if (m_Slots[i].position != 0)
                Place(fresh, grown, m_Slots[i]);
        FreeMemory(m_Slots);
        m_Slots = fresh;
        m_Capacity = grown;
        return true;
    }

    // Indexes the next position, Count(), after Reserve made room for it.
    void Add(uint32_t hash) { Place(m_Slots, m_Capacity, {hash, ++m_Count}); }

    // The first position with that hash that `matches`, or kNone.
    template <class tMatches>
    uint32_t Find(uint32_t hash, tMatches matches) const
    {
        const size_t mask = m_Capacity - 1;
        for (size_t slot = hash & mask; m_Slots[slot].position != 0; slot = (slot + 1) & mask)
            if (m_Slots[slot].hash == hash && matches(m_Slots[slot].position - 1))
                return m_Slots[slot].position - 1;
        return kNone;
    }

private:
    static void Place(tSlot* slots, size_t capacity, tSlot entry)
    {
        size_t slot = entry.hash & (capacity - 1);
        while (slots[slot].position != 0)
            slot = (slot + 1) & (capacity - 1);
        slots[slot] = entry;
    }

    tSlot* m_Slots = nullptr;
    size_t m_Capacity = 0;
    uint32_t m_Count = 0;
};

struct tBuildSection
{
    uint32_t name; // offset into the builder's texts
    uint32_t nameLength;
    uint32_t hash;  // once the sections are indexed
    uint32_t first; // its first item record, or kNone
    uint32_t last;
    bool joined; // a multi-line join made an item, whose key may repeat another's
};

struct tBuildItem
{
    uint32_t key;
    uint32_t keyLength; // a joined item's: of its tag
    uint32_t value;
    uint32_t valueLength;  // of its own value
    uint32_t joinedLength; // of the value it is kept with: a joined item's whole run
    uint32_t hash;         // of its key as read, once the items are indexed
    uint32_t next;         // the next record of its section, or kNone
    uint32_t section;
    // 1 for a plain item; a joined one's: the records of its run, itself and
    // the next ones of its section; 0 for one joined into an earlier one.
    uint32_t pieces;
};

// Up to these many sections, or items in all, names are looked up in order
// by their hashes; beyond, through an index.
constexpr size_t kListedSections = 16;
constexpr size_t kListedItems = 64;
// Runs up to this long are sorted by insertion.
constexpr uint32_t kInsertionSortRun = 16;

// Sorts [begin, end) by `less`, which orders every pair (no two equal).
template <class tLess>
void SortOffsets(uint32_t* begin, uint32_t* end, tLess less)
{
    if (end - begin > static_cast<ptrdiff_t>(kInsertionSortRun))
    {
        std::sort(begin, end, less);
        return;
    }
    for (uint32_t* i = begin + (begin != end); i < end; ++i)
    {
        const uint32_t moving = *i;
        uint32_t* j = i;
        for (; j > begin && less(moving, j[-1]); --j)
            *j = j[-1];
        *j = moving;
    }
}

class cCompactBuilder final : public iReadTarget
{
public:
    explicit cCompactBuilder(const tOptions& options) : m_Options(options) {}

    void Begin(uint64_t expected) override
    {
        // A file's texts take about its bytes: one allocation rather than
        // a doubling run for a file that outgrows the stack.
        if (expected > 0 && expected < UINT32_MAX)
            m_Texts.Reserve(static_cast<size_t>(expected) + 64);
    }

    int OnSection(tText name) override
    {
        // Hashed only for an index: short lists compare the names.
        const uint32_t hash = m_SectionIndex.IsBuilt() ? HashName(m_Options.exactNames, name) : 0;
        if (m_Options.mergeDuplicates)
        {
            const uint32_t found = FindSection(name, hash);
            if (found != kNone)
            {
                m_Current = found;
                return 0;
            }
        }
        return AppendSection(name, hash);
    }

    int OnItem(tText key, tText value, char) override
    {
        const uint32_t hash = m_ItemIndex.IsBuilt() ? HashName(m_Options.exactNames, key) : 0;
        if (m_Options.mergeDuplicates)
        {
            const uint32_t found = FindItem(key, hash);
            if (found != kNone)
            {
                // The new value, at the first one's place; the old one's
                // bytes stay unused in the builder.
                const uint32_t text = AppendTexts(value, {nullptr, 0}, false);
                if (text == kNone)
                    return m_Failure;
                tBuildItem& item = m_Items[found];
                item.value = text;
                item.valueLength = static_cast<uint32_t>(value.length);
                item.joinedLength = item.valueLength;
                m_Rewritten = true;
                return 0;
            }
        }
        return AppendItem(key, value, hash);
    }

    int End() override { return 0; }

    // Joins the multi-line values and makes the block; `compact` is written
    // only on success. kOutOfMemory, or kNotCompact when the block would not
    // fit 32-bit offsets.
    int Finish(const char* label, tCompactDocument*& compact);

private:
    tText TextAt(uint32_t offset, uint32_t length) const { return {m_Texts.Data() + offset, length}; }
    tText KeyOf(uint32_t item) const { return TextAt(m_Items[item].key, m_Items[item].keyLength); }
    tText NameOf(uint32_t section) const { return TextAt(m_Sections[section].name, m_Sections[section].nameLength); }
    static uint32_t ItemHash(uint32_t section, uint32_t keyHash) { return keyHash ^ (section * 0x9E3779B9u); }

    // Appends `a` and then, with `both`, `b`, each with a NUL (so that the
    // block can take them as they are); the offset of `a`, or kNone after
    // setting m_Failure.
    uint32_t AppendTexts(tText a, tText b, bool both);
    uint32_t FindSection(tText name, uint32_t hash) const;
    uint32_t FindItem(tText key, uint32_t hash) const;
    int AppendSection(tText name, uint32_t hash);
    int AppendItem(tText key, tText value, uint32_t hash);

    void Join();
    // The block of the builder's texts as they are, when every one of them
    // is kept: each a section's name or an item's key\0value\0.
    tCompactDocument* FinishAsRead(const char* label, size_t labelLength, uint64_t size);
    // The block of what is kept, texts copied one by one.
    tCompactDocument* FinishKept(const char* label, size_t labelLength, uint64_t size);
    // Sorts the item records of a section's table run by key (ties by their
    // order in the file) and keeps the first of each key when `repeats`;
    // returns the run's new length.
    uint32_t SortRun(uint32_t* run, uint32_t count, bool repeats) const;
    char* PutItem(char* at, uint32_t item) const;

    const tOptions m_Options;
    cScratch<char, 2048> m_Texts;
    cScratch<tBuildSection, 16> m_Sections;
    cScratch<tBuildItem, 48> m_Items;
    cNameIndex m_SectionIndex;
    cNameIndex m_ItemIndex;
    uint32_t m_Current = kNone;
    int m_Failure = 0;
    bool m_Rewritten = false; // a merged value left its first one unused
};

uint32_t cCompactBuilder::AppendTexts(tText a, tText b, bool both)
{
    const uint64_t bytes = uint64_t{a.length} + 1 + (both ? b.length + 1 : 0);
    // Offsets are 32 bits wide, here as in the block.
    if (bytes > UINT32_MAX - m_Texts.Size())
    {
        m_Failure = kNotCompact;
        return kNone;
    }
    if (!m_Texts.Reserve(static_cast<size_t>(bytes)))
    {
        m_Failure = kOutOfMemory;
        return kNone;
    }
    const uint32_t offset = static_cast<uint32_t>(m_Texts.Size());
    char* at = m_Texts.Grow(static_cast<size_t>(bytes));
    std::memcpy(at, a.data, a.length);
    at[a.length] = '\0';
    if (both)
    {
        std::memcpy(at + a.length + 1, b.data, b.length);
        at[a.length + 1 + b.length] = '\0';
    }
    return offset;
}

uint32_t cCompactBuilder::FindSection(tText name, uint32_t hash) const
{
    const bool exact = m_Options.exactNames;
    if (m_SectionIndex.IsBuilt())
        return m_SectionIndex.Find(hash, [&](uint32_t section) { return SameName(exact, NameOf(section), name); });
    for (uint32_t s = 0; s < m_Sections.Size(); ++s)
        if (SameName(exact, NameOf(s), name))
            return s;
    return kNone;
}

uint32_t cCompactBuilder::FindItem(tText key, uint32_t hash) const
{
    const bool exact = m_Options.exactNames;
    if (m_ItemIndex.IsBuilt())
        return m_ItemIndex.Find(ItemHash(m_Current, hash), [&](uint32_t item) {
            return m_Items[item].section == m_Current && SameName(exact, KeyOf(item), key);
        });
    for (uint32_t i = m_Sections[m_Current].first; i != kNone; i = m_Items[i].next)
        if (SameName(exact, KeyOf(i), key))
            return i;
    return kNone;
}

int cCompactBuilder::AppendSection(tText name, uint32_t hash)
{
    const size_t count = m_Sections.Size() + 1;
    if (count >= kNone)
        return kNotCompact;
    // Without merging, no lookup is made while reading. Room is made first,
    // so that a failure leaves nothing half added.
    const bool indexed = m_Options.mergeDuplicates && count > kListedSections;
    const bool building = indexed && !m_SectionIndex.IsBuilt();
    if (!m_Sections.Reserve(1) || (indexed && !m_SectionIndex.Reserve(count)))
        return kOutOfMemory;
    const uint32_t text = AppendTexts(name, {nullptr, 0}, false);
    if (text == kNone)
        return m_Failure;
    *m_Sections.Grow(1) = tBuildSection{text, static_cast<uint32_t>(name.length), hash, kNone, kNone, false};
    m_Current = static_cast<uint32_t>(count - 1);
    // Merged as they are read, the names are unique; those read before the
    // index was built are hashed now.
    while (indexed && m_SectionIndex.Count() < count)
    {
        tBuildSection& indexing = m_Sections[m_SectionIndex.Count()];
        if (building)
            indexing.hash = HashName(m_Options.exactNames, NameOf(m_SectionIndex.Count()));
        m_SectionIndex.Add(indexing.hash);
    }
    return 0;
}

int cCompactBuilder::AppendItem(tText key, tText value, uint32_t hash)
{
    const size_t count = m_Items.Size() + 1;
    if (count >= kNone)
        return kNotCompact;
    const bool indexed = m_Options.mergeDuplicates && count > kListedItems;
    const bool building = indexed && !m_ItemIndex.IsBuilt();
    if (!m_Items.Reserve(1) || (indexed && !m_ItemIndex.Reserve(count)))
        return kOutOfMemory;
    const uint32_t text = AppendTexts(key, value, true);
    if (text == kNone)
        return m_Failure;
    const uint32_t item = static_cast<uint32_t>(count - 1);
    const uint32_t keyLength = static_cast<uint32_t>(key.length);
    const uint32_t valueLength = static_cast<uint32_t>(value.length);
    *m_Items.Grow(1) =
        tBuildItem{text, keyLength, text + keyLength + 1, valueLength, valueLength, hash, kNone, m_Current, 1};
    tBuildSection& section = m_Sections[m_Current];
    if (section.first == kNone)
        section.first = item;
    else
        m_Items[section.last].next = item;
    section.last = item;
    // Those read before the index was built are hashed now.
    while (indexed && m_ItemIndex.Count() < count)
    {
        tBuildItem& indexing = m_Items[m_ItemIndex.Count()];
        if (building)
            indexing.hash = HashName(m_Options.exactNames, KeyOf(m_ItemIndex.Count()));
        m_ItemIndex.Add(ItemHash(indexing.section, indexing.hash));
    }
    return 0;
}

// Each run of "tag Line1", "tag Line<n>" (n != 1) items of a section becomes
// its first item, under the tag, with the run's values joined.
void cCompactBuilder::Join()
{
    const bool exact = m_Options.exactNames;
    for (size_t s = 0; s < m_Sections.Size(); ++s)
    {
        for (uint32_t i = m_Sections[s].first; i != kNone;)
        {
            tText tag;
            if (!BeginsLineRun(KeyOf(i), tag))
            {
                i = m_Items[i].next;
                continue;
            }
            tBuildItem& first = m_Items[i];
            uint32_t next = first.next;
            while (next != kNone && ContinuesLineRun(exact, tag, KeyOf(next)))
            {
                first.joinedLength += m_Items[next].valueLength;
                ++first.pieces;
                m_Items[next].pieces = 0;
                next = m_Items[next].next;
            }
            first.keyLength = static_cast<uint32_t>(tag.length);
            m_Sections[s].joined = true;
            i = next;
        }
    }
}

uint32_t cCompactBuilder::SortRun(uint32_t* run, uint32_t count, bool repeats) const
{
    const bool exact = m_Options.exactNames;
    SortOffsets(run, run + count, [&](uint32_t a, uint32_t b) {
        const int order = CompareNames(exact, KeyOf(a), KeyOf(b));
        return order != 0 ? order < 0 : a < b;
    });
    if (!repeats || count == 0)
        return count;
    uint32_t kept = 1;
    for (uint32_t i = 1; i < count; ++i)
        if (CompareNames(exact, KeyOf(run[kept - 1]), KeyOf(run[i])) != 0)
            run[kept++] = run[i];
    return kept;
}

char* cCompactBuilder::PutItem(char* at, uint32_t item) const
{
    const tBuildItem* piece = &m_Items[item];
    std::memcpy(at, m_Texts.Data() + piece->key, piece->keyLength);
    at += piece->keyLength;
    *at++ = '\0';
    for (uint32_t p = m_Items[item].pieces; p > 0; --p)
    {
        std::memcpy(at, m_Texts.Data() + piece->value, piece->valueLength);
        at += piece->valueLength;
        if (piece->next != kNone)
            piece = &m_Items[piece->next];
    }
    *at++ = '\0';
    return at;
}

int cCompactBuilder::Finish(const char* label, tCompactDocument*& compact)
{
    Join();
    if (!label)
        label = "";
    const size_t labelLength = std::strlen(label);
    bool joined = false;
    for (size_t s = 0; s < m_Sections.Size(); ++s)
        joined = joined || m_Sections[s].joined;
    const uint64_t sections = m_Sections.Size();
    const uint64_t head = sizeof(tCompactDocument) + sections * sizeof(tCompactSection) + labelLength + 1;
    tCompactDocument* block;
    // Merged as read, with no value replaced and nothing joined, every text
    // the builder holds is kept once, and no name repeats.
    if (m_Options.mergeDuplicates && !m_Rewritten && !joined)
    {
        const uint64_t size = head + m_Items.Size() * sizeof(uint32_t) + m_Texts.Size();
        if (size > UINT32_MAX)
            return kNotCompact;
        block = FinishAsRead(label, labelLength, size);
    }
    else
    {
        // At most every section and every item kept: their count and bytes.
        uint64_t textBytes = 0;
        uint64_t items = 0;
        for (size_t s = 0; s < m_Sections.Size(); ++s)
            textBytes += m_Sections[s].nameLength + 1;
        for (size_t i = 0; i < m_Items.Size(); ++i)
        {
            if (m_Items[i].pieces == 0)
                continue;
            ++items;
            textBytes += uint64_t{m_Items[i].keyLength} + m_Items[i].joinedLength + 2;
        }
        const uint64_t size = head + items * sizeof(uint32_t) + textBytes;
        if (size > UINT32_MAX)
            return kNotCompact;
        block = FinishKept(label, labelLength, size);
    }
    if (!block)
        return kOutOfMemory;
    compact = block;
    return 0;
}

tCompactDocument* cCompactBuilder::FinishAsRead(const char* label, size_t labelLength, uint64_t size)
{
    char* block = static_cast<char*>(AllocateMemory(static_cast<size_t>(size)));
    if (!block)
        return nullptr;
    const uint32_t sections = static_cast<uint32_t>(m_Sections.Size());
    tCompactDocument* header = reinterpret_cast<tCompactDocument*>(block);
    *header = tCompactDocument{};
    header->sectionCount = sections;
    header->exactNames = m_Options.exactNames;
    tCompactSection* sectionTable = reinterpret_cast<tCompactSection*>(header + 1);
    uint32_t* itemTable = reinterpret_cast<uint32_t*>(sectionTable + sections);
    char* labelText = reinterpret_cast<char*>(itemTable + m_Items.Size());
    header->labelOffset = static_cast<uint32_t>(labelText - block);
    std::memcpy(labelText, label, labelLength + 1);
    char* texts = labelText + labelLength + 1;
    std::memcpy(texts, m_Texts.Data(), m_Texts.Size());
    const uint32_t base = static_cast<uint32_t>(texts - block);
    const bool exact = m_Options.exactNames;
    const auto less = [block, exact](uint32_t a, uint32_t b) { return Compare(exact, block + a, block + b) < 0; };
    uint32_t item = 0;
    for (uint32_t s = 0; s < sections; ++s)
    {
        tCompactSection& entry = sectionTable[s];
        entry.nameOffset = base + m_Sections[s].name;
        entry.firstItem = item;
        for (uint32_t i = m_Sections[s].first; i != kNone; i = m_Items[i].next)
            itemTable[item++] = base + m_Items[i].key;
        entry.itemCount = item - entry.firstItem;
        SortOffsets(itemTable + entry.firstItem, itemTable + item, less);
    }
    const auto sectionLess = [block, exact](const tCompactSection& a, const tCompactSection& b) {
        return Compare(exact, block + a.nameOffset, block + b.nameOffset) < 0;
    };
    if (sections <= kInsertionSortRun)
    {
        for (uint32_t i = 1; i < sections; ++i)
        {
            const tCompactSection moving = sectionTable[i];
            uint32_t j = i;
            for (; j > 0 && sectionLess(moving, sectionTable[j - 1]); --j)
                sectionTable[j] = sectionTable[j - 1];
            sectionTable[j] = moving;
        }
    }
    else
    {
        std::sort(sectionTable, sectionTable + sections, sectionLess);
    }
    return header;
}

tCompactDocument* cCompactBuilder::FinishKept(const char* label, size_t labelLength, uint64_t size)
{
    char* block = static_cast<char*>(AllocateMemory(static_cast<size_t>(size)));
    if (!block)
        return nullptr;
    // The tables first hold record numbers, sorted; then what is kept of
    // them moves into place and the texts follow.
    const bool exact = m_Options.exactNames;
    const uint64_t sections = m_Sections.Size();
    tCompactDocument* header = reinterpret_cast<tCompactDocument*>(block);
    *header = tCompactDocument{};
    header->exactNames = exact;
    tCompactSection* sectionTable = reinterpret_cast<tCompactSection*>(header + 1);
    // The section records, sorted into the table's last third (the table is
    // written front to back, reading ahead of what is written).
    uint32_t* sectionOrder = reinterpret_cast<uint32_t*>(sectionTable + sections) - sections;
    for (uint32_t s = 0; s < sections; ++s)
        sectionOrder[s] = s;
    SortOffsets(sectionOrder, sectionOrder + sections, [&](uint32_t a, uint32_t b) {
        const int order = CompareNames(exact, NameOf(a), NameOf(b));
        return order != 0 ? order < 0 : a < b;
    });
    uint32_t keptSections = 0;
    uint32_t* itemTable = reinterpret_cast<uint32_t*>(sectionTable + sections);
    uint32_t item = 0;
    for (uint32_t k = 0; k < sections; ++k)
    {
        const uint32_t s = sectionOrder[k];
        // Without merging, a name repeats: the first section of it is found.
        if (!m_Options.mergeDuplicates && keptSections > 0 &&
            CompareNames(exact, NameOf(sectionTable[keptSections - 1].nameOffset), NameOf(s)) == 0)
            continue;
        tCompactSection& entry = sectionTable[keptSections++];
        entry.nameOffset = s; // its record, until the texts are placed
        entry.firstItem = item;
        uint32_t count = 0;
        for (uint32_t i = m_Sections[s].first; i != kNone; i = m_Items[i].next)
            if (m_Items[i].pieces != 0)
                itemTable[item + count++] = i;
        entry.itemCount = SortRun(itemTable + item, count, !m_Options.mergeDuplicates || m_Sections[s].joined);
        item += entry.itemCount;
    }
    // What was left out leaves room to shift the item table into.
    uint32_t* finalItems = reinterpret_cast<uint32_t*>(sectionTable + keptSections);
    std::memmove(finalItems, itemTable, item * sizeof(uint32_t));
    header->sectionCount = keptSections;
    char* text = reinterpret_cast<char*>(finalItems + item);
    const auto offsetOf = [block](const char* at) { return static_cast<uint32_t>(at - block); };
    header->labelOffset = offsetOf(text);
    std::memcpy(text, label, labelLength + 1);
    text += labelLength + 1;
    for (uint32_t k = 0; k < keptSections; ++k)
    {
        tCompactSection& entry = sectionTable[k];
        const tBuildSection& section = m_Sections[entry.nameOffset];
        entry.nameOffset = offsetOf(text);
        std::memcpy(text, m_Texts.Data() + section.name, section.nameLength);
        text += section.nameLength;
        *text++ = '\0';
        for (uint32_t i = entry.firstItem; i < entry.firstItem + entry.itemCount; ++i)
        {
            const uint32_t record = finalItems[i];
            finalItems[i] = offsetOf(text);
            text = PutItem(text, record);
        }
    }
    const size_t used = static_cast<size_t>(text - block);
    if (used < size)
    {
        // Left out repeats: the block gives back what they would have taken.
        void* shrunk = ReallocateMemory(block, used);
        if (shrunk)
            block = static_cast<char*>(shrunk);
    }
    return reinterpret_cast<tCompactDocument*>(block);
}

template <class tRead>
int ReadCompact(const tOptions& options, const char* label, tCompactDocument*& compact, tRead&& read)
{
    compact = nullptr;
    cCompactBuilder builder(options);
    const int result = read(builder);
    if (result == kNotCompact)
        return result;
    const int finished = builder.Finish(label, compact);
    if (finished == kNotCompact)
        return finished;
    return result != 0 ? result : finished;
}
} // namespace

int ReadCompactFile(const char* utf8Path, const tOptions& options, const char* label, uint64_t sizeLimit,
                    tCompactDocument*& compact)
{
    return ReadCompact(options, label, compact,
                       [&](cCompactBuilder& builder) { return ReadFileInto(builder, options, utf8Path, sizeLimit); });
}

int ReadCompactStream(FILE* stream, const tOptions& options, const char* label, uint64_t sizeLimit,
                      tCompactDocument*& compact)
{
    return ReadCompact(options, label, compact,
                       [&](cCompactBuilder& builder) { return ReadStreamInto(builder, options, stream, sizeLimit); });
}

int CreateCompactDocument(const tOptions& options, const char* label, tCompactDocument*& compact)
{
    return ReadCompact(options, label, compact, [](cCompactBuilder&) { return 0; });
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
    size_t length;
    const uint32_t found = Search(
        compact, compact->sectionCount, [sections](uint32_t at) { return sections[at].nameOffset; }, name, length);
    return found == kNone ? nullptr : sections + found;
}

const char* FindCompactValue(const tCompactDocument* compact, const tCompactSection* section, const char* key)
{
    if (!compact || !section || !key)
        return nullptr;
    const uint32_t* items = Items(compact) + section->firstItem;
    size_t length;
    const uint32_t found = Search(
        compact, section->itemCount, [items](uint32_t at) { return items[at]; }, key, length);
    if (found == kNone)
        return nullptr;
    return Base(compact) + items[found] + length + 1;
}

const char* CompactLabel(const tCompactDocument* compact)
{
    return compact ? Base(compact) + compact->labelOffset : "";
}
} // namespace ini
