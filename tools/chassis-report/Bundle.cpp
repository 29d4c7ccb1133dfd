#include "Bundle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/hexdigit.h"
#include "base/utf8.h"

namespace bundle
{
const char* const kFactKeywords[] = {"recorded",
                                     "platform",
                                     "tool",
                                     "driver",
                                     "driver-file",
                                     "bridge-library",
                                     "bridge-library-file",
                                     "setting",
                                     "registry-file",
                                     "registry-value",
                                     "registry-error",
                                     "installation",
                                     "installation-error",
                                     "tree-error",
                                     nullptr};

namespace
{
constexpr char kNoLineEnd[] = "\\ no line end";
constexpr char kHexDigits[] = "0123456789ABCDEF";
// How much of a line of the file an error quotes.
constexpr std::size_t kQuoted = 40;

bool Repeats(const std::string& keyword)
{
    return keyword == "setting" || keyword == "registry-value";
}

bool IsFactKeyword(const std::string& keyword)
{
    for (const char* const* known = kFactKeywords; *known; ++known)
        if (keyword == *known)
            return true;
    return false;
}

void AppendByte(std::string& out, unsigned char byte)
{
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0xF];
}

// The bytes as a bundle writes them (Bundle.h).
std::string Escaped(const std::string& text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const std::size_t length = utf8::CharacterAt(text.data(), text.size(), at, c);
        const bool lastSpace = c == ' ' && at + 1 == text.size();
        if (length == 0 || utf8::IsControl(c) || c == '%' || c == 0xFEFF || lastSpace)
        {
            for (std::size_t i = 0; i < (length ? length : 1); ++i)
                AppendByte(out, static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

// A line's words quoted in an error, cut short.
std::string Quoted(const std::string& text)
{
    return "'" + (text.size() > kQuoted ? text.substr(0, kQuoted) + "..." : text) + "'";
}

// The bytes a written text stands for; false with the reason for a text a
// bundle never holds (a control character or a byte that is not UTF-8 as it
// is, a "%" without two hexadecimal digits).
bool Unescaped(const std::string& text, std::string& out, std::string& why)
{
    out.clear();
    for (std::size_t at = 0; at < text.size();)
    {
        if (text[at] == '%')
        {
            const bool room = at + 2 < text.size();
            const int high = room ? HexDigitValue(text[at + 1]) : -1;
            const int low = room ? HexDigitValue(text[at + 2]) : -1;
            if (high < 0 || low < 0)
            {
                why = "a \"%\" not followed by two hexadecimal digits (a bundle writes \"%\" as %25)";
                return false;
            }
            out += static_cast<char>(high * 16 + low);
            at += 3;
            continue;
        }
        uint32_t c = 0;
        const std::size_t length = utf8::CharacterAt(text.data(), text.size(), at, c);
        if (length == 0 || utf8::IsControl(c))
        {
            why = length == 0 ? "a byte that is not UTF-8 (a bundle writes such bytes %HH: was the file converted "
                                "to another encoding?)"
                              : "a control character (a bundle writes them %HH)";
            return false;
        }
        out.append(text, at, length);
        at += length;
    }
    return true;
}

bool ReadNumber(const std::string& text, unsigned base, uint64_t limit, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (const char c : text)
    {
        const int digit = HexDigitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base || value > (limit - static_cast<unsigned>(digit)) / base)
            return false;
        value = value * base + static_cast<unsigned>(digit);
    }
    return true;
}

void AppendContent(std::string& out, const std::string& content)
{
    for (std::size_t at = 0; at < content.size();)
    {
        const std::size_t end = content.find('\n', at);
        const std::string line = content.substr(at, end == std::string::npos ? std::string::npos : end - at);
        out += line.empty() ? "|\n" : "| " + Escaped(line) + "\n";
        if (end == std::string::npos)
        {
            out += std::string(kNoLineEnd) + "\n";
            break;
        }
        at = end + 1;
    }
}

const char* KindName(tKind kind)
{
    return kind == tKind::directory ? "directory" : "other";
}

// One block's lines as they are read: a file's or the topology's.
struct tBlock
{
    std::size_t begun = 0; // its first line
    bool topology = false;
    tEntry entry;
    bool sized = false;
    bool texts = false;  // "|" lines were read
    bool lineEnd = true; // the last "|" line has a line feed
    bool kindGiven = false;
};

// What a block's end makes of it: the entry, or the topology, checked.
bool EndBlock(tBlock& block, tBundle& bundle, std::string& why)
{
    tEntry& entry = block.entry;
    const bool file = entry.kind == tKind::file;
    if (block.topology || file)
    {
        if (!block.sized)
        {
            why = std::string("the ") + (block.topology ? "topology" : "file " + Quoted(entry.name)) +
                  " begun at line " + std::to_string(block.begun) + " has no \"size\" line";
            return false;
        }
        const bool kept = block.topology || entry.size <= kMaxKeptBytes;
        if (kept && entry.content.size() != entry.size)
        {
            why = "the text of the " + std::string(block.topology ? "topology" : "file " + Quoted(entry.name)) +
                  " begun at line " + std::to_string(block.begun) + " is " + std::to_string(entry.content.size()) +
                  " bytes, but its size is " + std::to_string(entry.size) +
                  ": lines were changed, added or removed since it was written (for a change that is meant, "
                  "write \"size " +
                  std::to_string(entry.content.size()) + "\")";
            return false;
        }
        if (!kept && block.texts)
        {
            why = "the file " + Quoted(entry.name) + " begun at line " + std::to_string(block.begun) +
                  " is larger than a description may be, and a bundle keeps no text of such a file";
            return false;
        }
    }
    else if (block.sized || block.texts)
    {
        why = "the entry " + Quoted(entry.name) + " begun at line " + std::to_string(block.begun) +
              " is no regular file that was read, so it has no size or text";
        return false;
    }
    if (block.topology)
    {
        bundle.hasTopology = true;
        bundle.topology = std::move(entry.content);
        return true;
    }
    for (const tEntry& other : bundle.entries)
        if (other.name == entry.name)
        {
            why = "the file " + Quoted(entry.name) + " is given twice";
            return false;
        }
    bundle.entries.push_back(std::move(entry));
    return true;
}

// One line inside a block.
bool BlockLine(const std::string& line, tBlock& block, std::string& why)
{
    tEntry& entry = block.entry;
    if (line == "|" || line.compare(0, 2, "| ") == 0)
    {
        if (!block.lineEnd)
        {
            why = "a line of text after \"\\ no line end\"";
            return false;
        }
        std::string text;
        if (!Unescaped(line.size() > 2 ? line.substr(2) : std::string(), text, why))
            return false;
        if (block.texts || !entry.content.empty())
            entry.content += '\n';
        entry.content += text;
        block.texts = true;
        // The line feed of each line is added before the next, and at the
        // block's end unless "\ no line end" follows.
        return true;
    }
    if (line == kNoLineEnd)
    {
        if (!block.texts || !block.lineEnd)
        {
            why = "\"\\ no line end\" without a line of text before it";
            return false;
        }
        block.lineEnd = false;
        return true;
    }
    if (block.texts)
    {
        why = "the lines of a text are followed by " + Quoted(line) +
              "; each begins with \"| \" (\"|\" alone for an empty line), and the block ends with \"end\"";
        return false;
    }
    const std::size_t space = line.find(' ');
    const std::string keyword = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    uint64_t value = 0;
    if (keyword == "size" && !block.sized)
    {
        if (!ReadNumber(rest, 10, uint64_t{1} << 60, value))
        {
            why = "the size " + Quoted(rest) + " is no number of bytes";
            return false;
        }
        entry.size = value;
        block.sized = true;
        return true;
    }
    if (block.topology)
    {
        why = "a topology holds only its \"size\" and its lines, not " + Quoted(line);
        return false;
    }
    if (keyword == "mode" && !entry.hasMode)
    {
        if (!ReadNumber(rest, 8, 07777, value))
        {
            why = "the mode " + Quoted(rest) + " is no octal number of permission bits";
            return false;
        }
        entry.hasMode = true;
        entry.mode = static_cast<unsigned>(value);
        return true;
    }
    if (keyword == "kind" && !block.kindGiven && (rest == "directory" || rest == "other"))
    {
        entry.kind = rest == "directory" ? tKind::directory : tKind::other;
        block.kindGiven = true;
        return true;
    }
    if (keyword == "unreadable" && !block.kindGiven)
    {
        if (!Unescaped(rest, entry.reason, why))
            return false;
        entry.kind = tKind::unreadable;
        block.kindGiven = true;
        return true;
    }
    const bool twice = (keyword == "size" && block.sized) || (keyword == "mode" && entry.hasMode) ||
                       ((keyword == "kind" || keyword == "unreadable") && block.kindGiven);
    why = twice ? "a second " + Quoted(keyword) + " line in one entry"
                : "an entry holds \"kind directory\" or \"kind other\", \"unreadable\", \"size\", \"mode\" and its "
                  "lines of text, not " +
                      Quoted(line);
    return false;
}

bool FactLine(const std::string& keyword, const std::string& rest, tBundle& bundle, std::string& why)
{
    if (!IsFactKeyword(keyword))
    {
        why = "unknown line " + Quoted(keyword + (rest.empty() ? "" : " " + rest));
        return false;
    }
    if (!Repeats(keyword) && bundle.Fact(keyword.c_str()))
    {
        why = "a second " + Quoted(keyword) + " line";
        return false;
    }
    tFact fact{keyword, std::string()};
    if (!Unescaped(rest, fact.value, why))
        return false;
    if (keyword == "registry-value")
    {
        const std::size_t first = fact.value.find(' ');
        if (first == 0 || first == std::string::npos || first + 1 == fact.value.size() || fact.value[first + 1] == ' ')
        {
            why = "a registry value is written \"registry-value KEY\\NAME TYPE DATA\", not " + Quoted(rest);
            return false;
        }
    }
    bundle.facts.push_back(std::move(fact));
    return true;
}

// A file's name: one name within the description directory.
bool GoodName(const std::string& name, std::string& why)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
    {
        why = "the name " + Quoted(name) + " is no file name of one directory";
        return false;
    }
    return true;
}
} // namespace

const std::string* tBundle::Fact(const char* keyword) const
{
    for (const tFact& fact : facts)
        if (fact.keyword == keyword)
            return &fact.value;
    return nullptr;
}

bool IsBundle(const std::string& text)
{
    const std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const std::size_t length = std::strlen("vedovodiv-bundle");
    return text.compare(start, length, "vedovodiv-bundle") == 0 &&
           (text.size() == start + length || text[start + length] == ' ' || text[start + length] == '\r' ||
            text[start + length] == '\n');
}

std::string FormatBundle(const tBundle& bundle)
{
    std::string out = std::string(kFirstLine) +
                      "\n"
                      "# A support case, written by chassis-report record --bundle: the PCI bridge tree,\n"
                      "# the files of the description directory as they are, the registry value the\n"
                      "# driver read, versions and settings. At the desk:\n"
                      "#   chassis-report --replay THIS-FILE [COMMAND ...]\n"
                      "# A control character, a byte that is not UTF-8, \"%\" and a space at the end of a\n"
                      "# line are written %HH; \"size\" says how many bytes each text has.\n";
    for (const tFact& fact : bundle.facts)
        out += fact.keyword + (fact.value.empty() ? "" : " " + Escaped(fact.value)) + "\n";
    for (const tEntry& entry : bundle.entries)
    {
        out += "\nfile " + Escaped(entry.name) + "\n";
        if (entry.kind == tKind::unreadable)
            out += "unreadable " + Escaped(entry.reason) + "\n";
        else if (entry.kind != tKind::file)
            out += std::string("kind ") + KindName(entry.kind) + "\n";
        if (entry.kind == tKind::file)
            out += "size " + std::to_string(entry.size) + "\n";
        if (entry.hasMode)
        {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", entry.mode & 07777u);
            out += std::string("mode ") + mode + "\n";
        }
        if (entry.kind == tKind::file && entry.size <= kMaxKeptBytes)
            AppendContent(out, entry.content);
        out += "end\n";
    }
    if (bundle.hasTopology)
    {
        out += "\ntopology\nsize " + std::to_string(bundle.topology.size()) + "\n";
        AppendContent(out, bundle.topology);
        out += "end\n";
    }
    return out;
}

bool ParseBundle(const std::string& text, tBundle& bundle, std::string& error)
{
    bundle = tBundle();
    if (text.size() > kMaxBundleBytes)
    {
        error =
            "line 1: the file is larger than the " + std::to_string(kMaxBundleBytes >> 20) + " MiB a bundle may have";
        return false;
    }
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::size_t number = 0;
    bool inBlock = false;
    tBlock block;
    std::string why;
    const auto fail = [&](std::size_t line) {
        error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        // The writer never writes a carriage return as it is: one at the
        // end is an editor's CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1)
        {
            if (line == kFirstLine)
                continue;
            const std::size_t form = std::min(line.size(), std::strlen("vedovodiv-bundle") + 1);
            why = IsBundle(line) ? "the bundle's form " + Quoted(line.substr(form)) +
                                       " is not the one this tool reads (1): a newer tool wrote it"
                                 : std::string("a bundle begins with the line \"") + kFirstLine + "\"";
            return fail(number);
        }
        if (inBlock)
        {
            if (line == "end")
            {
                if (block.texts && block.lineEnd)
                    block.entry.content += '\n';
                if (!EndBlock(block, bundle, why))
                    return fail(number);
                inBlock = false;
                continue;
            }
            if (!BlockLine(line, block, why))
                return fail(number);
            if (block.topology && block.texts && bundle.topologyLine == 0)
                bundle.topologyLine = number;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t space = line.find(' ');
        const std::string keyword = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (keyword == "file" || keyword == "topology")
        {
            block = tBlock();
            block.begun = number;
            block.topology = keyword == "topology";
            if (block.topology && (bundle.hasTopology || !rest.empty()))
            {
                why = bundle.hasTopology ? "a second topology" : "the line \"topology\" holds nothing more";
                return fail(number);
            }
            if (!block.topology && (!Unescaped(rest, block.entry.name, why) || !GoodName(block.entry.name, why)))
                return fail(number);
            if (!block.topology && bundle.entries.size() == kMaxEntries)
            {
                why = "more than " + std::to_string(kMaxEntries) + " entries, which no description directory holds";
                return fail(number);
            }
            inBlock = true;
            continue;
        }
        if (!FactLine(keyword, rest, bundle, why))
            return fail(number);
    }
    if (number == 0)
    {
        why = std::string("a bundle begins with the line \"") + kFirstLine + "\"";
        return fail(1);
    }
    if (inBlock)
    {
        why = "the file ends inside the " +
              std::string(block.topology ? "topology" : "entry " + Quoted(block.entry.name)) + " begun at line " +
              std::to_string(block.begun) + ", before its \"end\"";
        return fail(number);
    }
    return true;
}
} // namespace bundle
