// The INI engine's tokenizer: bytes in, sections and items out. It knows the
// file format (line ends, white space, comments, headers, separators, quotes)
// and nothing of documents, so it can be driven and fuzzed on its own. The
// reading rules are those listed in IniDocument.h; the multi-line join is the
// document store's, after all lines are read.
#pragma once

#include <cstddef>

#include "driver_tools/inifile/IniDocument.h"

namespace ini
{
// A piece of text, not NUL-terminated.
struct tText
{
    const char* data;
    size_t length;
};

inline bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

// The text without white space at either end.
inline tText Trim(tText text)
{
    const char* begin = text.data;
    const char* end = text.data + text.length;
    while (begin < end && IsSpace(*begin))
        ++begin;
    while (end > begin && IsSpace(end[-1]))
        --end;
    return {begin, static_cast<size_t>(end - begin)};
}

inline bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

// Where the tokenizer's findings go. A result other than 0 stops the
// tokenizer, which hands it back to its caller.
class iTokenSink
{
public:
    // A header "[name]": `name` is non-empty and trimmed. With colonSeparator
    // the name "(null)" comes once before the first item that precedes every
    // header.
    virtual int OnSection(tText name) = 0;
    // "key=value" inside a section: `key` is non-empty and trimmed, `value`
    // trimmed and stripped of the quote `quote` (0 when none was removed).
    virtual int OnItem(tText key, tText value, char quote) = 0;

protected:
    ~iTokenSink() = default;
};

// Splits bytes into lines, in pieces of any size: a line that spans pieces
// is gathered, a short one inside the tokenizer, a longer one in a buffer of
// its own (which may fail: kOutOfMemory).
class cTokenizer
{
public:
    cTokenizer(const tOptions& options, iTokenSink& sink);
    ~cTokenizer();
    cTokenizer(const cTokenizer&) = delete;
    cTokenizer& operator=(const cTokenizer&) = delete;

    // Reports every line that ends in these bytes; keeps the unfinished rest.
    int Feed(const char* data, size_t length);
    // Reports the last line when the input ends without a line end.
    int Finish();

private:
    int Line(const char* begin, const char* end);
    int Header(const char* begin, const char* end);
    int Item(const char* begin, const char* end);
    bool Gather(const char* data, size_t length);

    static constexpr size_t kShortLine = 256;

    const tOptions m_Options;
    iTokenSink& m_Sink;
    bool m_InSection = false;
    char m_ShortLine[kShortLine];
    char* m_Line = m_ShortLine; // a line that spans pieces is gathered here
    size_t m_LineLength = 0;
    size_t m_LineCapacity = kShortLine;
};

// The quote character a value loses on reading under these options, or 0.
char StrippedQuote(const tOptions& options, tText value);

// The quote a writer must put around the value so that it reads back
// unchanged (`preferred` when it works), 0 for none, or -1 when no quote the
// options strip can help.
int QuoteForWriting(const tOptions& options, tText value, char preferred);
} // namespace ini
