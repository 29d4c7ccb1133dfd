// The tokenizer alone over arbitrary bytes. The first input byte picks the
// reading options, the second the size of the pieces the rest is fed in.
// Checked: the same findings whatever the pieces (whole, the chosen size, one
// byte at a time); every finding keeps the format's rules (trimmed, non-empty
// names without line ends, items only inside a section, a quote only where
// the options strip one); a sink's error stops the tokenizer at once and comes
// back unchanged; and the findings written as lines, with the quote a writer
// chooses, are found again the same.
#include <cstring>
#include <string>

#include "driver_tools/inifile/IniTokenizer.h"
#include "tests/driver_tools/inifile/FuzzInput.h"

namespace
{
using inifuzz::Check;
using inifuzz::OptionsFrom;

constexpr int kStop = 7; // a sink's own code, not one of the engine's

bool HasLineEnd(ini::tText text)
{
    for (size_t i = 0; i < text.length; ++i)
        if (ini::IsLineEnd(text.data[i]))
            return true;
    return false;
}

bool IsTrimmed(ini::tText text)
{
    return text.length == 0 || (!ini::IsSpace(text.data[0]) && !ini::IsSpace(text.data[text.length - 1]));
}

// Checks each finding and logs it; stops with kStop after `stopAfter` of them.
class tLog final : public ini::iTokenSink
{
public:
    tLog(const ini::tOptions& options, size_t stopAfter) : m_Options(options), m_StopAfter(stopAfter) {}

    int OnSection(ini::tText name) override
    {
        Check(name.length > 0 && IsTrimmed(name) && !HasLineEnd(name), "section name");
        Check(!std::memchr(name.data, ']', name.length), "no ] in a section name");
        m_InSection = true;
        return Log('S', name, 0);
    }

    int OnItem(ini::tText key, ini::tText value, char quote) override
    {
        Check(m_InSection, "items only inside a section");
        Check(key.length > 0 && IsTrimmed(key) && !HasLineEnd(key), "key");
        Check(key.data[0] != ';' && key.data[0] != '[', "key start");
        Check(!std::memchr(key.data, '=', key.length), "no = in a key");
        Check(!m_Options.colonSeparator || !std::memchr(key.data, ':', key.length), "no : in a key");
        Check(!HasLineEnd(value), "value");
        if (quote == 0)
        {
            Check(IsTrimmed(value), "value trimmed");
            Check(value.length > 0 || m_Options.keepEmptyValues, "empty value");
            Check(ini::StrippedQuote(m_Options, value) == 0, "quote left on the value");
        }
        else
        {
            Check((quote == '"' && m_Options.stripDoubleQuotes) || (quote == '\'' && m_Options.stripSingleQuotes),
                  "quote the options strip");
        }
        return Log('I', key, quote, value);
    }

    const std::string& Text() const { return m_Text; }
    size_t Count() const { return m_Count; }

private:
    int Log(char kind, ini::tText name, char quote, ini::tText value = {"", 0})
    {
        if (m_Count == m_StopAfter)
            return kStop;
        ++m_Count;
        m_Text += kind;
        m_Text.append(std::to_string(name.length)).append(1, ':').append(name.data, name.length);
        m_Text.append(1, quote).append(std::to_string(value.length)).append(1, ':').append(value.data, value.length);
        return 0;
    }

    const ini::tOptions m_Options;
    const size_t m_StopAfter;
    bool m_InSection = false;
    size_t m_Count = 0;
    std::string m_Text;
};

// Feeds `data` in pieces of `piece` bytes; returns the tokenizer's result.
int Tokenize(const ini::tOptions& options, const char* data, size_t size, size_t piece, ini::iTokenSink& sink)
{
    ini::cTokenizer tokenizer(options, sink);
    for (size_t at = 0; at < size; at += piece)
    {
        const int result = tokenizer.Feed(data + at, size - at < piece ? size - at : piece);
        if (result != 0)
            return result;
    }
    return tokenizer.Finish();
}

// The findings as lines a writer would give, or false when one cannot be
// written (a value no quote of these options protects).
class tWriter final : public ini::iTokenSink
{
public:
    explicit tWriter(const ini::tOptions& options) : m_Options(options) {}

    int OnSection(ini::tText name) override
    {
        m_Text.append("[").append(name.data, name.length).append("]\n");
        return 0;
    }

    int OnItem(ini::tText key, ini::tText value, char quote) override
    {
        const int wrap = ini::QuoteForWriting(m_Options, value, quote);
        if (wrap < 0)
        {
            m_Writable = false;
            return 0;
        }
        m_Text.append(key.data, key.length).append("=");
        if (wrap)
            m_Text += static_cast<char>(wrap);
        m_Text.append(value.data, value.length);
        if (wrap)
            m_Text += static_cast<char>(wrap);
        m_Text += "\n";
        return 0;
    }

    const std::string& Text() const { return m_Text; }
    bool Writable() const { return m_Writable; }

private:
    const ini::tOptions m_Options;
    std::string m_Text;
    bool m_Writable = true;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* bytes, size_t size)
{
    if (size < 2)
        return 0;
    const ini::tOptions options = OptionsFrom(bytes[0]);
    const size_t piece = bytes[1] == 0 ? 1 : bytes[1];
    const char* data = reinterpret_cast<const char*>(bytes + 2);
    size -= 2;

    tLog whole(options, SIZE_MAX);
    Check(Tokenize(options, data, size, size == 0 ? 1 : size, whole) == 0, "whole input");
    for (size_t pieceSize : {piece, size_t{1}})
    {
        tLog pieces(options, SIZE_MAX);
        Check(Tokenize(options, data, size, pieceSize, pieces) == 0, "pieces");
        Check(pieces.Text() == whole.Text(), "the same findings whatever the pieces");
    }

    // A sink that fails stops the tokenizer there.
    const size_t stopAfter = whole.Count() / 2;
    tLog stopped(options, stopAfter);
    Check(Tokenize(options, data, size, piece, stopped) == (stopAfter < whole.Count() ? kStop : 0), "stop result");
    Check(stopped.Count() == stopAfter && whole.Text().compare(0, stopped.Text().size(), stopped.Text()) == 0,
          "findings before the stop");

    tWriter writer(options);
    Check(Tokenize(options, data, size, size == 0 ? 1 : size, writer) == 0, "writer");
    if (writer.Writable())
    {
        tLog reread(options, SIZE_MAX);
        Check(Tokenize(options, writer.Text().data(), writer.Text().size(), writer.Text().size() + 1, reread) == 0,
              "reread");
        Check(reread.Text() == whole.Text(), "written findings read back the same");
    }
    return 0;
}
