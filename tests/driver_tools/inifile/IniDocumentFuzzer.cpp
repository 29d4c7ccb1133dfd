// The first input byte picks the reading options; the rest is the file.
#include <cstring>
#include <string>

#include "driver_tools/inifile/IniDocument.h"
#include "tests/driver_tools/inifile/FuzzInput.h"

namespace
{
using inifuzz::Check;
using inifuzz::OptionsFrom;

// Flattens a document to text so that two can be compared as strings. Names and values are
// appended by their stored lengths, and the quote character is always appended, so documents that
// differ only in a recorded quote compare unequal.
std::string Dump(const ini::tDocument& document)
{
    std::string dump;
    for (size_t s = 0; s < document.sectionCount; ++s)
    {
        const ini::tSection& section = *document.sections[s];
        dump.append("[").append(section.name, section.nameLength).append("]\n");
        for (size_t i = 0; i < section.itemCount; ++i)
        {
            const ini::tItem& item = *section.items[i];
            dump.append(item.key, item.keyLength).append("=").append(item.value, item.valueLength);
            dump.append(1, item.quote).append("\n");
        }
    }
    return dump;
}

// The growable document's answer for section/key against the compact one's.
bool SameAnswer(ini::tDocument* document, const ini::tCompactDocument* compact, const char* name, const char* key)
{
    // Both forms must first agree on whether the section exists. When neither has it, the item
    // lookups run with null sections and both must answer null; when an item exists, the values
    // must be equal text.
    const ini::tSection* section = ini::FindSection(document, name);
    const ini::tCompactSection* found = ini::FindCompactSection(compact, name);
    if ((section == nullptr) != (found == nullptr))
        return false;
    const ini::tItem* item = ini::FindItem(section, key);
    const char* value = ini::FindCompactValue(compact, found, key);
    return item ? value && std::strcmp(item->value, value) == 0 : value == nullptr;
}

// Read straight into the compact form, the bytes give what the growable
// document finds, for every name it holds and for names just past them.
void CheckCompact(ini::tDocument* document, const ini::tOptions& options, const char* data, size_t size)
{
    ini::tCompactDocument* compact = nullptr;
    int result = 0;
    // fmemopen may refuse a size of zero, so an empty input is stood for by a compact document
    // created empty.
    if (size == 0)
    {
        result = ini::CreateCompactDocument(options, "label", compact);
    }
    else
    {
        FILE* stream = fmemopen(const_cast<char*>(data), size, "rb");
        Check(stream != nullptr, "fmemopen");
        result = ini::ReadCompactStream(stream, options, "label", ini::kNoSizeLimit, compact);
        std::fclose(stream);
    }
    // A rejected encoding still has to yield a document with its label, which then answers lookups
    // like the growable one.
    Check(result == 0 || result == ini::kBadEncoding, "compact read result");
    Check(compact != nullptr && std::strcmp(ini::CompactLabel(compact), "label") == 0, "label");
    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        const ini::tSection* section = document->sections[s];
        // A name one control byte longer is a near miss. The input may itself hold that longer
        // name, so the two answers are compared with each other instead of being expected to be
        // null.
        const std::string longer = std::string(section->name) + "\x01";
        for (size_t i = 0; i < section->itemCount; ++i)
        {
            const char* key = section->items[i]->key;
            Check(SameAnswer(document, compact, section->name, key), "compact item");
            Check(SameAnswer(document, compact, section->name, (std::string(key) + "\x01").c_str()),
                  "compact longer key");
            Check(SameAnswer(document, compact, longer.c_str(), key), "compact longer section");
        }
    }
    ini::DestroyCompactDocument(compact);
}

int Read(ini::tDocument* document, const char* data, size_t size)
{
    if (size == 0)
        return 0; // nothing to read: the document stays empty
    FILE* stream = fmemopen(const_cast<char*>(data), size, "rb");
    Check(stream != nullptr, "fmemopen");
    const int result = ini::ReadStream(document, stream);
    std::fclose(stream);
    return result;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // At least one byte is needed to pick the options.
    if (size == 0)
        return 0;
    const ini::tOptions options = OptionsFrom(data[0]);
    ini::tDocument* document = ini::CreateDocument(options);
    Check(document != nullptr, "create");
    const int result = Read(document, reinterpret_cast<const char*>(data + 1), size - 1);
    Check(result == 0 || result == ini::kBadEncoding, "read result");

    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        ini::tSection* section = document->sections[s];
        Check(std::strlen(section->name) == section->nameLength, "section name length");
        ini::tSection* found = ini::FindSection(document, section->name);
        // With duplicates merged, a name belongs to one section, so the lookup must return this
        // very one. With duplicates kept it may return an earlier section of the same name.
        Check(found != nullptr && (found == section || !options.mergeDuplicates), "find section");
        for (size_t i = 0; i < section->itemCount; ++i)
        {
            const ini::tItem* item = section->items[i];
            Check(std::strlen(item->key) == item->keyLength && std::strlen(item->value) == item->valueLength,
                  "item lengths");
            const ini::tItem* first = ini::FindItem(section, item->key);
            Check(first != nullptr, "find item");
            // Walks the items ahead of the match and fails once it gets as far as item i. With
            // keys k, j, k and i = 2, the match is item 0 and the loop ends at once; a match at
            // item 3 would let j reach 2 and fail the check.
            for (size_t j = 0; j < section->itemCount && section->items[j] != first; ++j)
                Check(j < i, "find item returns the first match");
        }
    }

    CheckCompact(document, options, reinterpret_cast<const char*>(data + 1), size - 1);

    char* written = nullptr;
    size_t writtenSize = 0;
    FILE* out = open_memstream(&written, &writtenSize);
    Check(out != nullptr, "open_memstream");
    const int writeResult = ini::WriteStream(document, out);
    // Closing comes before any use of the buffer: open_memstream guarantees the pointer and size
    // only after a flush or close. The buffer is the caller's and is freed below.
    std::fclose(out);
    if (writeResult == 0)
    {
        ini::tDocument* reread = ini::CreateDocument(options);
        Check(reread != nullptr, "create");
        // What the writer accepted must read without an error under the same options, also when
        // nothing was written.
        Check(Read(reread, written, writtenSize) == 0, "reread result");
        Check(Dump(*document) == Dump(*reread), "written document reads back the same");
        ini::DestroyDocument(reread);
    }
    else
    {
        // A memory stream was opened, so the one refusal accepted is that the document has no
        // faithful written form.
        Check(writeResult == ini::kNotWritable, "write result");
    }
    std::free(written);
    ini::DestroyDocument(document);
    return 0;
}
