// A strict JSON reader for tests of programs that write JSON: the text must
// be one value by the grammar of RFC 8259 and nothing else, in valid UTF-8
// (shortest forms, no surrogates), with no raw control character in a
// string, no escape the grammar lacks, no lone surrogate escape, no key
// twice in one object and no more than 64 levels. It hands back every
// string it read (keys and values, decoded to UTF-8) in text order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace strictjson
{
// The length of the valid UTF-8 character at `at`, its code point in
// `codePoint`; 0 for a byte that starts none.
inline size_t CharacterAt(const std::string& text, size_t at, uint32_t& codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t least = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, least = 0x10000;
    if (length == 0 || at + length > text.size())
        return 0;
    uint32_t value = length == 1 ? lead : lead & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i)
    {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    codePoint = value;
    return length;
}

inline bool IsUtf8(const std::string& text)
{
    uint32_t ignored = 0;
    for (size_t at = 0, length = 0; at < text.size(); at += length)
        if ((length = CharacterAt(text, at, ignored)) == 0)
            return false;
    return true;
}

// The bytes a string of this system's JSON stands for: each character of
// U+EF80 to U+EFFF is the byte it stands for (its code less 0xEF00), every
// other character its UTF-8; "(not UTF-8)" for a text that is not UTF-8.
inline std::string BytesOf(const std::string& decoded)
{
    std::string bytes;
    for (size_t at = 0; at < decoded.size();)
    {
        uint32_t c = 0;
        const size_t length = CharacterAt(decoded, at, c);
        if (length == 0)
            return "(not UTF-8)";
        if (c >= 0xEF80 && c <= 0xEFFF)
            bytes += static_cast<char>(c - 0xEF00);
        else
            bytes.append(decoded, at, length);
        at += length;
    }
    return bytes;
}

inline void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class cReader
{
public:
    explicit cReader(const std::string& text) : m_Text(text) {}

    // True when the whole text is one strict JSON value; otherwise `Error`
    // says what and where.
    bool Read()
    {
        if (!IsUtf8(m_Text))
            return Fail("not valid UTF-8");
        Space();
        if (!Value(0))
            return false;
        Space();
        return m_At == m_Text.size() || Fail("text after the value");
    }

    const std::string& Error() const { return m_Error; }
    const std::vector<std::string>& Strings() const { return m_Strings; }

private:
    bool Fail(const std::string& what)
    {
        if (m_Error.empty())
            m_Error = what + " at byte " + std::to_string(m_At);
        return false;
    }
    bool More() const { return m_At < m_Text.size(); }
    char Next() const { return m_Text[m_At]; }
    void Space()
    {
        while (More() && (Next() == ' ' || Next() == '\t' || Next() == '\n' || Next() == '\r'))
            ++m_At;
    }
    bool Word(const char* word)
    {
        const std::string expected = word;
        if (m_Text.compare(m_At, expected.size(), expected) != 0)
            return Fail("not a value");
        m_At += expected.size();
        return true;
    }

    bool Value(int depth)
    {
        if (depth > 64)
            return Fail("nested too deep");
        if (!More())
            return Fail("value missing");
        switch (Next())
        {
        case '{':
            return Object(depth);
        case '[':
            return Array(depth);
        case '"':
        {
            std::string ignored;
            return String(ignored);
        }
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }

    bool Object(int depth)
    {
        ++m_At;
        Space();
        std::set<std::string> keys;
        if (More() && Next() == '}')
            return ++m_At, true;
        for (;;)
        {
            Space();
            std::string key;
            if (!More() || Next() != '"')
                return Fail("key missing");
            if (!String(key))
                return false;
            if (!keys.insert(key).second)
                return Fail("key \"" + key + "\" twice");
            Space();
            if (!More() || Next() != ':')
                return Fail("':' missing");
            ++m_At;
            Space();
            if (!Value(depth + 1))
                return false;
            Space();
            if (More() && Next() == ',')
            {
                ++m_At;
                continue;
            }
            if (More() && Next() == '}')
                return ++m_At, true;
            return Fail("',' or '}' missing");
        }
    }

    bool Array(int depth)
    {
        ++m_At;
        Space();
        if (More() && Next() == ']')
            return ++m_At, true;
        for (;;)
        {
            Space();
            if (!Value(depth + 1))
                return false;
            Space();
            if (More() && Next() == ',')
            {
                ++m_At;
                continue;
            }
            if (More() && Next() == ']')
                return ++m_At, true;
            return Fail("',' or ']' missing");
        }
    }

    bool Hex4(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i, ++m_At)
        {
            if (!More())
                return Fail("short \\u escape");
            const char c = Next();
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Fail("bad \\u escape");
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    bool String(std::string& decoded)
    {
        ++m_At;
        for (;;)
        {
            if (!More())
                return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(Next());
            if (c == '"')
                break;
            if (c < 0x20)
                return Fail("raw control character in a string");
            if (c != '\\')
            {
                decoded += static_cast<char>(c);
                ++m_At;
                continue;
            }
            ++m_At;
            if (!More())
                return Fail("unterminated escape");
            const char escape = Next();
            ++m_At;
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            if (simple.find(escape) != std::string::npos)
            {
                decoded += meant[simple.find(escape)];
                continue;
            }
            if (escape != 'u')
                return Fail("escape the grammar lacks");
            uint32_t unit = 0;
            if (!Hex4(unit))
                return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return Fail("lone low surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF)
            {
                uint32_t low = 0;
                if (m_Text.compare(m_At, 2, "\\u") != 0)
                    return Fail("lone high surrogate");
                m_At += 2;
                if (!Hex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return Fail("lone high surrogate");
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            AppendUtf8(decoded, unit);
        }
        ++m_At;
        m_Strings.push_back(decoded);
        return true;
    }

    bool Number()
    {
        const size_t start = m_At;
        const auto digits = [&] {
            const size_t from = m_At;
            while (More() && Next() >= '0' && Next() <= '9')
                ++m_At;
            return m_At > from;
        };
        if (More() && Next() == '-')
            ++m_At;
        if (More() && Next() == '0')
            ++m_At;
        else if (!digits())
            return Fail("not a value");
        if (More() && Next() == '.')
        {
            ++m_At;
            if (!digits())
                return Fail("digits missing after '.'");
        }
        if (More() && (Next() == 'e' || Next() == 'E'))
        {
            ++m_At;
            if (More() && (Next() == '+' || Next() == '-'))
                ++m_At;
            if (!digits())
                return Fail("digits missing in the exponent");
        }
        return m_At > start || Fail("not a value");
    }

    const std::string& m_Text;
    size_t m_At = 0;
    std::string m_Error;
    std::vector<std::string> m_Strings;
};
} // namespace strictjson
