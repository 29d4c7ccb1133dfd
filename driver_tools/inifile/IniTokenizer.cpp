#include "driver_tools/inifile/IniTokenizer.h"

#include <cstdint>
#include <cstring>

#include "platform/memoryallocation.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define VEDO_INI_SSE2 1
#endif

namespace ini
{
namespace
{
constexpr char kNullSectionName[] = "(null)";

uint64_t Load8(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The top bit of each zero byte of `word`. Exact for the lowest zero byte;
// above it a byte 0x01 may be flagged too, which no caller looks at.
uint64_t ZeroBytes(uint64_t word)
{
    return (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
}

// The number of the lowest byte flagged in `flags` (top bits only, not 0):
// its bit, shifted to the bottom of its byte, times a constant whose byte
// 7 - k holds 7 - k brings k into the top byte.
size_t LowestFlaggedByte(uint64_t flags)
{
    const uint64_t lowest = flags & (~flags + 1);
    return static_cast<size_t>(((lowest >> 7) * 0x0001020304050607ull) >> 56);
}

#ifdef VEDO_INI_SSE2
// The number of the lowest set bit of `mask` (not 0), without intrinsics
// of one compiler: the isolated bit times a de Bruijn sequence picks it.
unsigned LowestBit(uint32_t mask)
{
    static const unsigned char kPosition[32] = {0,  1,  28, 2,  29, 14, 24, 3, 30, 22, 20, 15, 25, 17, 4,  8,
                                                31, 27, 13, 23, 21, 19, 16, 7, 26, 12, 18, 6,  11, 5,  10, 9};
    return kPosition[((mask & (~mask + 1)) * 0x077CB531u) >> 27];
}
#endif

// The first line-end byte in [p, end), or end; sixteen or eight bytes at a
// time, as the processor allows.
const char* FindLineEnd(const char* p, const char* end)
{
#ifdef VEDO_INI_SSE2
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    const __m128i returns = _mm_set1_epi8('\r');
    const __m128i zeros = _mm_setzero_si128();
    for (; end - p >= 16; p += 16)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, returns)),
                         _mm_cmpeq_epi8(bytes, zeros));
        const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(ends));
        if (mask != 0)
            return p + LowestBit(mask);
    }
#endif
    constexpr uint64_t kLineFeeds = 0x0101010101010101ull * '\n';
    constexpr uint64_t kReturns = 0x0101010101010101ull * '\r';
    for (; end - p >= 8; p += 8)
    {
        const uint64_t word = Load8(p);
        const uint64_t found = ZeroBytes(word) | ZeroBytes(word ^ kLineFeeds) | ZeroBytes(word ^ kReturns);
        if (found != 0)
        {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            break; // the byte loop below finds it
#else
            return p + LowestFlaggedByte(found);
#endif
        }
    }
    while (p < end && !IsLineEnd(*p))
        ++p;
    return p;
}

// The separator of key and value in [begin, end) and the length it takes.
const char* FindSeparator(const tOptions& options, const char* begin, const char* end, size_t& width)
{
    width = 1;
    if (!options.colonSeparator)
        return static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
    for (const char* p = begin; p < end; ++p)
    {
        if (*p == '=')
            return p;
        if (*p == ':')
        {
            if (p + 1 < end && p[1] == '=')
                width = 2;
            return p;
        }
    }
    return nullptr;
}

bool Strips(const tOptions& options, char quote)
{
    return (quote == '"' && options.stripDoubleQuotes) || (quote == '\'' && options.stripSingleQuotes);
}
} // namespace

cTokenizer::cTokenizer(const tOptions& options, iTokenSink& sink) : m_Options(options), m_Sink(sink) {}

cTokenizer::~cTokenizer()
{
    if (m_Line != m_ShortLine)
        FreeMemory(m_Line);
}

int cTokenizer::Header(const char* begin, const char* end)
{
    const char* name = begin + 1;
    while (name < end && IsSpace(*name))
        ++name;
    const char* close = static_cast<const char*>(std::memchr(name, ']', static_cast<size_t>(end - name)));
    if (!close)
        return 0;
    while (close > name && IsSpace(close[-1]))
        --close;
    if (close == name)
        return 0;
    m_InSection = true;
    return m_Sink.OnSection({name, static_cast<size_t>(close - name)});
}

int cTokenizer::Item(const char* begin, const char* end)
{
    size_t width;
    const char* separator = FindSeparator(m_Options, begin, end, width);
    if (!separator)
        return 0;
    const char* keyEnd = separator;
    while (keyEnd > begin && IsSpace(keyEnd[-1]))
        --keyEnd;
    if (keyEnd == begin)
        return 0;
    tText value = Trim({separator + width, static_cast<size_t>(end - separator - width)});
    if (value.length == 0 && !m_Options.keepEmptyValues)
        return 0;
    if (!m_InSection)
    {
        if (!m_Options.colonSeparator)
            return 0;
        m_InSection = true;
        const int opened = m_Sink.OnSection({kNullSectionName, sizeof kNullSectionName - 1});
        if (opened != 0)
            return opened;
    }
    const char quote = StrippedQuote(m_Options, value);
    if (quote)
        value = {value.data + 1, value.length - 2};
    return m_Sink.OnItem({begin, static_cast<size_t>(keyEnd - begin)}, value, quote);
}

int cTokenizer::Line(const char* begin, const char* end)
{
    while (begin < end && IsSpace(*begin))
        ++begin;
    if (begin == end || *begin == ';')
        return 0;
    if (*begin == '[')
        return Header(begin, end);
    return Item(begin, end);
}

bool cTokenizer::Gather(const char* data, size_t length)
{
    const size_t needed = m_LineLength + length;
    if (needed > m_LineCapacity)
    {
        size_t grown = m_LineCapacity;
        while (grown < needed)
        {
            if (grown > static_cast<size_t>(-1) / 2)
                return false;
            grown *= 2;
        }
        const bool wasShort = m_Line == m_ShortLine;
        void* fresh = wasShort ? AllocateMemory(grown) : ReallocateMemory(m_Line, grown);
        if (!fresh)
            return false;
        if (wasShort)
            std::memcpy(fresh, m_ShortLine, m_LineLength);
        m_Line = static_cast<char*>(fresh);
        m_LineCapacity = grown;
    }
    std::memcpy(m_Line + m_LineLength, data, length);
    m_LineLength = needed;
    return true;
}

int cTokenizer::Feed(const char* data, size_t length)
{
    const char* p = data;
    const char* end = data + length;
    while (p < end)
    {
        const char* lineEnd = FindLineEnd(p, end);
        if (lineEnd == end)
            return Gather(p, static_cast<size_t>(end - p)) ? 0 : kOutOfMemory;
        int result;
        if (m_LineLength == 0)
        {
            result = Line(p, lineEnd);
        }
        else
        {
            if (!Gather(p, static_cast<size_t>(lineEnd - p)))
                return kOutOfMemory;
            result = Line(m_Line, m_Line + m_LineLength);
            m_LineLength = 0;
        }
        if (result != 0)
            return result;
        // The empty line between the CR and the LF of a pair is skipped here
        // rather than read: empty lines carry nothing.
        p = lineEnd + 1;
        if (*lineEnd == '\r' && p < end && *p == '\n')
            ++p;
    }
    return 0;
}

int cTokenizer::Finish()
{
    if (m_LineLength == 0)
        return 0;
    const int result = Line(m_Line, m_Line + m_LineLength);
    m_LineLength = 0;
    return result;
}

char StrippedQuote(const tOptions& options, tText value)
{
    if (value.length < 2)
        return 0;
    const char first = value.data[0];
    if (first == value.data[value.length - 1] && (first == '"' || first == '\'') && Strips(options, first))
        return first;
    return 0;
}

int QuoteForWriting(const tOptions& options, tText value, char preferred)
{
    const bool outerSpace = value.length > 0 && (IsSpace(value.data[0]) || IsSpace(value.data[value.length - 1]));
    const bool needed = outerSpace || StrippedQuote(options, value) != 0 ||
                        (value.length == 0 && !options.keepEmptyValues) || (preferred && Strips(options, preferred));
    if (!needed)
        return 0;
    if (preferred && Strips(options, preferred))
        return preferred;
    if (options.stripDoubleQuotes)
        return '"';
    if (options.stripSingleQuotes)
        return '\'';
    return -1;
}
} // namespace ini
