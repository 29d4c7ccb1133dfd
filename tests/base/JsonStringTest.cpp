// The one reversible JSON string form of the trace, the error detail and
// chassis-report: what each kind of character becomes, and that every byte
// sequence reads back to itself.
#include <gtest/gtest.h>

#include <string>

#include "base/jsonstring.h"

namespace
{
// What a JSON reader and then the reverse mapping make of `escaped`, the
// output of Escape (so each \u escape is one character of the BMP).
std::string BytesBack(const std::string& escaped)
{
    std::string bytes;
    for (size_t at = 0; at < escaped.size(); ++at)
    {
        if (escaped[at] != '\\')
        {
            bytes += escaped[at];
            continue;
        }
        const char e = escaped[++at];
        const std::string shortForms = "bfnrt";
        const std::string meanings = "\b\f\n\r\t";
        if (e == 'u')
        {
            char unit[3];
            bytes.append(unit, jsonstring::BytesOfEscape(std::stoul(escaped.substr(at + 1, 4), nullptr, 16), unit));
            at += 4;
        }
        else if (shortForms.find(e) != std::string::npos)
            bytes += meanings[shortForms.find(e)];
        else
            bytes += e;
    }
    return bytes;
}

TEST(JsonString, EachKindOfCharacter)
{
    struct tCase
    {
        std::string text;
        const char* unicode;
        const char* shortForms;
    };
    const tCase cases[] = {
        {"plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "plain caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\"q\" \\", "\\\"q\\\" \\\\", "\\\"q\\\" \\\\"},
        {"\b\t\n\f\r", "\\u0008\\u0009\\u000a\\u000c\\u000d", "\\b\\t\\n\\f\\r"},
        {std::string("\x00\x01\x0b\x1b\x1f\x7f", 6), "\\u0000\\u0001\\u000b\\u001b\\u001f\\u007f",
         "\\u0000\\u0001\\u000b\\u001b\\u001f\\u007f"},
        {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\\u0080\\u009b\\u009f\xC2\xA0", "\\u0080\\u009b\\u009f\xC2\xA0"},
        // Not UTF-8: a lone continuation, an overlong form, a surrogate, a
        // cut character, a byte that never starts one.
        {"\x80\xC0\xAF\xED\xA0\x80\xE2\x82\xFF", "\\uef80\\uefc0\\uefaf\\uefed\\uefa0\\uef80\\uefe2\\uef82\\uefff",
         "\\uef80\\uefc0\\uefaf\\uefed\\uefa0\\uef80\\uefe2\\uef82\\uefff"},
        // The characters that stand for bytes, when they come as characters.
        {"\xEE\xBE\x80\xEE\xBF\xBF\xEE\xBD\xBF", "\\uefee\\uefbe\\uef80\\uefee\\uefbf\\uefbf\xEE\xBD\xBF",
         "\\uefee\\uefbe\\uef80\\uefee\\uefbf\\uefbf\xEE\xBD\xBF"},
    };
    for (const tCase& c : cases)
    {
        EXPECT_EQ(std::string("\"") + c.unicode + "\"", jsonstring::Quoted(c.text, jsonstring::tControls::unicode));
        EXPECT_EQ(std::string("\"") + c.shortForms + "\"",
                  jsonstring::Quoted(c.text, jsonstring::tControls::shortForms));
        EXPECT_EQ(std::string(c.shortForms).size(),
                  jsonstring::EscapedSize(c.text.data(), c.text.size(), jsonstring::tControls::shortForms));
    }
}

// Every pair of bytes, and each pair before the lead of a character that
// the next byte may cut, reads back to itself.
TEST(JsonString, EveryByteSequenceReadsBack)
{
    for (unsigned first = 0; first < 256; ++first)
        for (unsigned second = 0; second < 256; ++second)
            for (const char* tail : {"", "\xE2\x82", "\xEE\xBE"})
            {
                const std::string text = std::string(1, static_cast<char>(first)) + static_cast<char>(second) + tail;
                const std::string quoted = jsonstring::Quoted(text, jsonstring::tControls::unicode);
                ASSERT_EQ(text, BytesBack(quoted.substr(1, quoted.size() - 2))) << quoted;
            }
}
} // namespace
