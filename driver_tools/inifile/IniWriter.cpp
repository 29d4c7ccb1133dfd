#include "driver_tools/inifile/IniWriter.h"

#include <cstdio>
#include <cstring>

#include "driver_tools/inifile/IniJoin.h"
#include "driver_tools/inifile/IniStore.h"
#include "base/owner.h"

namespace ini
{
namespace
{
bool HasLineEnd(tText text)
{
    for (size_t i = 0; i < text.length; ++i)
        if (IsLineEnd(text.data[i]))
            return true;
    return false;
}

bool IsWritableName(tText name)
{
    return name.length > 0 && !IsSpace(name.data[0]) && !IsSpace(name.data[name.length - 1]) && !HasLineEnd(name);
}

int CheckWritable(const tDocument* document)
{
    const tOptions& options = document->options;
    for (size_t s = 0; s < document->sectionCount; ++s)
    {
        const tSection* section = document->sections[s];
        const tText name{section->name, section->nameLength};
        if (!IsWritableSectionName(name))
            return kNotWritable;
        if (options.mergeDuplicates && FirstSectionPosition(document, name) != s)
            return kNotWritable;
        for (size_t i = 0; i < section->itemCount; ++i)
        {
            const tItem* item = section->items[i];
            const tText key{item->key, item->keyLength};
            if (!IsWritableKey(options, key) ||
                !IsWritableValue(options, {item->value, item->valueLength}, item->quote))
                return kNotWritable;
            // A joined run can repeat a key that merging would fold into one.
            if (options.mergeDuplicates && FirstItemPosition(section, key) != i)
                return kNotWritable;
        }
    }
    return 0;
}

bool Put(FILE* stream, const char* data, size_t length)
{
    return std::fwrite(data, 1, length, stream) == length;
}

int WriteChecked(const tDocument* document, FILE* stream)
{
    static const char kLineEnd[] = "\r\n";
    bool ok = true;
    for (size_t s = 0; ok && s < document->sectionCount; ++s)
    {
        const tSection* section = document->sections[s];
        if (s > 0)
            ok = Put(stream, kLineEnd, 2);
        ok = ok && Put(stream, "[", 1) && Put(stream, section->name, section->nameLength) && Put(stream, "]", 1) &&
             Put(stream, kLineEnd, 2);
        for (size_t i = 0; ok && i < section->itemCount; ++i)
        {
            const tItem* item = section->items[i];
            const char quote =
                static_cast<char>(QuoteForWriting(document->options, {item->value, item->valueLength}, item->quote));
            ok = Put(stream, item->key, item->keyLength) && Put(stream, "=", 1) && (!quote || Put(stream, &quote, 1)) &&
                 Put(stream, item->value, item->valueLength) && (!quote || Put(stream, &quote, 1)) &&
                 Put(stream, kLineEnd, 2);
        }
    }
    return ok && std::fflush(stream) == 0 ? 0 : kWriteError;
}
} // namespace

bool IsWritableSectionName(tText name)
{
    return IsWritableName(name) && !std::memchr(name.data, ']', name.length);
}

bool IsWritableKey(const tOptions& options, tText key)
{
    if (!IsWritableName(key) || key.data[0] == ';' || key.data[0] == '[' || std::memchr(key.data, '=', key.length) ||
        (options.colonSeparator && std::memchr(key.data, ':', key.length)))
        return false;
    // Such a key would be joined into its tag on reading.
    tText tag;
    return !BeginsLineRun(key, tag);
}

bool IsWritableValue(const tOptions& options, tText value, char quote)
{
    return !HasLineEnd(value) && QuoteForWriting(options, value, quote) >= 0;
}

int WriteStream(const tDocument* document, FILE* stream)
{
    const int checked = CheckWritable(document);
    return checked != 0 ? checked : WriteChecked(document, stream);
}

int WriteFile(const tDocument* document, const WCHAR* path)
{
    const int checked = CheckWritable(document);
    if (checked != 0)
        return checked;
    // Owned while written, so a host's cancellation inside a write closes it
    // too; then closed here, where its last bytes go out and may fail.
    tStreamOwner stream(_wfopen(path, VEDO_W("wb")));
    if (!stream.IsValid())
        return kWriteError;
    int result = WriteChecked(document, stream.Get());
    if (std::fclose(stream.Release()) != 0 && result == 0)
        result = kWriteError;
    return result;
}
} // namespace ini
