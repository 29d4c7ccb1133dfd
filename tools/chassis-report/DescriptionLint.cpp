#include "DescriptionLint.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Text.h"
#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/IniJoin.h"
#include "driver_tools/inifile/IniTokenizer.h"
#include "driver_tools/stringutil/stringutil.h"
#include "hardware_database/cPxiDeviceDbManager.h"
#include "hardware_database/cPxieChassisDriverDescIni.h"
#include "platform/win32.h"

namespace
{
using tDescription = cPxieChassisDriverDescIni;

struct tItemSeen
{
    uint32_t line;
    std::string section;
    std::string key;   // the joined key of a "tag Line<n>" run
    bool continuation; // a "tag Line<n>" item after the run's first
    std::string raw;   // the key as written
};

struct tSectionSeen
{
    uint32_t line;
    std::string name;
};

// Every header and item of the file with its line, as the driver's
// tokenizer reads them.
class cLineSink : public ini::iTokenSink
{
public:
    // Counted from 1 and set before each line is fed. The callbacks stamp it on what they report,
    // so it holds only while the tokenizer gets one line at a time.
    uint32_t line = 0;
    std::string section;
    std::vector<tSectionSeen> sections;
    std::vector<tItemSeen> items;
    bool reported = false; // the current line gave a header or an item

    int OnSection(ini::tText name) override
    {
        section.assign(name.data, name.length);
        sections.push_back({line, section});
        reported = true;
        return 0;
    }
    int OnItem(ini::tText key, ini::tText, char) override
    {
        std::string raw(key.data, key.length);
        // "tag Line<n>": one item "tag" once the document joins the run.
        ini::tText tag = key;
        uint32_t number = 0;
        const bool lineKey = ini::SplitLineKey(key, tag, number);
        items.push_back({line, section, std::string(tag.data, tag.length), lineKey && number != 1, std::move(raw)});
        reported = true;
        return 0;
    }
};

// Folds a name for loose comparison: besides case, it drops blanks, underscores, hyphens and dots,
// so "Sub-System ID" becomes "subsystemid". The cast to unsigned char is needed because tolower is
// undefined for negative char values.
std::string Lower(const std::string& text)
{
    std::string lower;
    for (const char c : text)
        if (c != ' ' && c != '_' && c != '-' && c != '.')
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Edit distance between two texts, counting inserted, removed and replaced characters, with a
// single row of the table kept. Two swapped letters count as two replacements: "modle" is 2 away
// from "model".
size_t Distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
    {
        // The previous row's entry one column to the left. It has to be saved before row[0] is
        // overwritten, and again in `above` on each step, because the row is updated in place.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            const size_t above = row[j];
            // At this point row[j] still belongs to the previous row and row[j - 1] already to the
            // current one, so the order of the inner loop matters.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Whether `name` looks like a slip for `known`: the same but for case,
// spaces and punctuation, or two letters away.
bool Near(const std::string& name, const std::string& known)
{
    const std::string a = Lower(name);
    const std::string b = Lower(known);
    // The length test is on the known name after folding. Below five letters only an exact folded
    // match counts, as two edits would turn a short name into almost anything.
    return a == b || (b.size() >= 5 && Distance(a, b) <= 2);
}

// The number n of a key written exactly "Bridge<n>SubsystemID" (n without
// leading zeros and within 32 bits, Bridge0 included); -1 otherwise.
int64_t BridgeNumber(const std::string& key)
{
    static const std::string head = "Bridge";
    static const std::string tail = "SubsystemID";
    // The two fixed parts take 17 characters, so the shortest key that passes has 18, such as
    // "Bridge1SubsystemID". This leaves at least one character for the digits and keeps head and
    // tail from overlapping.
    if (key.size() <= head.size() + tail.size() || key.compare(0, head.size(), head) != 0 ||
        key.compare(key.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string digits = key.substr(head.size(), key.size() - head.size() - tail.size());
    // Ten digits are enough for 4294967295, the largest number accepted, and keep strtoll far from
    // overflow.
    if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int64_t number = std::strtoll(digits.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits: 4294967296 gets this far and is turned down here.
    return number > 0xFFFFFFFFll ? -1 : number;
}

// The key as the driver would read it, when `key` is a bridge key with the
// wrong case, spaces, leading zeros or a letter or two amiss
// ("Bridge2SubsytemID"); empty otherwise.
std::string MeantBridgeKey(const std::string& key)
{
    const std::string lower = Lower(key);
    const size_t first = lower.find_first_of("0123456789");
    if (first == std::string::npos)
        return "";
    const size_t last = lower.find_first_not_of("0123456789", first);
    if (last == std::string::npos || lower.find_first_of("0123456789", last) != std::string::npos)
        return "";
    if (Distance(lower.substr(0, first), "bridge") + Distance(lower.substr(last), "subsystemid") > 2)
        return "";
    std::string digits = lower.substr(first, last - first);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    return "Bridge" + digits + "SubsystemID";
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// " (\"O\" is no hexadecimal digit)" for the first letter of `text` that is
// none, as a letter O written for a zero; empty when there is none.
std::string NotADigit(const std::string& text)
{
    for (size_t at = 0; at < text.size(); ++at)
    {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const bool prefix = (c == 'x' || c == 'X') && at > 0 && text[at - 1] == '0';
        if (std::isalpha(c) && !std::isxdigit(c) && !prefix)
            return " (\"" + std::string(1, static_cast<char>(c)) + "\" is no hexadecimal digit)";
    }
    return "";
}

class cLint
{
public:
    cLint(const tFileVerdict& verdict, bool named) : m_Verdict(verdict), m_Named(named) {}

    std::vector<tFinding> Run()
    {
        FileName();
        Permissions();
        std::string bytes;
        if (Read(bytes) && Encoding(bytes))
        {
            Lines(bytes);
            Reading();
            Names();
            Values();
        }
        std::stable_sort(m_Findings.begin(), m_Findings.end(),
                         [](const tFinding& a, const tFinding& b) { return a.line < b.line; });
        return std::move(m_Findings);
    }

private:
    void Add(uint32_t line, bool error, const char* rule, const std::string& text)
    {
        m_Findings.push_back({line, error, rule, text});
    }

    void FileName()
    {
        // The names the driver's listing keeps.
        if (m_Named && !cPxiDeviceDbManager::IsDescriptionName(m_Verdict.path))
            Add(0, false, "not-ini",
                "the driver reads only files named *.ini: installed under this name, it is not read");
    }

    void Permissions()
    {
#ifndef _WIN32
        const iPxiDeviceIni* description = m_Verdict.description.get();
        if (!description || description->GetReadResult() != 0)
            return; // the driver does not read it anyway
        // Hosts run as users of their own; a file only its owner or group
        // can read is skipped by every other one, and reads fine for root.
        struct stat info;
        if (stat(DisplayPath(m_Verdict.path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            (info.st_mode & S_IROTH) == 0)
            Add(0, true, "unreadable-by-others",
                Format("other users cannot read it (mode %04o): a host running as another user skips it; make it "
                       "readable for all (chmod a+r)",
                       static_cast<unsigned>(info.st_mode & 07777)));
#endif
    }

    // The bytes the driver read, when it read the file or refused its
    // encoding; nothing for a file it could not open, a non-regular or an
    // oversized one.
    bool Read(std::string& bytes)
    {
        const iPxiDeviceIni* description = m_Verdict.description.get();
        if (!description)
            return false;
        // A refused encoding is let through on purpose: Encoding needs the bytes to say which
        // encoding it is. Any other failure ends the checks of the text.
        const int result = description->GetReadResult();
        if (result != 0 && result != ini::kBadEncoding)
            return false;
        tStatus status;
        InitStatus(status);
        tWString path;
        Utf8ToUtf16(m_Verdict.path.c_str(), path, kCodePageUtf8, status);
        if (IsError(status))
            return false;
        static const WCHAR mode[] = {'r', 'b', 0};
        FILE* file = _wfopen(path.c_str(), mode);
        if (!file)
            return false;
        // Asks the open file rather than the path, so the type tested is that of the file being
        // read. For a non-regular file the loop is skipped and the bytes stay empty, which gives
        // the later steps no line to look at.
        struct _stat64 info;
        if (_fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG)
        {
            char buffer[4096];
            size_t got;
            // Stops soon after the limit is passed, at most one buffer beyond it. That excess is
            // what the size test at the end recognises; a file of exactly the limit is accepted.
            while (bytes.size() <= iPxiDeviceIni::kMaxDescriptionSize &&
                   (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                bytes.append(buffer, got);
        }
        std::fclose(file);
        return bytes.size() <= iPxiDeviceIni::kMaxDescriptionSize;
    }

    // False when the driver reads no text from the bytes at all.
    bool Encoding(std::string& bytes)
    {
        // The length is passed explicitly because some marks contain NUL bytes. A text shorter
        // than the mark simply compares unequal.
        const auto starts = [&](const char* mark, size_t length) {
            return bytes.compare(0, length, mark, length) == 0;
        };
        // The four-byte marks must be tried first: the little-endian UTF-32 mark begins with the
        // same two bytes as the UTF-16 one and would otherwise be reported as that.
        const char* which = starts("\xFF\xFE\0\0", 4)   ? "UTF-32 (little-endian)"
                            : starts("\0\0\xFE\xFF", 4) ? "UTF-32 (big-endian)"
                            : starts("\xFF\xFE", 2)     ? "UTF-16 (little-endian)"
                            : starts("\xFE\xFF", 2)     ? "UTF-16 (big-endian)"
                                                        : nullptr;
        if (which)
        {
            Add(1, true, "encoding",
                std::string("the file is ") + which +
                    " text (it starts with that byte-order mark), which the driver does not read: save it as UTF-8");
            return false;
        }
        // Left in place, the three bytes would become part of the first line and spoil the header
        // or key there.
        if (starts("\xEF\xBB\xBF", 3))
            bytes.erase(0, 3);
        // Text of two or four bytes a character without a mark: every other
        // byte of plain letters is a NUL, which ends a line for the driver.
        const size_t nuls = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
        // Plain letters are half NUL in UTF-16 and three quarters in UTF-32; a quarter leaves room
        // for other characters. Of 100 bytes, 25 NULs are reported and 24 are not. An empty file
        // is excluded because 0 >= 0 would hold.
        if (!bytes.empty() && nuls * 4 >= bytes.size())
        {
            Add(1, true, "encoding",
                "the file looks like UTF-16 or UTF-32 text without a byte-order mark (a quarter of its bytes or more "
                "are NUL, which the driver takes for line ends): save it as UTF-8");
            return false;
        }
        return true;
    }

    // Splits the bytes into lines as the tokenizer does and feeds them one
    // by one, so each header and item gets its line; lines that carry
    // nothing for the driver are looked at for what was likely meant.
    void Lines(const std::string& bytes)
    {
        ini::tOptions options = ini::DefaultOptions();
        options.exactNames = true; // as the driver's INI file class opens files
        cLineSink sink;
        ini::cTokenizer tokenizer(options, sink);
        uint32_t badUtf8 = 0;
        uint32_t badUtf8Lines = 0;
        size_t begin = 0;
        while (begin < bytes.size())
        {
            size_t end = begin;
            while (end < bytes.size() && !ini::IsLineEnd(bytes[end]))
                ++end;
            size_t next = end < bytes.size() ? end + 1 : end;
            if (end < bytes.size() && bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n')
                ++next;
            ++sink.line;
            sink.reported = false;
            const std::string text = bytes.substr(begin, end - begin);
            if (!IsUtf8(text))
            {
                badUtf8 = badUtf8 ? badUtf8 : sink.line;
                ++badUtf8Lines;
            }
            tokenizer.Feed(bytes.data() + begin, next - begin);
            if (next == bytes.size() && end == bytes.size())
                tokenizer.Finish();
            if (!sink.reported)
                Ignored(text, sink);
            begin = next;
        }
        if (badUtf8)
            Add(badUtf8, false, "encoding",
                "not valid UTF-8" +
                    (badUtf8Lines > 1 ? " (nor are " + std::to_string(badUtf8Lines - 1) + " more lines)" : "") +
                    ": the driver compares vendor and model byte for byte with a host's text, which is UTF-8; save "
                    "the file as UTF-8");
        m_Sections = std::move(sink.sections);
        m_Items = std::move(sink.items);
    }

    static bool IsUtf8(const std::string& text)
    {
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // The leading bits give the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Zero
            // marks a byte that cannot start a character, such as a stray continuation byte.
            const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
            // 0xC0 and 0xC1 could only begin overlong forms of ASCII. The last test catches a
            // character cut off by the end of the line and keeps the loop below within the text.
            if (length == 0 || (length > 1 && c < 0xC2) || i + length > text.size())
                return false;
            for (size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                    return false;
            i += length;
        }
        return true;
    }

    // A line that gave neither header nor item but names a key the driver
    // reads: one with nothing after the "=", or one before any section.
    void Ignored(const std::string& line, const cLineSink& sink)
    {
        const size_t separator = line.find('=');
        if (separator == std::string::npos)
            return;
        const ini::tText key = ini::Trim({line.data(), separator});
        const ini::tText value = ini::Trim({line.data() + separator + 1, line.size() - separator - 1});
        const std::string name(key.data, key.length);
        if (name.empty() || name[0] == ';' || name[0] == '[')
            return;
        // Bridge0 counts as known here, since BridgeNumber returns 0 for it and -1 only for keys
        // of another form.
        const bool known =
            name == tDescription::kVendorKey || name == tDescription::kModelKey || BridgeNumber(name) >= 0;
        if (!known)
            return;
        // Tested before the empty value, so "Bridge1SubsystemID=" above the first header gets this
        // finding alone. The list is consulted too, because an empty section name by itself does
        // not prove that no header came.
        if (sink.section.empty() && sink.sections.empty())
            Add(sink.line, false, "outside-section",
                name + " comes before any section header, where the driver reads nothing");
        else if (value.length == 0)
            Add(sink.line, false, "empty-value",
                name + " has nothing after the \"=\": the driver ignores the line as if it were not there");
    }

    void Names()
    {
        const std::string chassis = tDescription::kChassisSection;
        const std::string bridges = tDescription::kBridgeSection;
        std::set<std::string> said;
        for (const tSectionSeen& section : m_Sections)
        {
            if (section.name == chassis || section.name == bridges || said.count(section.name))
                continue;
            for (const std::string& known : {chassis, bridges})
                if (Near(section.name, known))
                {
                    said.insert(section.name);
                    Add(section.line, false, "unknown-section",
                        "section [" + section.name + "] is not one the driver reads; did you mean [" + known +
                            "]? Names are matched exactly, case included");
                    break;
                }
        }
        for (const tItemSeen& item : m_Items)
        {
            if (item.continuation)
                continue;
            const bool isVendorOrModel = item.key == tDescription::kVendorKey || item.key == tDescription::kModelKey;
            if (item.section == chassis)
            {
                if (isVendorOrModel)
                    continue;
                if (BridgeNumber(item.key) >= 0)
                    Add(item.line, false, "unknown-key",
                        item.key + " is read only in section [" + bridges + "], not in [" + chassis + "]");
                else
                    for (const char* known : {tDescription::kVendorKey, tDescription::kModelKey})
                        if (Near(item.key, known))
                        {
                            Add(item.line, false, "unknown-key",
                                "key " + item.key + " is not one the driver reads; did you mean " + known +
                                    "? Names are matched exactly, case included");
                            break;
                        }
            }
            else if (item.section == bridges)
            {
                if (isVendorOrModel)
                {
                    Add(item.line, false, "unknown-key",
                        item.key + " is read only in section [" + chassis + "], not in [" + bridges + "]");
                    continue;
                }
                const int64_t number = BridgeNumber(item.key);
                if (number == 0)
                    Add(item.line, false, "bridge0", item.key + " is never read: bridge entries are numbered from 1");
                else if (number < 0)
                {
                    const std::string meant = MeantBridgeKey(item.key);
                    Add(item.line, false, "unknown-key",
                        "key " + item.key + " is not read: " +
                            (meant.empty() ? "in this section the driver reads only Bridge<n>SubsystemID, n from 1"
                                           : "did you mean " + meant +
                                                 "? Keys are matched exactly, letter for letter and case included, "
                                                 "and numbered without leading zeros"));
                }
            }
        }
    }

    // The items as the driver's document holds them once read: a key given
    // again keeps the place it was first given and takes the later value;
    // then each run "tag Line1", "tag Line<n>", ... of the section's items in
    // that order becomes one item "tag". So a key may be there twice, given
    // plainly and as a run, or as two runs; a lookup finds the one placed
    // first.
    void Reading()
    {
        struct tPlaced
        {
            const tItemSeen* first; // where the key is first given
            uint32_t valueLine;     // the line of its value
        };
        std::map<std::string, std::vector<tPlaced>> sections;
        std::map<std::pair<std::string, std::string>, size_t> places;
        for (const tItemSeen& item : m_Items)
        {
            std::vector<tPlaced>& placed = sections[item.section];
            const auto place = places.emplace(std::make_pair(item.section, item.raw), placed.size());
            if (place.second)
                placed.push_back({&item, item.line});
            else
            {
                placed[place.first->second].valueLine = item.line;
                if (IsReadByDriver(item.section, item.key))
                    Add(item.line, false, "repeated-key",
                        item.raw + " is given again (first on line " +
                            std::to_string(placed[place.first->second].first->line) +
                            "): the later value replaces the earlier one");
            }
        }
        for (const auto& section : sections)
        {
            const std::vector<tPlaced>& placed = section.second;
            for (size_t i = 0; i < placed.size();)
            {
                const tItemSeen& item = *placed[i].first;
                // The driver's names are exact.
                ini::tText tag{};
                const bool runs = ini::BeginsLineRun(TextOf(item.raw), tag);
                size_t next = i + 1;
                while (runs && next < placed.size() &&
                       ini::ContinuesLineRun(true, tag, TextOf(placed[next].first->raw)))
                    ++next;
                Read({section.first, runs ? item.key : item.raw, item.line, placed[i].valueLine, runs});
                i = next;
            }
        }
    }

    static ini::tText TextOf(const std::string& text)
    {
        return {text.data(), text.size()};
    }

    struct tReadItem
    {
        std::string section;
        std::string key;
        uint32_t line;      // where it is first given
        uint32_t valueLine; // the line of the value the driver reads (a run's first)
        bool joined;        // a run of "tag Line<n>" items
    };

    // One item of the read document; of two of one key, the driver reads
    // the first.
    void Read(const tReadItem& item)
    {
        const auto first = m_Read.emplace(std::make_pair(item.section, item.key), item);
        if (first.second || !IsReadByDriver(item.section, item.key))
            return;
        const tReadItem& used = first.first->second;
        const std::string lines =
            " as " + Quoted(item.key + " Line1") + ", " + Quoted(item.key + " Line2") + ", ... lines";
        Add(item.line, false, "repeated-key",
            item.key + " is given again" + (item.joined ? lines : "") + " (first on line " + std::to_string(used.line) +
                (!used.joined  ? ""
                 : item.joined ? ", as such lines"
                               : "," + lines) +
                "): the driver reads the first of the two and ignores this" + (item.joined ? " run" : " value") +
                "; only a key written again the same way replaces the earlier value");
    }

    static bool IsReadByDriver(const std::string& section, const std::string& key)
    {
        if (section == tDescription::kChassisSection)
            return key == tDescription::kVendorKey || key == tDescription::kModelKey;
        return section == tDescription::kBridgeSection && BridgeNumber(key) > 0;
    }

    // The line of the value the driver reads of the key, 0 when none.
    uint32_t LineOf(const char* section, const std::string& key) const
    {
        const auto found = m_Read.find(std::make_pair(std::string(section), key));
        return found == m_Read.end() ? 0 : found->second.valueLine;
    }

    void Values()
    {
        // Gives null both for a missing description and for one of another type, so one test
        // covers both.
        auto* description = dynamic_cast<tDescription*>(m_Verdict.description.get());
        if (!description)
            return;
        for (const char* key : {tDescription::kVendorKey, tDescription::kModelKey})
        {
            if (!description->HasKey(tDescription::kChassisSection, key))
                continue;
            tStatus status;
            InitStatus(status);
            std::string value;
            description->GetString(tDescription::kChassisSection, key, value, status);
            const uint32_t line = LineOf(tDescription::kChassisSection, key);
            // Compared as std::string because comparing two char pointers would compare addresses,
            // not text.
            const std::string name = key == std::string(tDescription::kVendorKey) ? "vendor" : "model";
            // Each value gets at most one of these findings. Blank values must be tested first,
            // since one made only of blanks would also pass the test for white space at the ends;
            // an empty value gives npos as well.
            if (value.find_first_not_of(" \t") == std::string::npos)
                Add(line, false, "empty-name",
                    std::string(key) + " is " + Quoted(value) + ": the " + name + " is empty, and hosts must ask for " +
                        Quoted(value) + " to find it");
            else if (value.find(';') != std::string::npos)
                Add(line, false, "semicolon",
                    std::string(key) + " is " + Quoted(value) +
                        ": \";\" starts a comment only at the start of a line, so the text after it is part of the " +
                        name + " and hosts must ask for all of it");
            else if (ini::Trim({value.data(), value.size()}).length != value.size())
                Add(line, false, "blank-ends",
                    std::string(key) + " is " + Quoted(value) +
                        ", white space at its ends kept by the quotes: hosts must ask with that white space");
        }

        tStatus status;
        InitStatus(status);
        uint32_t count = 0;
        description->GetRootBusBridgeCount(count, status);
        for (const tItemSeen& item : m_Items)
        {
            const int64_t number = BridgeNumber(item.key);
            // With bridges 1, 2, 4 and 5 the count is 2, so 4 and 5 are each reported and both
            // name 3 as missing. The comparison also drops keys that are no bridge entry, whose
            // number is -1, and LineOf limits a repeated key to its last line.
            if (item.section != tDescription::kBridgeSection || item.continuation || number <= count + 1 ||
                LineOf(tDescription::kBridgeSection, item.key) != item.line)
                continue;
            char missing[tDescription::kBridgeKeySize];
            tDescription::FormatBridgeKey(count + 1, missing);
            Add(item.line, false, "gap",
                item.key + " is ignored: " + missing +
                    " is missing, and the driver reads bridge entries only up to the first missing number");
        }
        for (uint32_t index = 1; index <= count; ++index)
        {
            char key[tDescription::kBridgeKeySize];
            tDescription::FormatBridgeKey(index, key);
            std::string text;
            // The status is reused, so it is reset for each entry; an error from one index must
            // not carry over to the next.
            InitStatus(status);
            description->GetRootBusBridgeSubsystemId(index, text, status);
            Identifier(LineOf(tDescription::kBridgeSection, key), key, text);
        }
    }

    void Identifier(uint32_t line, const std::string& key, const std::string& text)
    {
        const tDescription::tSubsystemIdScan scan = tDescription::ScanSubsystemId(text.c_str());
        const std::string shown = key + " = " + Quoted(text);
        if (!scan.read)
        {
            Add(line, true, "bad-identifier",
                shown +
                    (scan.tooWide
                         ? ": a number is wider than 32 bits, so it names no identifier and nothing is searched"
                         : " is not two hexadecimal numbers joined by a colon" + NotADigit(text)) +
                    ": discovery of this model stops here and fails with -52003, so it never finds a chassis");
            return;
        }
        std::vector<std::string> wide;
        const auto check = [&](uint32_t value, const char* what) {
            if (value > 0xFFFF)
                wide.push_back(std::string(what) + Format(" 0x%x is wider than 16 bits (the search uses 0x%04x)",
                                                          static_cast<unsigned>(value),
                                                          static_cast<unsigned>(value & 0xFFFF)));
        };
        check(scan.id.first, "the subsystem vendor");
        check(scan.id.second, "the subsystem");
        if (scan.signed_)
            wide.push_back("a number has a sign");
        if (!wide.empty())
        {
            std::string joined;
            for (const std::string& part : wide)
                joined += (joined.empty() ? "" : "; ") + part;
            Add(line, false, "wide-identifier",
                shown + ": " + joined + ": PCI identifiers have 16 bits, so it likely matches no bridge");
        }
        const char* end = text.c_str() + scan.end;
        const ini::tText rest = ini::Trim({end, static_cast<size_t>(text.c_str() + text.size() - end)});
        if (rest.length == 0)
            return;
        const std::string after(rest.data, rest.length);
        // A number cut short by a character that is no hexadecimal digit,
        // as a letter O for a zero: the search is for what was read.
        const unsigned char next = static_cast<unsigned char>(*end);
        if (std::isalnum(next) || next == '_')
            Add(line, false, "cut-number",
                shown + ": the second number ends before \"" + std::string(1, static_cast<char>(next)) +
                    "\", which is no hexadecimal digit (0-9, a-f), so the driver searches for " +
                    Format("%04x:%04x", static_cast<unsigned>(scan.id.first & 0xFFFF),
                           static_cast<unsigned>(scan.id.second & 0xFFFF)) +
                    " and ignores " + Quoted(after) + "; write the identifier in hexadecimal digits only");
        else if (after.find(';') != std::string::npos)
            Add(line, false, "semicolon",
                shown + ": \";\" starts a comment only at the start of a line; the driver happens to ignore " +
                    Quoted(after) + " after the identifiers here, but write comments on lines of their own");
        else
            Add(line, false, "extra-text",
                shown + ": the driver ignores " + Quoted(after) + " after the second number");
    }

    const tFileVerdict& m_Verdict;
    const bool m_Named;
    std::vector<tFinding> m_Findings;
    std::vector<tSectionSeen> m_Sections;
    std::vector<tItemSeen> m_Items;
    // The items the driver's document holds, by section and key: the first
    // of each key.
    std::map<std::pair<std::string, std::string>, tReadItem> m_Read;
};
} // namespace

// The temporary checker lives until the end of the return expression, and by then Run has moved
// the findings out of it. An empty result means that no check had anything to say.
std::vector<tFinding> LintDescription(const tFileVerdict& verdict, bool named)
{
    return cLint(verdict, named).Run();
}
