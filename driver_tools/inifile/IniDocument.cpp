#include "driver_tools/inifile/IniDocument.h"

#include <cstdint>
#include <cstring>

#include "driver_tools/inifile/IniJoin.h"
#include "driver_tools/inifile/IniNames.h"
#include "driver_tools/inifile/IniReader.h"
#include "driver_tools/inifile/IniStore.h"
#include "driver_tools/inifile/IniTokenizer.h"
#include "driver_tools/inifile/IniWriter.h"
#include "platform/memoryallocation.h"

namespace ini
{
// One slot of an open-addressing index: the entry's hash and its position + 1
// (0 marks an empty slot). Each index holds the first entry of every name.
struct tIndexSlot
{
    uint32_t hash;
    uint32_t position;
};

// A chunk of a document's record space, followed by its bytes.
struct alignas(8) tSpaceChunk
{
    tSpaceChunk* next;
};

namespace
{
constexpr size_t kNone = kNoPosition;
// Positions are stored in 32 bits; a list never grows past this.
constexpr size_t kMaxEntries = 0x7FFFFFFF;

// Records are cut at this alignment, which every record type needs at most.
constexpr size_t kSpaceAlignment = 8;
// The record space inside the document's own block: enough for a chassis
// description (about 20 lines), so reading one allocates nothing more.
constexpr size_t kInlineSpace = 2048;
constexpr size_t kDocumentHeader = (sizeof(tDocument) + kSpaceAlignment - 1) & ~(kSpaceAlignment - 1);
// Chunks start at this size (or what the file's size suggests) and double
// up to the largest; a record of more than half a chunk gets one its size.
constexpr size_t kFirstChunkSize = 4096;
constexpr size_t kSmallestChunkSize = 64;
constexpr size_t kLargestChunkSize = 1024 * 1024;
// Lists of up to this many entries stay in the record space and are
// searched in order; the entry that makes one longer moves it to a block of
// its own and builds an index over it.
constexpr size_t kSpaceListEntries = 16;
constexpr size_t kFirstListCapacity = 4;
constexpr size_t kFirstIndexCapacity = 64;

static_assert(kFirstIndexCapacity >= 2 * (kSpaceListEntries + 1), "a new index holds the list at most half full");
static_assert(alignof(tItem) <= kSpaceAlignment && alignof(tSection) <= kSpaceAlignment &&
                  alignof(tSection*) <= kSpaceAlignment && alignof(tDocument) <= kSpaceAlignment,
              "records fit the space's alignment");

tText Text(const char* text)
{
    return {text, std::strlen(text)};
}

uint32_t HashName(const tOptions& options, tText name)
{
    return HashName(options.exactNames, name);
}

bool SameName(const tOptions& options, tText a, tText b)
{
    return SameName(options.exactNames, a, b);
}

tText NameOf(const tItem* item)
{
    return {item->key, item->keyLength};
}

tText NameOf(const tSection* section)
{
    return {section->name, section->nameLength};
}

// ---- Record space ----------------------------------------------------------

char* InlineSpace(tDocument* document)
{
    return reinterpret_cast<char*>(document) + kDocumentHeader;
}

// The next chunk should hold about this many bytes of records.
void SuggestChunkSize(tDocument* document, uint64_t bytes)
{
    size_t size = kFirstChunkSize;
    while (size < bytes && size < kLargestChunkSize)
        size *= 2;
    document->nextChunkSize = size;
}

// A document without space of its own gets a first chunk of the size its
// file's records will take, so that a small file kept for long costs what
// it holds: records take up to four times the bytes of short lines.
void SuggestExactChunkSize(tDocument* document, uint64_t fileBytes)
{
    const uint64_t estimate =
        fileBytes < kLargestChunkSize / 4 ? 4 * fileBytes + kSmallestChunkSize : kLargestChunkSize;
    document->nextChunkSize = static_cast<size_t>((estimate + kSpaceAlignment - 1) & ~uint64_t{kSpaceAlignment - 1});
}

void* CutFromNewChunk(tDocument* document, size_t size)
{
    const bool ownChunk = size > document->nextChunkSize / 2;
    const size_t chunkSize = ownChunk ? size : document->nextChunkSize;
    if (chunkSize > SIZE_MAX - sizeof(tSpaceChunk))
        return nullptr;
    tSpaceChunk* chunk = static_cast<tSpaceChunk*>(AllocateMemory(sizeof(tSpaceChunk) + chunkSize));
    if (!chunk)
        return nullptr;
    chunk->next = document->chunks;
    document->chunks = chunk;
    char* bytes = reinterpret_cast<char*>(chunk + 1);
    // A record in a chunk of its own leaves the current piece as it was.
    if (!ownChunk)
    {
        document->spaceNext = bytes + size;
        document->spaceEnd = bytes + chunkSize;
        if (document->nextChunkSize < kLargestChunkSize)
            document->nextChunkSize *= 2;
    }
    return bytes;
}

// `size` bytes of record space, aligned, or null when out of memory.
void* Cut(tDocument* document, size_t size)
{
    if (size > SIZE_MAX - kSpaceAlignment)
        return nullptr;
    size = (size + kSpaceAlignment - 1) & ~(kSpaceAlignment - 1);
    if (size <= static_cast<size_t>(document->spaceEnd - document->spaceNext))
    {
        void* cut = document->spaceNext;
        document->spaceNext += size;
        return cut;
    }
    return CutFromNewChunk(document, size);
}

void FreeSpace(tDocument* document)
{
    for (tSpaceChunk* chunk = document->chunks; chunk;)
    {
        tSpaceChunk* next = chunk->next;
        FreeMemory(chunk);
        chunk = next;
    }
    document->chunks = nullptr;
    document->spaceNext = InlineSpace(document);
    document->spaceEnd = document->spaceNext + document->inlineSpace;
    document->nextChunkSize = kFirstChunkSize;
}

// ---- Lists and indexes -----------------------------------------------------

// Position of the first entry named `name`, or kNone: through the index when
// the list has one, otherwise in order.
template <class tEntry>
size_t Lookup(const tOptions& options, const tIndexSlot* index, size_t capacity, tEntry* const* entries, size_t count,
              uint32_t hash, tText name)
{
    if (capacity == 0)
    {
        for (size_t i = 0; i < count; ++i)
            if (entries[i]->hash == hash && SameName(options, NameOf(entries[i]), name))
                return i;
        return kNone;
    }
    const size_t mask = capacity - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask)
    {
        const tIndexSlot& s = index[slot];
        if (s.position == 0)
            return kNone;
        if (s.hash == hash && SameName(options, NameOf(entries[s.position - 1]), name))
            return s.position - 1;
    }
}

void IndexPlace(tIndexSlot* index, size_t capacity, uint32_t hash, size_t position)
{
    const size_t mask = capacity - 1;
    size_t slot = hash & mask;
    while (index[slot].position != 0)
        slot = (slot + 1) & mask;
    index[slot].hash = hash;
    index[slot].position = static_cast<uint32_t>(position + 1);
}

// Indexes the entry at `position` unless an earlier entry has its name, in
// one pass over the probe sequence.
template <class tEntry>
void IndexAdd(const tOptions& options, tIndexSlot* index, size_t capacity, tEntry* const* entries, size_t position)
{
    const uint32_t hash = entries[position]->hash;
    const tText name = NameOf(entries[position]);
    const size_t mask = capacity - 1;
    size_t slot = hash & mask;
    for (; index[slot].position != 0; slot = (slot + 1) & mask)
        if (index[slot].hash == hash && SameName(options, NameOf(entries[index[slot].position - 1]), name))
            return;
    index[slot].hash = hash;
    index[slot].position = static_cast<uint32_t>(position + 1);
}

// Refills an index from its entries after positions changed; the entry count
// never grew, so the capacity suffices.
template <class tEntry>
void IndexRebuild(const tOptions& options, tIndexSlot* index, size_t capacity, tEntry* const* entries, size_t count)
{
    if (capacity == 0)
        return;
    std::memset(index, 0, capacity * sizeof(tIndexSlot));
    for (size_t i = 0; i < count; ++i)
        IndexAdd(options, index, capacity, entries, i);
}

// Makes room in the index for one more entry, building it once the list is
// longer than kSpaceListEntries; it stays at most half full.
template <class tEntry>
bool IndexReserve(const tOptions& options, tIndexSlot*& index, size_t& capacity, tEntry* const* entries, size_t count)
{
    if (count < kSpaceListEntries || (count + 1) * 2 <= capacity)
        return true;
    if (capacity > SIZE_MAX / 2 / sizeof(tIndexSlot))
        return false;
    const size_t grown = capacity == 0 ? kFirstIndexCapacity : capacity * 2;
    tIndexSlot* fresh = static_cast<tIndexSlot*>(AllocateZeroedMemory(grown, sizeof(tIndexSlot)));
    if (!fresh)
        return false;
    if (capacity == 0)
    {
        for (size_t i = 0; i < count; ++i)
            IndexAdd(options, fresh, grown, entries, i);
    }
    else
    {
        for (size_t i = 0; i < capacity; ++i)
            if (index[i].position != 0)
                IndexPlace(fresh, grown, index[i].hash, index[i].position - 1);
        FreeMemory(index);
    }
    index = fresh;
    capacity = grown;
    return true;
}

// Makes room in the list for one more entry: doubling in the record space
// up to kSpaceListEntries, then in a block of its own.
template <class tEntry>
bool ListReserve(tDocument* document, tEntry**& list, size_t& capacity, size_t count)
{
    if (count < capacity)
        return true;
    if (count >= kMaxEntries || capacity > SIZE_MAX / 2 / sizeof(tEntry*))
        return false;
    const size_t grown = capacity == 0 ? kFirstListCapacity : capacity * 2;
    void* fresh;
    if (grown <= kSpaceListEntries)
        fresh = Cut(document, grown * sizeof(tEntry*));
    else if (capacity <= kSpaceListEntries)
        fresh = AllocateMemory(grown * sizeof(tEntry*));
    else
        fresh = ReallocateMemory(list, grown * sizeof(tEntry*));
    if (!fresh)
        return false;
    if (capacity > 0 && capacity <= kSpaceListEntries)
        std::memcpy(fresh, list, count * sizeof(tEntry*));
    list = static_cast<tEntry**>(fresh);
    capacity = grown;
    return true;
}

template <class tEntry>
void FreeList(tEntry** list, size_t capacity)
{
    if (capacity > kSpaceListEntries)
        FreeMemory(list);
}

// ---- Records ---------------------------------------------------------------

void FillItem(tItem* item, tText key, uint32_t hash, size_t valueLength, char quote, bool ownBlock)
{
    char* keyText = reinterpret_cast<char*>(item + 1);
    char* valueText = keyText + key.length + 1;
    std::memcpy(keyText, key.data, key.length);
    keyText[key.length] = '\0';
    valueText[valueLength] = '\0';
    item->key = keyText;
    item->value = valueText;
    item->keyLength = key.length;
    item->valueLength = valueLength;
    item->hash = hash;
    item->quote = quote;
    item->ownBlock = ownBlock;
}

// An item and its texts, in the record space or (`ownBlock`) in a block of
// its own, with room for a value of the given length that the caller fills in.
tItem* AllocateItem(tDocument* document, tText key, uint32_t hash, size_t valueLength, char quote, bool ownBlock)
{
    if (key.length > SIZE_MAX - sizeof(tItem) - 2 || valueLength > SIZE_MAX - sizeof(tItem) - 2 - key.length)
        return nullptr;
    const size_t size = sizeof(tItem) + key.length + valueLength + 2;
    tItem* item = static_cast<tItem*>(ownBlock ? AllocateMemory(size) : Cut(document, size));
    if (!item)
        return nullptr;
    FillItem(item, key, hash, valueLength, quote, ownBlock);
    if (ownBlock)
        ++document->ownBlocks;
    return item;
}

char* ValueText(tItem* item)
{
    return reinterpret_cast<char*>(item + 1) + item->keyLength + 1;
}

tItem* NewItem(tDocument* document, tText key, uint32_t hash, tText value, char quote, bool ownBlock)
{
    tItem* item = AllocateItem(document, key, hash, value.length, quote, ownBlock);
    if (item)
        std::memcpy(ValueText(item), value.data, value.length);
    return item;
}

// Frees what an item holds outside the record space.
void ReleaseItem(tDocument* document, tItem* item)
{
    if (!item->ownBlock)
        return;
    --document->ownBlocks;
    FreeMemory(item);
}

void ReleaseSection(tSection* section)
{
    if (section->document->ownBlocks > 0)
        for (size_t i = 0; i < section->itemCount; ++i)
            ReleaseItem(section->document, section->items[i]);
    FreeList(section->items, section->itemCapacity);
    FreeMemory(section->index);
}

void RemoveAllSections(tDocument* document)
{
    for (size_t i = 0; i < document->sectionCount; ++i)
        ReleaseSection(document->sections[i]);
    FreeList(document->sections, document->sectionCapacity);
    FreeMemory(document->index);
    document->sections = nullptr;
    document->sectionCount = 0;
    document->sectionCapacity = 0;
    document->index = nullptr;
    document->indexCapacity = 0;
    document->cached = nullptr;
    FreeSpace(document);
}

size_t LookupSection(const tDocument* document, uint32_t hash, tText name)
{
    return Lookup(document->options, document->index, document->indexCapacity, document->sections,
                  document->sectionCount, hash, name);
}

size_t LookupItem(const tSection* section, uint32_t hash, tText key)
{
    return Lookup(section->document->options, section->index, section->indexCapacity, section->items,
                  section->itemCount, hash, key);
}

tSection* AppendSection(tDocument* document, tText name, uint32_t hash)
{
    if (name.length > SIZE_MAX - sizeof(tSection) - 1)
        return nullptr;
    if (!ListReserve(document, document->sections, document->sectionCapacity, document->sectionCount) ||
        !IndexReserve(document->options, document->index, document->indexCapacity, document->sections,
                      document->sectionCount))
        return nullptr;
    tSection* section = static_cast<tSection*>(Cut(document, sizeof(tSection) + name.length + 1));
    if (!section)
        return nullptr;
    char* nameText = reinterpret_cast<char*>(section + 1);
    std::memcpy(nameText, name.data, name.length);
    nameText[name.length] = '\0';
    *section = tSection{};
    section->name = nameText;
    section->nameLength = name.length;
    section->hash = hash;
    section->document = document;
    document->sections[document->sectionCount] = section;
    if (document->indexCapacity != 0)
        IndexAdd(document->options, document->index, document->indexCapacity, document->sections,
                 document->sectionCount);
    ++document->sectionCount;
    return section;
}

// The section with that name under mergeDuplicates, else a new one; null
// when out of memory.
tSection* OpenSection(tDocument* document, tText name)
{
    const uint32_t hash = HashName(document->options, name);
    if (document->options.mergeDuplicates)
    {
        const size_t found = LookupSection(document, hash, name);
        if (found != kNone)
            return document->sections[found];
    }
    return AppendSection(document, name, hash);
}

// Makes room for one more item: nothing changes when it fails.
bool ReserveItem(tSection* section)
{
    return ListReserve(section->document, section->items, section->itemCapacity, section->itemCount) &&
           IndexReserve(section->document->options, section->index, section->indexCapacity, section->items,
                        section->itemCount);
}

void AppendItem(tSection* section, tItem* item)
{
    section->items[section->itemCount] = item;
    if (section->indexCapacity != 0)
        IndexAdd(section->document->options, section->index, section->indexCapacity, section->items,
                 section->itemCount);
    ++section->itemCount;
}

// Replaces the value of the item at `position` (merged duplicate key, or a
// setter): a new record, same key, same position.
bool ReplaceValue(tSection* section, size_t position, tText value, char quote, bool ownBlock)
{
    tItem* old = section->items[position];
    tItem* item = NewItem(section->document, NameOf(old), old->hash, value, quote, ownBlock);
    if (!item)
        return false;
    section->items[position] = item;
    ReleaseItem(section->document, old);
    return true;
}

// Adds key=value to the section, or with `replace` gives an existing item
// of that key the value in place. A setter's replacement (`ownBlock`) gets a
// block of its own, so that setting one key again and again does not grow
// the record space.
int PutItem(tSection* section, tText key, tText value, char quote, bool replace, bool ownBlock)
{
    const uint32_t hash = HashName(section->document->options, key);
    if (replace)
    {
        const size_t found = LookupItem(section, hash, key);
        if (found != kNone)
            return ReplaceValue(section, found, value, quote, ownBlock) ? 0 : kOutOfMemory;
    }
    if (!ReserveItem(section))
        return kOutOfMemory;
    tItem* item = NewItem(section->document, key, hash, value, quote, false);
    if (!item)
        return kOutOfMemory;
    AppendItem(section, item);
    return 0;
}

// ---- Reading ---------------------------------------------------------------

// ---- Multi-line values -----------------------------------------------------

int JoinSection(tSection* section)
{
    const tOptions& options = section->document->options;
    tItem** items = section->items;
    const size_t count = section->itemCount;
    size_t kept = 0;
    size_t i = 0;
    bool changed = false;
    int result = 0;
    while (i < count)
    {
        tText tag;
        if (result != 0 || !BeginsLineRun(NameOf(items[i]), tag))
        {
            items[kept++] = items[i++];
            continue;
        }
        size_t runEnd = i + 1;
        size_t valueLength = items[i]->valueLength;
        while (runEnd < count && ContinuesLineRun(options.exactNames, tag, NameOf(items[runEnd])))
            valueLength += items[runEnd++]->valueLength;
        tItem* joined = AllocateItem(section->document, tag, HashName(options, tag), valueLength, 0, false);
        if (!joined)
        {
            result = kOutOfMemory; // the remaining items stay as they are
            continue;
        }
        char* value = ValueText(joined);
        for (size_t r = i; r < runEnd; ++r)
        {
            std::memcpy(value, items[r]->value, items[r]->valueLength);
            value += items[r]->valueLength;
            ReleaseItem(section->document, items[r]);
        }
        // No single quote was removed from the whole: it takes the one a
        // writer needs, so writing and reading it back gives it unchanged.
        const int quote = QuoteForWriting(options, {joined->value, joined->valueLength}, 0);
        joined->quote = quote > 0 ? static_cast<char>(quote) : 0;
        items[kept++] = joined;
        i = runEnd;
        changed = true;
    }
    if (changed)
    {
        section->joined = true;
        section->itemCount = kept;
        IndexRebuild(options, section->index, section->indexCapacity, section->items, kept);
    }
    return result;
}

int JoinMultiLineValues(tDocument* document)
{
    int result = 0;
    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        const int joined = JoinSection(document->sections[s]);
        if (result == 0)
            result = joined;
    }
    return result;
}

// ---- Reading ---------------------------------------------------------------

// Files the tokenizer's findings into the document.
class cDocumentFiller final : public iReadTarget
{
public:
    explicit cDocumentFiller(tDocument* document) : m_Document(document) {}

    void Begin(uint64_t expected) override
    {
        RemoveAllSections(m_Document);
        // Records take about twice the bytes of their lines.
        if (m_Document->inlineSpace == 0 && expected > 0)
            SuggestExactChunkSize(m_Document, expected);
        else if (expected > m_Document->inlineSpace / 2)
            SuggestChunkSize(m_Document, 2 * expected);
    }

    int OnSection(tText name) override
    {
        tSection* section = OpenSection(m_Document, name);
        if (!section)
            return kOutOfMemory;
        m_Current = section;
        return 0;
    }

    int OnItem(tText key, tText value, char quote) override
    {
        return PutItem(m_Current, key, value, quote, m_Document->options.mergeDuplicates, false);
    }

    // What was read before a failure stays, joined like a complete read.
    int End() override { return JoinMultiLineValues(m_Document); }

private:
    tDocument* m_Document;
    tSection* m_Current = nullptr;
};
} // namespace

tOptions DefaultOptions()
{
    tOptions options;
    options.exactNames = false;
    options.mergeDuplicates = true;
    options.stripDoubleQuotes = true;
    options.stripSingleQuotes = false;
    options.colonSeparator = false;
    options.keepEmptyValues = false;
    return options;
}

tDocument* CreateDocument()
{
    return CreateDocument(DefaultOptions());
}

tDocument* CreateDocument(const tOptions& options)
{
    return CreateDocument(options, kInlineSpace);
}

tDocument* CreateDocument(const tOptions& options, size_t inlineSpace)
{
    inlineSpace = (inlineSpace + kSpaceAlignment - 1) & ~(kSpaceAlignment - 1);
    if (inlineSpace > SIZE_MAX - kDocumentHeader)
        return nullptr;
    tDocument* document = static_cast<tDocument*>(AllocateMemory(kDocumentHeader + inlineSpace));
    if (!document)
        return nullptr;
    *document = tDocument{};
    document->options = options;
    document->inlineSpace = inlineSpace;
    FreeSpace(document);
    return document;
}

void DestroyDocument(tDocument* document)
{
    if (!document)
        return;
    RemoveAllSections(document);
    FreeMemory(document);
}

int ReadStream(tDocument* document, FILE* stream, uint64_t sizeLimit)
{
    cDocumentFiller filler(document);
    return ReadStreamInto(filler, document->options, stream, sizeLimit);
}

int ReadFile(tDocument* document, const WCHAR* path, uint64_t sizeLimit)
{
    cDocumentFiller filler(document);
    return ReadFileInto(filler, document->options, path, sizeLimit);
}

int ReadFile(tDocument* document, const char* utf8Path, uint64_t sizeLimit)
{
    cDocumentFiller filler(document);
    return ReadFileInto(filler, document->options, utf8Path, sizeLimit);
}

bool IsTransientFailure(int result)
{
    return result == kOutOfMemory || result == kUnavailable || result == kReadError;
}

tSection* FindSection(tDocument* document, const char* name)
{
    if (!document || !name)
        return nullptr;
    const tText wanted = Text(name);
    if (document->cached && SameName(document->options, NameOf(document->cached), wanted))
        return document->cached;
    const size_t found = LookupSection(document, HashName(document->options, wanted), wanted);
    if (found == kNone)
        return nullptr;
    document->cached = document->sections[found];
    return document->cached;
}

tItem* FindItem(const tSection* section, const char* key)
{
    if (!section || !key)
        return nullptr;
    const tText wanted = Text(key);
    const size_t found = LookupItem(section, HashName(section->document->options, wanted), wanted);
    return found == kNone ? nullptr : section->items[found];
}

int SetValue(tDocument* document, const char* sectionName, const char* key, const char* value)
{
    if (!document || !sectionName || !key || !value)
        return kNotWritable;
    const tOptions& options = document->options;
    const tText name = Text(sectionName);
    const tText keyText = Text(key);
    const tText valueText = Text(value);
    if (!IsWritableSectionName(name) || !IsWritableKey(options, keyText) || !IsWritableValue(options, valueText, 0))
        return kNotWritable;
    tSection* section = FindSection(document, sectionName);
    const bool created = !section;
    if (created)
    {
        section = AppendSection(document, name, HashName(options, name));
        if (!section)
            return kOutOfMemory;
    }
    const int result =
        PutItem(section, keyText, valueText, static_cast<char>(QuoteForWriting(options, valueText, 0)), true, true);
    if (result != 0 && created)
    {
        // No empty section is left behind by a failed set.
        ReleaseSection(section);
        --document->sectionCount;
        IndexRebuild(options, document->index, document->indexCapacity, document->sections, document->sectionCount);
    }
    return result;
}

size_t FirstSectionPosition(const tDocument* document, tText name)
{
    return LookupSection(document, HashName(document->options, name), name);
}

size_t FirstItemPosition(const tSection* section, tText key)
{
    return LookupItem(section, HashName(section->document->options, key), key);
}
} // namespace ini
