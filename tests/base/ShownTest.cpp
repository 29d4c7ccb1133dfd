// The shown forms of texts from outside: what each kind of character
// becomes in the bridge libraries' form and in the tool's quoted form, and
// that the quoted form reads back to every byte sequence.
#include <gtest/gtest.h>

#include <string>

#include "base/shown.h"

namespace
{
using shown::tEscapes;

TEST(Shown, EachKindOfCharacter)
{
    struct tCase
    {
        std::string text;
        const char* bytes;
        const char* c;
        bool bad; // holds a byte only an escape may show
    };
    const tCase cases[] = {
        {"plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", false},
        {"\"q\" 'a' \\x41", "\"q\" 'a' \\\\x41", "\\\"q\\\" 'a' \\\\x41", false},
        {"\t\n\r", "\\x09\\x0a\\x0d", "\\t\\n\\r", true},
        {std::string("\x00\x01\x0b\x1b]0;t\x07\x7f", 10), "\\x00\\x01\\x0b\\x1b]0;t\\x07\\x7f",
         "\\x00\\x01\\x0b\\x1b]0;t\\x07\\x7f", true},
        // C1 controls as their two bytes; the first character beyond them is
        // shown.
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xC2\xA0",
         "\\xc2\\x80\\xc2\\x9b\\xc2\\x9f\xC2\xA0", true},
        // Not UTF-8: a lone continuation, an overlong form, a surrogate, a
        // cut character, a byte that never starts one.
        {"\x80\xC0\xAF\xED\xA0\x80\xE2\x82\xFF", "\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82\\xff",
         "\\x80\\xc0\\xaf\\xed\\xa0\\x80\\xe2\\x82\\xff", true},
    };
    for (const tCase& c : cases)
    {
        EXPECT_EQ(c.bytes, shown::Escaped(c.text, tEscapes::bytes)) << c.bytes;
        EXPECT_EQ(c.c, shown::Escaped(c.text, tEscapes::c)) << c.c;
        EXPECT_EQ(c.bad, shown::HoldsBadBytes(c.text)) << c.c;
    }
}

// The bytes C's escapes of the quoted form stand for: each escape is a
// backslash and a letter, or \x and two digits.
std::string BytesBack(const std::string& escaped)
{
    std::string bytes;
    size_t at = 0;
    for (size_t escape; (escape = escaped.find('\\', at)) != std::string::npos; at = escape + 2)
    {
        bytes.append(escaped, at, escape - at);
        const char letter = escaped[escape + 1];
        if (letter == 'x')
        {
            bytes += static_cast<char>(std::stoul(escaped.substr(escape + 2, 2), nullptr, 16));
            escape += 2;
        }
        else
            bytes += letter == 't' ? '\t' : letter == 'n' ? '\n' : letter == 'r' ? '\r' : letter;
    }
    return bytes + escaped.substr(at);
}

// Every pair of bytes, and each before the lead of a character the next
// byte may cut, reads back to itself, and no shown form holds a control.
TEST(Shown, TheQuotedFormReadsBackToEveryByteSequence)
{
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
        {
            const char pair[] = {static_cast<char>(first), static_cast<char>(second), '\xE2', '\x82', '\xAC'};
            for (const std::string& text : {std::string(pair, 2), std::string(pair, 5)})
            {
                const std::string escaped = shown::Escaped(text, tEscapes::c);
                ASSERT_EQ(text, BytesBack(escaped)) << first << " " << second;
                ASSERT_FALSE(shown::HoldsBadBytes(escaped)) << first << " " << second;
                ASSERT_FALSE(shown::HoldsBadBytes(shown::Escaped(text, tEscapes::bytes))) << first << " " << second;
            }
        }
}
} // namespace
