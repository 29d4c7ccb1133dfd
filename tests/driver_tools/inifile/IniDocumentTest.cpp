// The reading rules of the engine, pinned as fixture files beside the dump of
// the document each must give; the same cases check that writing a document
// reads back to the same document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "IniTestSupport.h"
#include "driver_tools/inifile/IniDocument.h"
#include "platform/memoryallocation.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/HeldResources.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace
{
using initest::Dump;
using initest::Wide;

// Lets a unique_ptr release a document through the engine's own function, so a test that an ASSERT
// leaves early still frees it.
struct tDocumentDeleter
{
    void operator()(ini::tDocument* document) const { ini::DestroyDocument(document); }
};
using tDocumentPtr = std::unique_ptr<ini::tDocument, tDocumentDeleter>;

// The options the INI file class opens with.
ini::tOptions OpenOptions()
{
    ini::tOptions options = ini::DefaultOptions();
    options.exactNames = true;
    return options;
}

// Reports a failed creation with EXPECT, because ASSERT needs a function returning void. The null
// pointer is still returned, so the caller gets it after the failure is recorded.
tDocumentPtr NewDocument(const ini::tOptions& options = OpenOptions())
{
    tDocumentPtr document(ini::CreateDocument(options));
    EXPECT_NE(nullptr, document);
    return document;
}

// Compact documents come back through an output parameter, so tests take the raw pointer first and
// wrap it in this owner straight after the call, also when the call reported an error.
struct tCompactDeleter
{
    void operator()(ini::tCompactDocument* compact) const { ini::DestroyCompactDocument(compact); }
};
using tCompactPtr = std::unique_ptr<ini::tCompactDocument, tCompactDeleter>;

// A name as a lookup may be given it, and near misses: longer, shorter,
// other letter case, white space around, empty.
std::vector<std::string> Probes(const std::string& name)
{
    std::string otherCase = name;
    // Swaps the case of ASCII letters only; bytes of multi-byte characters pass through unchanged.
    for (char& c : otherCase)
        c = (c >= 'a' && c <= 'z')   ? static_cast<char>(c - 'a' + 'A')
            : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a')
                                     : c;
    // For "Ab" the probes are "Ab", "Abx", "aB", " Ab" with a tab behind it, an empty string and
    // "A". Under loose names the third and fourth should still match, under exact names they
    // should not, so both rules get tested.
    std::vector<std::string> probes = {name, name + "x", otherCase, " " + name + "\t", ""};
    if (!name.empty())
        probes.push_back(name.substr(0, name.size() - 1));
    return probes;
}

// The compact form read from the same bytes finds what the growable
// document finds: every section name and every key of any section, and
// their near misses, in every section a probe finds.
void ExpectCompactFindsTheSame(ini::tDocument& document, const ini::tCompactDocument* compact)
{
    // Keys of all sections go into one pool, so each section is also asked for keys that only
    // another section holds.
    std::vector<std::string> keys;
    for (size_t s = 0; s < document.sectionCount; ++s)
        for (size_t i = 0; i < document.sections[s]->itemCount; ++i)
            for (const std::string& probe : Probes(document.sections[s]->items[i]->key))
                keys.push_back(probe);
    // std::unique drops only neighbouring equal strings, so the sort has to come first. Without
    // it, the shared probes such as the empty string would be looked up once for each item.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> names;
    for (size_t s = 0; s < document.sectionCount; ++s)
        for (const std::string& name : Probes(document.sections[s]->name))
            names.push_back(name);
    // Gives even a document without sections one name to look up.
    names.push_back("no such section");
    for (const std::string& name : names)
    {
        const ini::tSection* section = ini::FindSection(&document, name.c_str());
        const ini::tCompactSection* found = ini::FindCompactSection(compact, name.c_str());
        // A mismatch here leaves this helper only; the calling test goes on.
        ASSERT_EQ(section != nullptr, found != nullptr) << "section [" << name << "]";
        for (const std::string& key : keys)
        {
            // When neither form has the section, both pointers are null and both lookups must
            // answer null for every key.
            const ini::tItem* item = ini::FindItem(section, key.c_str());
            const char* value = ini::FindCompactValue(compact, found, key.c_str());
            if (item)
                EXPECT_STREQ(item->value, value) << "[" << name << "] " << key;
            else
                EXPECT_EQ(nullptr, value) << "[" << name << "] " << key;
        }
    }
}

// The bytes read into a growable document and straight into the compact
// form under the same options: the same result, and the compact document
// finds what the growable one finds.
void ExpectCompactReadsTheSame(const std::string& bytes, const ini::tOptions& options)
{
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("fixture.ini", bytes);
    tDocumentPtr document = NewDocument(options);
    const int result = ini::ReadFile(document.get(), path.c_str());
    ini::tCompactDocument* read = nullptr;
    // Compares the two result codes with each other, so inputs that are refused are covered too.
    // The label differs from the real path, which shows that it is stored as given and not taken
    // from the file name.
    EXPECT_EQ(result, ini::ReadCompactFile(path.c_str(), options, "from/here.ini", ini::kNoSizeLimit, read));
    const tCompactPtr compact(read);
    // Whatever the result code, the compact read must hand back a document here; only running out
    // of memory may leave none.
    ASSERT_NE(nullptr, compact);
    EXPECT_STREQ("from/here.ini", ini::CompactLabel(compact.get()));
    ExpectCompactFindsTheSame(*document, compact.get());
}

// The file class's options, the engine's defaults (loose names) and the
// file class's with duplicates kept.
std::vector<ini::tOptions> ReadingOptions()
{
    // Starts from the file class's options and changes one, so a failure in the third set but not
    // the first points at the handling of duplicates.
    ini::tOptions keeping = OpenOptions();
    keeping.mergeDuplicates = false;
    return {OpenOptions(), ini::DefaultOptions(), keeping};
}

// Names an option set in failure traces by the two options in which the reading sets differ.
std::string Describe(const ini::tOptions& options)
{
    return std::string(options.exactNames ? "exact" : "loose") +
           (options.mergeDuplicates ? ", merging" : ", keeping duplicates");
}

// Goes through a real file, so opening and block reading take part. The directory object dies on
// return, so the file is out of scope before the caller looks at the document.
int ReadBytesInto(ini::tDocument& document, const std::string& bytes)
{
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("fixture.ini", bytes);
    return ini::ReadFile(&document, Wide(path).c_str());
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // Resumes behind the inserted text. When "\n" becomes "\r\n", the new text holds the searched
    // one: in "a\nb" the match is at 1 and the search goes on at 3. Resuming at 1 would find the
    // same "\n" for ever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One fixture shared by all the Reading tests: a file's text and the dump it must give.
struct tReadCase
{
    // Also used as the last part of the test's name, so it must be unique in its list and made of
    // characters googletest allows there.
    const char* name;
    std::string file; // written with "\n"; also tried with "\r\n" and "\r"
    // A section is shown as [name] and an item as key=<value>, followed by the quote character if
    // one was recorded, so k="abc" gives k=<abc>".
    std::string dump;
};

// Test names show the case name, not the bytes.
void PrintTo(const tReadCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case runs through every TEST_P of this suite, so one new entry in the list below tests
// reading, writing back and the compact form together.
class Reading : public ::testing::TestWithParam<tReadCase>
{
};

TEST_P(Reading, GivesTheDocumentWithEveryLineEnd)
{
    const tReadCase& c = GetParam();
    // "\n\r" is no usual line end. Whether it counts as one end or two, the extra would be a blank
    // line, which must not change the document.
    for (const char* lineEnd : {"\n", "\r\n", "\r", "\n\r"})
    {
        SCOPED_TRACE(::testing::PrintToString(std::string(lineEnd)));
        tDocumentPtr document = NewDocument();
        EXPECT_EQ(0, ReadBytesInto(*document, Replace(c.file, "\n", lineEnd)));
        EXPECT_EQ(c.dump, Dump(*document));
    }
}

// Writing the document and reading the file back gives the same document.
TEST_P(Reading, WritesWhatReadsBack)
{
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, GetParam().file));
    const tTestDirectory directory("ini");
    const std::string path = directory.PathOf("written.ini");
    const int written = ini::WriteFile(document.get(), Wide(path).c_str());
    // A refusal to write is accepted only if the document explains it, which the loop below
    // checks; any other error fails the assertion after it.
    if (written == ini::kNotWritable)
    {
        // Only a joined run that repeats a key makes a read document unwritable.
        bool repeated = false;
        // FindItem gives the first item of a name, so an item that is not its own lookup result
        // repeats an earlier key. In "X=p, X Line1=a, X Line2=b" the document holds X twice, and
        // the second X finds the first.
        for (size_t s = 0; s < document->sectionCount; ++s)
            for (size_t i = 0; i < document->sections[s]->itemCount; ++i)
                repeated |= ini::FindItem(document->sections[s], document->sections[s]->items[i]->key) !=
                            document->sections[s]->items[i];
        EXPECT_TRUE(repeated);
        return;
    }
    ASSERT_EQ(0, written);
    tDocumentPtr reread = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(reread.get(), Wide(path).c_str()));
    // The dump shows the recorded quotes too, so a value that lost or gained its quotes in the
    // file fails here even if its text survived.
    EXPECT_EQ(Dump(*document), Dump(*reread));
}

// Under every option set and line end.
TEST_P(Reading, CompactFindsTheSame)
{
    for (const ini::tOptions& options : ReadingOptions())
        for (const char* lineEnd : {"\n", "\r\n", "\r"})
        {
            SCOPED_TRACE(Describe(options) + ", line end " + ::testing::PrintToString(std::string(lineEnd)));
            // The replacement happens on the fixture's bytes, and both forms then read the
            // identical file.
            ExpectCompactReadsTheSame(Replace(GetParam().file, "\n", lineEnd), options);
        }
}

// Longer than several read blocks, so a section header and a key both have to be put together from
// pieces.
const std::string kLong10k(10000, 'n');

// The "Line" cases pin how numbered keys join. "X Line1" starts a run and other numbers continue
// it in file order, up to 4294967295; 4294967296 stays a plain key. Merging comes before joining:
// X Line1=a, X Line2=b, X Line1=c first replaces a in place and then joins to "cb". "X Line01" is
// another key text but number 1 again, so it starts a second X. Quotes come off each piece first:
// "a" and " b " give "a b ", which keeps a quote for its outer space, while a lone "c" keeps none.
INSTANTIATE_TEST_SUITE_P(
    Engine, Reading,
    ::testing::Values(
        tReadCase{"Empty", "", ""},
        tReadCase{"Basic", "[Chassis]\nVendor=Acme\nModel=X1\n", "[Chassis]\nVendor=<Acme>\nModel=<X1>\n"},
        tReadCase{"NoFinalLineEnd", "[A]\nk=v", "[A]\nk=<v>\n"},
        tReadCase{"BlankLinesAndComments", "\n\n; note\n[A]\n\n  ;k=1\nk=2\n", "[A]\nk=<2>\n"},
        tReadCase{"ItemsBeforeFirstSection", "k=1\nj=2\n[A]\nm=3\n", "[A]\nm=<3>\n"},
        tReadCase{"RepeatedSectionContinues", "[A]\na=1\n[B]\nb=1\n[A]\nc=1\n", "[A]\na=<1>\nc=<1>\n[B]\nb=<1>\n"},
        tReadCase{"RepeatedKeyKeepsPosition", "[A]\nk=1\nj=2\nk=3\n", "[A]\nk=<3>\nj=<2>\n"},
        tReadCase{"NamesAreExact", "[A]\nk=1\nK=2\n[a]\nk=3\n", "[A]\nk=<1>\nK=<2>\n[a]\nk=<3>\n"},
        tReadCase{"DoubleQuotesStripped", "[A]\nk=\"abc\"\n", "[A]\nk=<abc>\"\n"},
        tReadCase{"LoneDoubleQuoteKept", "[A]\nk=\"\n", "[A]\nk=<\">\n"},
        tReadCase{"EmptyQuotedValue", "[A]\nk=\"\"\n", "[A]\nk=<>\"\n"},
        tReadCase{"QuotesKeepInnerSpace", "[A]\nk=  \" a b \"  \n", "[A]\nk=< a b >\"\n"},
        tReadCase{"UnbalancedQuoteKept", "[A]\nk=\"abc\nj=abc\"\n", "[A]\nk=<\"abc>\nj=<abc\">\n"},
        tReadCase{"SingleQuotesKept", "[A]\nk='abc'\n", "[A]\nk=<'abc'>\n"},
        tReadCase{"OnlyOneQuotePairStripped", "[A]\nk=\"\"x\"\"\n", "[A]\nk=<\"x\">\"\n"},
        tReadCase{"EmptyValueIgnored", "[A]\nk=\nj=   \nm=1\n", "[A]\nm=<1>\n"},
        tReadCase{"HashIsNoComment", "[A]\n#x=1\n", "[A]\n#x=<1>\n"},
        tReadCase{"NoTrailingComment", "[A]\nVendor=abc ; note\n", "[A]\nVendor=<abc ; note>\n"},
        tReadCase{"TextAfterHeaderIgnored", "[Chassis] more=1\nk=v\n", "[Chassis]\nk=<v>\n"},
        tReadCase{"HeaderSpaceDropped", "  [ Chassis \t]\nk=v\n", "[Chassis]\nk=<v>\n"},
        tReadCase{"InvalidHeadersKeepCurrentSection", "[A]\n[B\nk=1\n[]\n[  ]\nj=2\n", "[A]\nk=<1>\nj=<2>\n"},
        tReadCase{"FirstEqualsSeparates", "[A]\nKey=a=b\n", "[A]\nKey=<a=b>\n"},
        tReadCase{"SpaceAroundKeyAndValue", "[A]\n \t key \t = \t value with space \t \n",
                  "[A]\nkey=<value with space>\n"},
        tReadCase{"InvalidItemsIgnored", "[A]\nno separator\n=value\n  = value\nk=v\n", "[A]\nk=<v>\n"},
        tReadCase{"ColonIsPartOfKey", "[A]\nk:1=2\n", "[A]\nk:1=<2>\n"},
        tReadCase{"MultiLineJoined", "[A]\nBridge Line0001=ab\nBridge Line0002=cd\n", "[A]\nBridge=<abcd>\n"},
        tReadCase{"MultiLineAnyNumbers", "[A]\nX Line1=a\nX Line7=b\nX Line0=c\nX Line4294967295=d\n",
                  "[A]\nX=<abcd>\n"},
        tReadCase{"MultiLineQuotedAsAWhole", "[A]\nX Line1=\"a\"\nX Line2=\" b \"\nY Line1=\"c\"\n",
                  "[A]\nX=<a b >\"\nY=<c>\n"},
        tReadCase{"MultiLineSingle", "[A]\nX Line1=a\n", "[A]\nX=<a>\n"},
        tReadCase{"MultiLineBrokenByKey", "[A]\nX Line1=a\nY=b\nX Line2=c\n", "[A]\nX=<a>\nY=<b>\nX Line2=<c>\n"},
        tReadCase{"MultiLineBrokenByNewLine1", "[A]\nX Line1=a\nX Line2=b\nX Line01=c\nX Line2b=d\n",
                  "[A]\nX=<ab>\nX=<c>\nX Line2b=<d>\n"},
        tReadCase{"MultiLineBrokenByOtherTag", "[A]\nX Line1=a\nY Line2=b\n", "[A]\nX=<a>\nY Line2=<b>\n"},
        tReadCase{"MultiLineOutOfRange", "[A]\nX Line1=a\nX Line99999999999999999999=b\nX Line4294967296=c\n",
                  "[A]\nX=<a>\nX Line99999999999999999999=<b>\nX Line4294967296=<c>\n"},
        tReadCase{"MultiLineNotThatForm", "[A]\nXLine1=a\nX Line=b\nX line1=c\nX Line1x=d\n Line1=e\n",
                  "[A]\nXLine1=<a>\nX Line=<b>\nX line1=<c>\nX Line1x=<d>\nLine1=<e>\n"},
        tReadCase{"MultiLinePerSection", "[A]\nX Line1=a\n[B]\nX Line2=b\n[A]\nX Line2=c\n",
                  "[A]\nX=<ac>\n[B]\nX Line2=<b>\n"},
        tReadCase{"MultiLineMergedFirst", "[A]\nX Line1=a\nX Line2=b\nX Line1=c\n", "[A]\nX=<cb>\n"},
        tReadCase{"MultiLineAfterPlainKey", "[A]\nX=p\nX Line1=a\nX Line2=b\n", "[A]\nX=<p>\nX=<ab>\n"},
        tReadCase{"MultiLineBeforePlainKey", "[A]\nX Line1=a\nX Line2=b\nX=p\n", "[A]\nX=<ab>\nX=<p>\n"},
        tReadCase{"LongNames", "[" + kLong10k + "]\n" + kLong10k + "=v\n",
                  "[" + kLong10k + "]\n" + kLong10k + "=<v>\n"},
        tReadCase{"Utf8Bom", "\xEF\xBB\xBF[A]\nk=v\n", "[A]\nk=<v>\n"},
        tReadCase{"TruncatedUtf8Bom", "\xEF\xBB\n[A]\nk=v\n", "[A]\nk=<v>\n"},
        tReadCase{"TruncatedUtf8BomStartsTheLine", "\xEF\xBB[A]\nk=v\n", ""},
        tReadCase{"BomOnlyAtStart", "[A]\n\xEF\xBB\xBFk=v\n", "[A]\n\xEF\xBB\xBFk=<v>\n"},
        tReadCase{"NonAsciiTextKept",
                  "[Pr\xC3\xBC"
                  "f]\nName=\xE6\xBC\xA2\xE5\xAD\x97\n",
                  "[Pr\xC3\xBC"
                  "f]\nName=<\xE6\xBC\xA2\xE5\xAD\x97>\n"}),
    [](const ::testing::TestParamInfo<tReadCase>& info) { return std::string(info.param.name); });

// Bytes that the line-end variants above cannot express.
struct tRawCase
{
    const char* name;
    // Taken as it stands: no line ends are replaced, so NUL bytes and mixed line ends reach the
    // reader exactly as written here.
    std::string file;
    std::string dump;
};

// Test names show the case name, not the bytes.
void PrintTo(const tRawCase& c, std::ostream* out)
{
    *out << c.name;
}

// Kept apart from Reading because replacing "\n" would destroy the very bytes these cases are
// about.
class RawReading : public ::testing::TestWithParam<tRawCase>
{
};

TEST_P(RawReading, GivesTheDocument)
{
    tDocumentPtr document = NewDocument();
    EXPECT_EQ(0, ReadBytesInto(*document, GetParam().file));
    EXPECT_EQ(GetParam().dump, Dump(*document));
    // The dump was checked under the file class's options only; for the other option sets the
    // growable document is the yardstick for the compact one.
    for (const ini::tOptions& options : ReadingOptions())
    {
        SCOPED_TRACE(Describe(options));
        ExpectCompactReadsTheSame(GetParam().file, options);
    }
}

// Strings with a NUL inside need their length given, since a plain literal would end there:
// "[A]\nk=v", the NUL, "j=w" and "\n" make 12 bytes. A NUL ends the line, so "cd" behind one is a
// line without a separator and is dropped.
INSTANTIATE_TEST_SUITE_P(
    Engine, RawReading,
    ::testing::Values(tRawCase{"OneByte", "[", ""}, tRawCase{"TwoBytes", "\xEF\xBB", ""},
                      tRawCase{"ThreeBytes", "[A]", "[A]\n"}, tRawCase{"JustBom", "\xEF\xBB\xBF", ""},
                      tRawCase{"LoneFF", "\xFF", ""}, tRawCase{"LastLineEndsInCR", "[A]\nk=v\r", "[A]\nk=<v>\n"},
                      tRawCase{"NulEndsALine", std::string("[A]\nk=v\0j=w\n", 12), "[A]\nk=<v>\nj=<w>\n"},
                      tRawCase{"NulInsideValue", std::string("[A]\nk=ab\0cd\n", 12), "[A]\nk=<ab>\n"},
                      tRawCase{"MixedLineEnds", "[A]\r\nk=1\n\rj=2\r\rm=3\n\nn=4", "[A]\nk=<1>\nj=<2>\nm=<3>\nn=<4>\n"},
                      tRawCase{"ControlBytes", "[A]\n\x01\x02=\x7F\x03\n", "[A]\n\x01\x02=<\x7F\x03>\n"}),
    [](const ::testing::TestParamInfo<tRawCase>& info) { return std::string(info.param.name); });

// Lines of lengths around the line buffer and the read blocks, at every
// offset to a block boundary that matters.
TEST(Engine, LinesOfAnyLengthAndPlacement)
{
    // The values lie one below, at and one above 256 and 2084, the latter being the read block's
    // size; 4168 is two blocks, and 65536 runs over many.
    for (size_t length : {255u, 256u, 257u, 2083u, 2084u, 2085u, 4168u, 65536u})
    {
        for (size_t lead : {0u, 1u, 2080u, 2083u})
        {
            SCOPED_TRACE("line length " + std::to_string(length) + " after " + std::to_string(lead) + " bytes");
            // "k=" then the value: the whole line has `length` bytes.
            const std::string value(length - 2, 'v');
            // Makes exactly `lead` bytes that the reader ignores: a comment line of lead - 1
            // semicolons and its line end. A lead of 1 is a blank line, and 2083 shifts the item
            // by almost a whole block.
            const std::string padding = lead == 0 ? "" : std::string(lead - 1, ';') + "\n";
            for (const char* lineEnd : {"\n", "\r\n"})
            {
                tDocumentPtr document = NewDocument();
                ASSERT_EQ(0, ReadBytesInto(*document, "[A]" + std::string(lineEnd) + padding + "k=" + value + lineEnd +
                                                          "j=1" + lineEnd));
                // The short item behind the long one shows that the reader found the long line's
                // end and started the next line cleanly.
                EXPECT_EQ("[A]\nk=<" + value + ">\nj=<1>\n", Dump(*document));
            }
        }
    }
}

TEST(Engine, CarriageReturnAndLineFeedSplitAcrossBlocks)
{
    // The first block ends with "\r", the next starts with "\n".
    const std::string head = "[A]\r\n";
    const std::string line = "k=" + std::string(2083 - head.size() - 2, 'x');
    const std::string file = head + line + "\r\nj=1\r\n";
    // These two assertions guard the arithmetic above; if the header changed without it, the test
    // would no longer hit the boundary.
    ASSERT_EQ('\r', file[2083]);
    ASSERT_EQ('\n', file[2084]);
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, file));
    EXPECT_EQ("[A]\nk=<" + line.substr(2) + ">\nj=<1>\n", Dump(*document));
}

TEST(Engine, TenMegabyteLine)
{
    const std::string value(10 * 1024 * 1024, 'z');
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, "[A]\nk=" + value + "\nj=1\n"));
    const ini::tItem* item = ini::FindItem(ini::FindSection(document.get(), "A"), "k");
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(value.size(), item->valueLength);
    // The length is checked first, and comparing raw bytes keeps ten megabytes out of a failure
    // message.
    EXPECT_EQ(0, std::memcmp(value.data(), item->value, value.size()));
    EXPECT_NE(nullptr, ini::FindItem(ini::FindSection(document.get(), "A"), "j"));
}

TEST(Engine, ManySectionsAndKeysKeepOrderAndMerge)
{
    std::string file;
    for (int s = 0; s < 10000; ++s)
        file += "[S" + std::to_string(s) + "]\nk=" + std::to_string(s) + "\n";
    file += "[Big]\n";
    for (int k = 0; k < 100000; ++k)
        file += "key" + std::to_string(k) + "=a\n";
    // Every key comes a second time with its own number as value. Merging must replace the "a" in
    // place, so the section keeps 100000 items in their first order.
    for (int k = 0; k < 100000; ++k)
        file += "key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, file));
    // The 10000 numbered sections and Big.
    ASSERT_EQ(10001u, document->sectionCount);
    // A step of 997 samples the whole range without 10000 separate checks; the loops over keys do
    // the same with 9973.
    for (int s = 0; s < 10000; s += 997)
    {
        const ini::tSection* section = ini::FindSection(document.get(), ("S" + std::to_string(s)).c_str());
        // The position in the list and the result of the lookup must be the same object, which
        // checks order and index at once.
        ASSERT_EQ(document->sections[s], section);
        EXPECT_STREQ(std::to_string(s).c_str(), ini::FindItem(section, "k")->value);
    }
    const ini::tSection* big = ini::FindSection(document.get(), "Big");
    ASSERT_EQ(100000u, big->itemCount);
    for (int k = 0; k < 100000; k += 9973)
    {
        EXPECT_STREQ(("key" + std::to_string(k)).c_str(), big->items[k]->key);
        EXPECT_STREQ(std::to_string(k).c_str(), ini::FindItem(big, ("key" + std::to_string(k)).c_str())->value);
    }

    // Read straight into the compact form, merged through its indexes.
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("many.ini", file);
    ini::tCompactDocument* read = nullptr;
    ASSERT_EQ(0, ini::ReadCompactFile(path.c_str(), OpenOptions(), "many", ini::kNoSizeLimit, read));
    const tCompactPtr compact(read);
    for (int s = 0; s < 10000; s += 997)
        EXPECT_STREQ(std::to_string(s).c_str(),
                     ini::FindCompactValue(compact.get(),
                                           ini::FindCompactSection(compact.get(), ("S" + std::to_string(s)).c_str()),
                                           "k"));
    const ini::tCompactSection* compactBig = ini::FindCompactSection(compact.get(), "Big");
    for (int k = 0; k < 100000; k += 9973)
        EXPECT_STREQ(std::to_string(k).c_str(),
                     ini::FindCompactValue(compact.get(), compactBig, ("key" + std::to_string(k)).c_str()));
    // One past the last key, and longer by one character than the existing key10000, so a match on
    // a prefix would show.
    EXPECT_EQ(nullptr, ini::FindCompactValue(compact.get(), compactBig, "key100000"));
}

// Short lists are searched in order and longer ones through an index built
// from them: on both sides of that change, merging, joining and lookups find
// the first entry of each name.
TEST(Engine, ListsOfEveryLengthFindTheFirstOfEachName)
{
    for (int n : {15, 16, 17, 40})
    {
        SCOPED_TRACE(std::to_string(n) + " names");
        std::string file;
        std::string expected;
        for (int s = 0; s < n; ++s)
            file += "[S" + std::to_string(s) + "]\nk=" + std::to_string(s) + "\n";
        file += "[A]\n";
        for (int k = 0; k < n; ++k)
            file += "k" + std::to_string(k) + "=a\n";
        file += "X Line1=p\nX Line2=q\n";
        // The second values come in reverse order, so an item moved to the place of its
        // repetition, instead of keeping its first place, would fail the position check below.
        for (int k = n - 1; k >= 0; --k)
            file += "k" + std::to_string(k) + "=b" + std::to_string(k) + "\n";
        // Repeats every section name with a new key, which joins the first section when merging
        // and lives in a second one otherwise.
        for (int s = 0; s < n; ++s)
            file += "[S" + std::to_string(s) + "]\nj=" + std::to_string(s) + "\n";
        for (bool merge : {true, false})
        {
            SCOPED_TRACE(merge ? "merging" : "keeping duplicates");
            ini::tOptions options = OpenOptions();
            options.mergeDuplicates = merge;
            tDocumentPtr document = NewDocument(options);
            ASSERT_EQ(0, ReadBytesInto(*document, file));
            // Merging leaves n sections and A; keeping duplicates adds the n repeated ones. For n
            // = 16 that is 17 or 33.
            ASSERT_EQ(static_cast<size_t>(merge ? n + 1 : 2 * n + 1), document->sectionCount);
            for (int s = 0; s < n; ++s)
            {
                const ini::tSection* section = ini::FindSection(document.get(), ("S" + std::to_string(s)).c_str());
                ASSERT_EQ(document->sections[s], section);
                const ini::tItem* j = ini::FindItem(section, "j");
                if (merge)
                    EXPECT_STREQ(std::to_string(s).c_str(), j->value);
                else
                    EXPECT_EQ(nullptr, j); // the repeated section holds it
            }
            const ini::tSection* a = ini::FindSection(document.get(), "A");
            // The n keys and the joined X make n + 1 items; kept duplicates add n more. The two X
            // lines count once, since they have become one item.
            ASSERT_EQ(static_cast<size_t>(merge ? n + 1 : 2 * n + 1), a->itemCount);
            for (int k = 0; k < n; ++k)
            {
                const ini::tItem* item = ini::FindItem(a, ("k" + std::to_string(k)).c_str());
                ASSERT_EQ(a->items[k], item);
                // Merged, the later value has replaced "a"; kept apart, the lookup stops at the
                // first item, which still holds "a".
                EXPECT_EQ(merge ? "b" + std::to_string(k) : "a", item->value);
            }
            EXPECT_STREQ("pq", ini::FindItem(a, "X")->value);
            // X stands right behind the first n keys, at index n, whichever way duplicates are
            // treated.
            EXPECT_EQ(a->items[n], ini::FindItem(a, "X"));
            ExpectCompactReadsTheSame(file, options);
        }
    }
}

TEST(Engine, HundredThousandSections)
{
    // Sections without a single item must be kept, and names made of digits are text like any
    // other.
    std::string file;
    for (int s = 0; s < 100000; ++s)
        file += "[" + std::to_string(s) + "]\n";
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, file));
    ASSERT_EQ(100000u, document->sectionCount);
    EXPECT_STREQ("99999", document->sections[99999]->name);
    EXPECT_EQ(document->sections[12345], ini::FindSection(document.get(), "12345"));
}

TEST(Engine, FindSectionAndItem)
{
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, "[A]\nk=1\n[B]\nj=2\n"));
    const ini::tSection* a = ini::FindSection(document.get(), "A");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, ini::FindSection(document.get(), "A")); // the cached one
    EXPECT_EQ(nullptr, ini::FindItem(a, "j"));
    EXPECT_EQ(nullptr, ini::FindSection(document.get(), "a"));
    // Exact names are not trimmed at lookup, so a trailing space makes another name.
    EXPECT_EQ(nullptr, ini::FindSection(document.get(), "A "));
    // From here on null arguments: each lookup answers null, so a search for an item may be
    // chained to a search for a section that found nothing.
    EXPECT_EQ(nullptr, ini::FindSection(document.get(), nullptr));
    EXPECT_EQ(nullptr, ini::FindSection(nullptr, "A"));
    EXPECT_EQ(nullptr, ini::FindItem(nullptr, "k"));
    EXPECT_EQ(nullptr, ini::FindItem(a, nullptr));
    EXPECT_STREQ("2", ini::FindItem(ini::FindSection(document.get(), "B"), "j")->value);
}

TEST(Engine, CompactDocumentEdges)
{
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("a.ini", "[A]\nk=1\n");
    // A small file's one allocation is its block.
    ini::tCompactDocument* compact = nullptr;
    // The count names the allocation that fails, here the first, and 0 switches failing off again.
    // It is reset before the next check, so the failure stays confined to this one call.
    SetAllocationFailureAt(1);
    EXPECT_EQ(ini::kOutOfMemory, ini::ReadCompactFile(path.c_str(), OpenOptions(), "p", ini::kNoSizeLimit, compact));
    SetAllocationFailureAt(0);
    // Out of memory at the only allocation leaves the output null, not an empty document.
    EXPECT_EQ(nullptr, compact);

    // A null label is stored as an empty one.
    ASSERT_EQ(0, ini::ReadCompactFile(path.c_str(), OpenOptions(), nullptr, ini::kNoSizeLimit, compact));
    // Holds its own copy of the pointer, so `compact` can take later results while the first
    // document lives on until the test ends. Those later documents are destroyed by hand.
    const tCompactPtr owner(compact);
    EXPECT_STREQ("", ini::CompactLabel(compact));
    EXPECT_STREQ("", ini::CompactLabel(nullptr));
    const ini::tCompactSection* a = ini::FindCompactSection(compact, "A");
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("1", ini::FindCompactValue(compact, a, "k"));
    EXPECT_EQ(nullptr, ini::FindCompactSection(compact, nullptr));
    EXPECT_EQ(nullptr, ini::FindCompactSection(nullptr, "A"));
    EXPECT_EQ(nullptr, ini::FindCompactValue(compact, nullptr, "k"));
    EXPECT_EQ(nullptr, ini::FindCompactValue(compact, a, nullptr));
    // Destroying null must do nothing.
    ini::DestroyCompactDocument(nullptr);

    // What ReadFile leaves unchanged, the compact read leaves empty.
    for (const std::string& missing : {directory.PathOf("missing.ini"), directory.Path() + "\xFF.ini"})
    {
        ASSERT_EQ(ini::kNotFound,
                  ini::ReadCompactFile(missing.c_str(), OpenOptions(), "m", ini::kNoSizeLimit, compact));
        EXPECT_STREQ("m", ini::CompactLabel(compact));
        EXPECT_EQ(nullptr, ini::FindCompactSection(compact, "A"));
        ini::DestroyCompactDocument(compact);
    }
    // The file has 8 bytes, so a limit of 7 is the largest that refuses it. The result is an empty
    // document that still has to be destroyed.
    EXPECT_EQ(ini::kTooLarge, ini::ReadCompactFile(path.c_str(), OpenOptions(), "t", 7, compact));
    EXPECT_EQ(nullptr, ini::FindCompactSection(compact, "A"));
    ini::DestroyCompactDocument(compact);

    // An empty document can be made without any file, and it answers lookups as one read from
    // nothing would.
    ASSERT_EQ(0, ini::CreateCompactDocument(OpenOptions(), "e", compact));
    EXPECT_STREQ("e", ini::CompactLabel(compact));
    EXPECT_EQ(nullptr, ini::FindCompactSection(compact, "A"));
    ini::DestroyCompactDocument(compact);
    SetAllocationFailureAt(1);
    EXPECT_EQ(ini::kOutOfMemory, ini::CreateCompactDocument(OpenOptions(), "e", compact));
    SetAllocationFailureAt(0);
    EXPECT_EQ(nullptr, compact);
}

TEST(Engine, DefaultOptionsMatchLooselyAndFirstWins)
{
    tDocumentPtr document = NewDocument(ini::DefaultOptions());
    ASSERT_EQ(0, ReadBytesInto(*document, "[Chassis]\nVendor=a\n[ CHASSIS ]\nvendor=b\nModel=m\n"));
    // With loose names "[ CHASSIS ]" continues the section Chassis, and "vendor=b" replaces the
    // value of Vendor. The spelling met first stays, the value met last wins.
    EXPECT_EQ("[Chassis]\nVendor=<b>\nModel=<m>\n", Dump(*document));
    // The lookup drops outer space and ignores case as the reader does.
    const ini::tSection* section = ini::FindSection(document.get(), "  chassis\t");
    ASSERT_NE(nullptr, section);
    EXPECT_STREQ("b", ini::FindItem(section, " VENDOR ")->value);
}

struct tOptionCase
{
    const char* name;
    // A plain function pointer is enough, as the lambdas in the list capture nothing. It receives
    // the file class's options and changes one of them.
    void (*set)(ini::tOptions&);
    std::string file;
    std::string dump;
};

// Test names show the case name, not the bytes.
void PrintTo(const tOptionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Options : public ::testing::TestWithParam<tOptionCase>
{
};

TEST_P(Options, ChangeTheReading)
{
    ini::tOptions options = OpenOptions();
    // Applied before the document is created, because the options are handed over at creation.
    GetParam().set(options);
    tDocumentPtr document = NewDocument(options);
    ASSERT_EQ(0, ReadBytesInto(*document, GetParam().file));
    EXPECT_EQ(GetParam().dump, Dump(*document));
    // First match wins when duplicates are kept.
    if (!options.mergeDuplicates && document->sectionCount > 0)
    {
        EXPECT_EQ(document->sections[0], ini::FindSection(document.get(), document->sections[0]->name));
        // Relies on each list entry that keeps duplicates starting its first section with the key
        // k; a new entry of that kind has to do the same.
        EXPECT_EQ(document->sections[0]->items[0], ini::FindItem(document->sections[0], "k"));
    }
    ExpectCompactReadsTheSame(GetParam().file, options);
}

// With duplicates kept, a second "X Line1" no longer replaces the first but starts a run of its
// own: a, b, c give X=a and X=bc. With the colon option the first of ":" and "=" separates, so
// "n:a=b" has the value "a=b", and ":=" counts as one separator. Items ahead of any header then
// land in a section called "(null)", which a header of that name continues. Keeping empty values
// does not admit an item without a key.
INSTANTIATE_TEST_SUITE_P(
    Engine, Options,
    ::testing::Values(tOptionCase{"NoMerge", [](ini::tOptions& o) { o.mergeDuplicates = false; },
                                  "[A]\nk=1\nk=2\n[A]\nk=3\n", "[A]\nk=<1>\nk=<2>\n[A]\nk=<3>\n"},
                      tOptionCase{"NoMergeMultiLine", [](ini::tOptions& o) { o.mergeDuplicates = false; },
                                  "[A]\nk=0\nX Line1=a\nX Line1=b\nX Line2=c\n", "[A]\nk=<0>\nX=<a>\nX=<bc>\n"},
                      tOptionCase{"NoDoubleQuotes", [](ini::tOptions& o) { o.stripDoubleQuotes = false; },
                                  "[A]\nk=\"a\"\n", "[A]\nk=<\"a\">\n"},
                      tOptionCase{"SingleQuotes", [](ini::tOptions& o) { o.stripSingleQuotes = true; },
                                  "[A]\nk='a'\nj=\"b\"\nm='\n", "[A]\nk=<a>'\nj=<b>\"\nm=<'>\n"},
                      tOptionCase{"KeepEmpty", [](ini::tOptions& o) { o.keepEmptyValues = true; },
                                  "[A]\nk=\nj=  \n=x\n", "[A]\nk=<>\nj=<>\n"},
                      tOptionCase{"Colon", [](ini::tOptions& o) { o.colonSeparator = true; },
                                  "k:1\nj := 2\n[A]\nm=a:b\nn:a=b\n[(null)]\no=3\n",
                                  "[(null)]\nk=<1>\nj=<2>\no=<3>\n[A]\nm=<a:b>\nn=<a=b>\n"}),
    [](const ::testing::TestParamInfo<tOptionCase>& info) { return std::string(info.param.name); });

struct tCodeCase
{
    const char* name;
    std::string file;
    // The result that the read of this file must give.
    int code;
};

// Test names show the case name, not the bytes.
void PrintTo(const tCodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReadCodes : public ::testing::TestWithParam<tCodeCase>
{
};

// A rejected encoding leaves the document as it was.
TEST_P(ReadCodes, RejectWideEncodings)
{
    tDocumentPtr document = NewDocument();
    // Puts content in first; with an empty document a read that cleared it before refusing would
    // go unnoticed.
    ASSERT_EQ(0, ReadBytesInto(*document, "[Old]\nk=v\n"));
    EXPECT_EQ(GetParam().code, ReadBytesInto(*document, GetParam().file));
    EXPECT_EQ("[Old]\nk=<v>\n", Dump(*document));
}

// The byte-order mark alone decides, even with no text behind it. FF FE opens both the UTF-16 and
// the UTF-32 little-endian form. Cases with NUL bytes give the length 8, because a literal would
// otherwise end at the first of them.
INSTANTIATE_TEST_SUITE_P(Engine, ReadCodes,
                         ::testing::Values(tCodeCase{"Utf16LittleEndian", std::string("\xFF\xFE[\0A\0]\0", 8), -3},
                                           tCodeCase{"Utf16BigEndian", std::string("\xFE\xFF\0[\0A\0]", 8), -3},
                                           tCodeCase{"Utf16BomOnly", "\xFF\xFE", -3},
                                           tCodeCase{"Utf32LittleEndian", std::string("\xFF\xFE\0\0[\0\0\0", 8), -3},
                                           tCodeCase{"Utf32BigEndian", std::string("\0\0\xFE\xFF\0\0\0[", 8), -3}),
                         [](const ::testing::TestParamInfo<tCodeCase>& info) { return std::string(info.param.name); });

TEST(Engine, OpenFailures)
{
    const tTestDirectory directory("ini");
    tDocumentPtr document = NewDocument();
    EXPECT_EQ(ini::kNotFound, ini::ReadFile(document.get(), Wide(directory.PathOf("missing.ini")).c_str()));
    // A missing directory on the way counts the same as a missing file.
    EXPECT_EQ(ini::kNotFound, ini::ReadFile(document.get(), Wide(directory.PathOf("no/such/dir.ini")).c_str()));
    // A directory is an entry the file system finds but cannot open as a file.
    const std::string sub = directory.PathOf("sub");
    // The entry exists, so the answer must differ from the one for a missing file.
    std::filesystem::create_directory(std::filesystem::u8path(sub));
    EXPECT_EQ(ini::kCannotOpen, ini::ReadFile(document.get(), Wide(sub).c_str()));
    // None of the failed opens may have added a section.
    EXPECT_EQ(0u, document->sectionCount);
    // The same by UTF-8 paths; one that is not UTF-8 names no file.
    EXPECT_EQ(ini::kNotFound, ini::ReadFile(document.get(), directory.PathOf("missing.ini").c_str()));
    EXPECT_EQ(ini::kCannotOpen, ini::ReadFile(document.get(), sub.c_str()));
    EXPECT_EQ(ini::kNotFound, ini::ReadFile(document.get(), (directory.Path() + "\xFF.ini").c_str()));
}

// A UTF-8 path reads the file its UTF-16 form names, also with characters
// beyond ASCII and with either separator.
TEST(Engine, Utf8PathReadsWhatItsUtf16FormReads)
{
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("gr\xC3\xBCn \xE6\xBC\xA2.ini", "[A]\nk=1\n[B]\nj=\"two\"\n");
    tDocumentPtr wide = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(wide.get(), Wide(path).c_str()));
    tDocumentPtr narrow = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(narrow.get(), path.c_str()));
    // Comparing the dumps and not only the result codes shows that both paths led to the same
    // file.
    EXPECT_EQ(Dump(*wide), Dump(*narrow));
    std::string backslashed = path;
    // Turns every separator around, the ones of the temporary directory included, so the whole
    // path has to be understood in that form.
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    tDocumentPtr other = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(other.get(), backslashed.c_str()));
    EXPECT_EQ(Dump(*wide), Dump(*other));
}

// Anything but a regular file is refused before a byte is read, and the
// open itself never waits: none of these may hang or exhaust the reader.
TEST(Engine, OnlyRegularFilesAreRead)
{
    tTestDirectory directory;
    std::vector<std::string> paths;
#ifdef _WIN32
    // The null device opens like a file by its bare name, so only a check of its type can tell it
    // apart.
    paths.push_back("NUL");
#else
    // A pipe without a writer: opening it for reading normally waits for one.
    paths.push_back(directory.PathOf("x.ini"));
    // The name ends in .ini like a real file's, so only the file's type can give it away.
    ASSERT_EQ(0, mkfifo(paths.back().c_str(), 0600));
    // Standard input made a pipe whose writer never writes: a read waits forever.
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // Keeps the real standard input so that it can be put back for the tests that follow in this
    // process.
    const int savedInput = dup(0);
    // /dev/stdin now leads to the pipe. Its write end stays open until the end of the test: once
    // that were closed, a read would see the end of the file instead of waiting.
    ASSERT_EQ(0, dup2(ends[0], 0));
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/stdin"})
    {
        // Adding 5 skips "/dev/", so "/dev/zero" becomes "zero.ini" in the test's directory.
        paths.push_back(directory.PathOf(std::string(device + 5) + ".ini"));
        // The links are reached through ordinary names, so the check has to look at what a link
        // points to and not at the link.
        ASSERT_EQ(0, symlink(device, paths.back().c_str()));
    }
#endif
    tDocumentPtr document = NewDocument();
    // Content from an earlier read shows that a refused file leaves the document alone.
    ASSERT_EQ(0, ReadBytesInto(*document, "[Old]\nk=v\n"));
    for (const std::string& path : paths)
    {
        EXPECT_EQ(ini::kNotRegularFile, ini::ReadFile(document.get(), Wide(path).c_str())) << path;
        EXPECT_EQ("[Old]\nk=<v>\n", Dump(*document)) << path;
    }
#ifndef _WIN32
    // Standard input is restored first; only then may the saved copy and both pipe ends be closed.
    dup2(savedInput, 0);
    close(savedInput);
    close(ends[0]);
    close(ends[1]);
#endif
}

// The limit counts every byte of the file, byte-order mark included.
TEST(Engine, FileLargerThanTheLimitIsNotRead)
{
    tTestDirectory directory;
    // The text has 63 bytes: 3 of the mark, 4 and 4 for the two lines, and 52 for the comment. A
    // limit of 63 reads it and 62 refuses it, although the comment adds nothing to the document.
    const std::string text = "\xEF\xBB\xBF[A]\nk=v\n;" + std::string(50, 'x') + "\n";
    const std::string path = directory.Write("limit.ini", text);
    tDocumentPtr document = NewDocument();
    EXPECT_EQ(0, ini::ReadFile(document.get(), Wide(path).c_str(), text.size()));
    EXPECT_EQ("[A]\nk=<v>\n", Dump(*document));

    ASSERT_EQ(0, ReadBytesInto(*document, "[Old]\nk=v\n"));
    EXPECT_EQ(ini::kTooLarge, ini::ReadFile(document.get(), Wide(path).c_str(), text.size() - 1));
    EXPECT_EQ("[Old]\nk=<v>\n", Dump(*document)) << "refused by its size before reading";
    // A limit of 0 refuses any content and does not mean "no limit"; 3 covers just the byte-order
    // mark.
    for (const uint64_t limit : {uint64_t{0}, uint64_t{3}})
        EXPECT_EQ(ini::kTooLarge, ini::ReadFile(document.get(), Wide(path).c_str(), limit)) << limit;

    // A stream has no size to look at: its bytes are counted as they come.
    for (const size_t limit : {size_t{2}, size_t{10}, text.size() - 1})
    {
        FILE* stream = std::fopen(directory.NativePath("limit.ini").string().c_str(), "rb");
        ASSERT_NE(nullptr, stream);
        EXPECT_EQ(ini::kTooLarge, ini::ReadStream(document.get(), stream, limit)) << limit;
        std::fclose(stream);
    }
}

#ifndef _WIN32
// A regular file may not know its size: this one says 0 and gives more.
TEST(Engine, FileThatGrowsPastTheLimitWhileReadStops)
{
    tDocumentPtr document = NewDocument();
    EXPECT_EQ(ini::kTooLarge, ini::ReadFile(document.get(), VEDO_W("/proc/self/maps"), 64));
    // Without a limit the same file reads to its end, so the refusal above came from the count of
    // bytes alone.
    EXPECT_EQ(0, ini::ReadFile(document.get(), VEDO_W("/proc/self/maps")));
}

// Out of descriptors, the open says nothing about the file; it is still there.
TEST(Engine, NoDescriptorLeftIsNotAnInvalidFile)
{
    tTestDirectory directory;
    const std::string path = directory.Write("a.ini", "[A]\nk=v\n");
    tDocumentPtr document = NewDocument();
    // Read once first: the undefined-behaviour sanitizer needs a descriptor
    // of its own the first time it checks the reader's dynamic types.
    ASSERT_EQ(0, ini::ReadFile(document.get(), Wide(path).c_str()));
    heldresources::cHeldDescriptors held;
    held.Hold();
    const int result = ini::ReadFile(document.get(), Wide(path).c_str());
    // Released before anything is checked, so that reporting a failure can open what it needs.
    held.Release();
    EXPECT_EQ(ini::kUnavailable, result);
    // Callers can tell by this that trying again may help, which the next read of the same path
    // then proves.
    EXPECT_TRUE(ini::IsTransientFailure(result));
    EXPECT_EQ(0, ini::ReadFile(document.get(), Wide(path).c_str()));
}
#else
// Out of run-time library streams, or locked by another process: the open
// says nothing about the file.
TEST(Engine, NoStreamLeftOrSharingViolationIsNotAnInvalidFile)
{
    tTestDirectory directory;
    const std::string path = directory.Write("a.ini", "[A]\nk=v\n");
    tDocumentPtr document = NewDocument();
    {
        // The streams are held for this block only; the sharing check below needs an open that can
        // otherwise succeed.
        heldresources::cHeldStreams held;
        held.Hold();
        EXPECT_EQ(ini::kUnavailable, ini::ReadFile(document.get(), Wide(path).c_str()));
    }
    // A share mode of 0 denies every other open of the file until this handle is closed.
    const HANDLE exclusive =
        CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
    EXPECT_EQ(ini::kUnavailable, ini::ReadFile(document.get(), Wide(path).c_str()));
    CloseHandle(exclusive);
    // With the handle closed, the same path reads normally, so the earlier results were about the
    // moment and not the file.
    EXPECT_EQ(0, ini::ReadFile(document.get(), Wide(path).c_str()));
}
#endif

#ifndef _WIN32
// Reading this file fails at once, though it opens.
TEST(Engine, ReadErrorOfTheFile)
{
    tDocumentPtr document = NewDocument();
    // A read at offset 0 asks for the process's memory at address 0, which is not mapped, so the
    // kernel answers with an error.
    EXPECT_EQ(ini::kReadError, ini::ReadFile(document.get(), VEDO_W("/proc/self/mem")));
}

// A stream that gives its bytes, then fails.
struct tFailingSource
{
    std::string bytes;
    // How much has been handed out. Setting it back to 0 lets the same source serve a second
    // stream.
    size_t offset;
};

// Read function for fopencookie. It hands out at most what is asked for and moves the offset on;
// once the bytes are used up, it reports an error.
ssize_t ReadThenFail(void* cookie, char* buffer, size_t size)
{
    tFailingSource& source = *static_cast<tFailingSource*>(cookie);
    if (source.offset == source.bytes.size())
    {
        // Returning 0 would mean an ordinary end of file; -1 with errno set is what makes the
        // stream report a read error.
        errno = EIO;
        return -1;
    }
    // Never more than the buffer holds nor more than is left, so a call may give fewer bytes than
    // asked for.
    const size_t count = std::min(size, source.bytes.size() - source.offset);
    std::memcpy(buffer, source.bytes.data() + source.offset, count);
    source.offset += count;
    return static_cast<ssize_t>(count);
}

TEST(Engine, ReadErrorKeepsWhatWasRead)
{
    std::string bytes = "[A]\nk=1\nX Line1=a\nX Line2=b\n[B]\n";
    // The 5000 characters carry the text over more than one read block. The last line has no end
    // when the error strikes, so it must be dropped, while the complete header [C] before it stays
    // as an empty section.
    bytes += "j=" + std::string(5000, 'x') + "\n[C]\nunfinished=line";
    tFailingSource source{bytes, 0};
    // No function for closing is given, so closing the stream leaves the source as it is for the
    // second round.
    cookie_io_functions_t functions{ReadThenFail, nullptr, nullptr, nullptr};
    FILE* stream = fopencookie(&source, "rb", functions);
    ASSERT_NE(nullptr, stream);
    tDocumentPtr document = NewDocument();
    EXPECT_EQ(ini::kReadError, ini::ReadStream(document.get(), stream));
    std::fclose(stream);
    EXPECT_EQ("[A]\nk=<1>\nX=<ab>\n[B]\nj=<" + std::string(5000, 'x') + ">\n[C]\n", Dump(*document));

    // The compact form keeps the same, joined.
    source.offset = 0;
    stream = fopencookie(&source, "rb", functions);
    ASSERT_NE(nullptr, stream);
    ini::tCompactDocument* read = nullptr;
    // The error code and a usable document come back together, unlike a failure that leaves the
    // pointer null.
    EXPECT_EQ(ini::kReadError, ini::ReadCompactStream(stream, OpenOptions(), "s", ini::kNoSizeLimit, read));
    std::fclose(stream);
    const tCompactPtr compact(read);
    ASSERT_NE(nullptr, compact);
    ExpectCompactFindsTheSame(*document, compact.get());
    // The run X Line1, X Line2 has to be joined even though the read did not end normally.
    EXPECT_STREQ("ab", ini::FindCompactValue(compact.get(), ini::FindCompactSection(compact.get(), "A"), "X"));
    EXPECT_NE(nullptr, ini::FindCompactSection(compact.get(), "C"));
}
#endif

TEST(Engine, BinaryGarbageReadsAsADocument)
{
    // A fixed seed makes every run read the same bytes, so a failure can be repeated.
    std::mt19937 random(20261222);
    for (int round = 0; round < 50; ++round)
    {
        std::string bytes(static_cast<size_t>(random() % 20000), '\0');
        for (char& c : bytes)
        {
            // Enough structure for sections, items and joins to appear.
            const unsigned pick = random() % 16;
            // Five picks in sixteen give a structural character; the rest give any byte, NUL and
            // "\r" included.
            c = pick == 0   ? '\n'
                : pick == 1 ? '['
                : pick == 2 ? ']'
                : pick == 3 ? '='
                : pick == 4 ? ' '
                            : static_cast<char>(random());
        }
        tDocumentPtr document = NewDocument();
        const int result = ReadBytesInto(*document, bytes);
        // Random bytes may happen to begin like a wide encoding's byte-order mark, so that refusal
        // is a valid result as well.
        EXPECT_TRUE(result == 0 || result == ini::kBadEncoding) << result;
        for (size_t s = 0; s < document->sectionCount; ++s)
        {
            const ini::tSection* section = document->sections[s];
            // Duplicates are merged here, so each section must be the one its own name finds.
            // Items are only required to be found, as joining can leave two with one key.
            EXPECT_EQ(section, ini::FindSection(document.get(), section->name));
            for (size_t i = 0; i < section->itemCount; ++i)
                EXPECT_NE(nullptr, ini::FindItem(section, section->items[i]->key));
        }
    }
}

// Every allocation of a read may fail: the result is -12 and no memory leaks
// (the sanitizer builds check that), or the read got past that allocation.
TEST(Engine, OutOfMemoryDuringRead)
{
    std::string file = "[A]\nk=1\nX Line1=a\nX Line2=b\n[B]\n";
    // The values grow from 0 to 780 characters, so text is stored in many sizes; the empty value
    // of key0 is ignored by the reader.
    for (int k = 0; k < 40; ++k)
        file += "key" + std::to_string(k) + "=" + std::string(static_cast<size_t>(k) * 20, 'v') + "\n";
    // Comes back to the first section to replace a value, then ends with a long comment, so
    // merging and a line longer than a block are also met while allocations fail.
    file += "[A]\nk=2\n" + std::string(3000, ';') + "\n";
    const tTestDirectory directory("ini");
    const tWString path = Wide(directory.Write("fixture.ini", file));
    tDocumentPtr expected = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(expected.get(), path.c_str()));
    bool sawFailure = false;
    // Fails the first allocation, then the second, and so on. Once a read succeeds it is compared
    // with the expected document, and the loop ends.
    for (uint64_t failAt = 1;; ++failAt)
    {
        tDocumentPtr document = NewDocument();
        // Set only after the document exists, so the failure falls inside the read and not in its
        // creation.
        SetAllocationFailureAt(failAt);
        const int result = ini::ReadFile(document.get(), path.c_str());
        SetAllocationFailureAt(0);
        if (result == 0)
        {
            EXPECT_EQ(Dump(*expected), Dump(*document));
            break;
        }
        EXPECT_EQ(ini::kOutOfMemory, result) << "allocation " << failAt;
        sawFailure = true;
    }
    // Guards against a loop that ended in its first round without any failure having taken effect.
    EXPECT_TRUE(sawFailure);
    SetAllocationFailureAt(1);
    EXPECT_EQ(nullptr, ini::CreateDocument());
    SetAllocationFailureAt(0);
}

// The same for a read straight into the compact form, of a file that
// outgrows the builder's room on the stack and indexes its names: -12 with
// what was read or with nothing, never a leak (the sanitizer builds check
// that), or the whole document.
TEST(Engine, OutOfMemoryDuringCompactRead)
{
    std::string file = "[A]\nk=1\nX Line1=a\nX Line2=b\n";
    // Twenty sections and, further down, eighty keys are past the short lists that are searched in
    // order, and the values of up to 760 characters add bulk.
    for (int s = 0; s < 20; ++s)
        file += "[S" + std::to_string(s) + "]\nk=" + std::string(static_cast<size_t>(s) * 40, 'v') + "\n";
    file += "[B]\n";
    for (int k = 0; k < 80; ++k)
        file += "key" + std::to_string(k) + "=" + std::to_string(k) + "\n";
    file += "[A]\nk=2\n";
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("fixture.ini", file);
    tDocumentPtr expected = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(expected.get(), path.c_str()));
    // Some allocations are only wished for (room made ahead): their failure
    // costs a later one. Every one of them is failed in turn.
    ini::tCompactDocument* read = nullptr;
    // A point that is never reached: nothing fails while the calls of one complete read are
    // counted.
    SetAllocationFailureAt(UINT64_MAX);
    ASSERT_EQ(0, ini::ReadCompactFile(path.c_str(), OpenOptions(), "f", ini::kNoSizeLimit, read));
    const uint64_t allocations = GetAllocationCallCount();
    SetAllocationFailureAt(0);
    ini::DestroyCompactDocument(read);
    ASSERT_GT(allocations, 3u) << "the stack, the indexes and the block";
    bool sawFailure = false;
    // Runs through every counted allocation and does not stop at the first success, because a read
    // may get over one failed allocation and still fail at a later one.
    for (uint64_t failAt = 1; failAt <= allocations; ++failAt)
    {
        SetAllocationFailureAt(failAt);
        const int result = ini::ReadCompactFile(path.c_str(), OpenOptions(), "f", ini::kNoSizeLimit, read);
        SetAllocationFailureAt(0);
        // Takes over whatever came back, a document or null, so each round frees its result.
        const tCompactPtr compact(read);
        if (result == 0)
        {
            ExpectCompactFindsTheSame(*expected, compact.get());
            // A success despite the failed allocation must be a complete document, not one with
            // parts missing.
            continue;
        }
        EXPECT_EQ(ini::kOutOfMemory, result) << "allocation " << failAt;
        sawFailure = true;
    }
    EXPECT_TRUE(sawFailure);
}

// A file larger than the large block is read in blocks of that size when
// one can be had; without it the stack block serves.
TEST(Engine, LargeFileReadsTheSameWithoutItsBuffer)
{
    std::string file = "[A]\n";
    for (int k = 0; file.size() < 100 * 1024; ++k)
        file += "key" + std::to_string(k) + "=" + std::string(40, 'v') + "\n";
    const tTestDirectory directory("ini");
    const tWString path = Wide(directory.Write("large.ini", file));
    tDocumentPtr expected = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(expected.get(), path.c_str()));
    tDocumentPtr document = NewDocument();
    SetAllocationFailureAt(1); // the large block is the read's first allocation
    const int result = ini::ReadFile(document.get(), path.c_str());
    SetAllocationFailureAt(0);
    // Losing the large block only changes the size of the pieces read, so it must not be reported
    // as out of memory.
    EXPECT_EQ(0, result);
    EXPECT_EQ(Dump(*expected), Dump(*document));
}

#ifndef _WIN32
int g_FileDescriptor = -1; // the descriptor the read's file gets
// Written by the cancelled thread and read after it was joined, so no lock is needed.
bool g_OpenAtAllocation = false;
// One flag for each thread, so allocations made by any other thread do not trigger the
// cancellation.
thread_local bool t_CancelAtAllocation = false;

// At the read's first allocation, with the file open: a host's cancellation
// of this thread, acted on at the next cancellation point, the file's read.
bool CancelAtAllocation()
{
    if (t_CancelAtAllocation)
    {
        // Cleared before anything else, so only the first allocation after arming asks for the
        // cancellation.
        t_CancelAtAllocation = false;
        // F_GETFD succeeds only on an open descriptor, which proves that the file was open when
        // the cancellation was requested.
        g_OpenAtAllocation = fcntl(g_FileDescriptor, F_GETFD) != -1;
        pthread_cancel(pthread_self());
    }
    return false;
}

// A cancellation acted on inside a read unwinds through ReadFile: the file
// goes with it, its descriptor closed, as on every other way out. In a child
// process, which an abort ends alone.
TEST(Engine, CancellationInsideAReadClosesTheStream)
{
    std::string file = "[A]\n";
    for (int k = 0; file.size() < 100 * 1024; ++k)
        file += "key" + std::to_string(k) + "=" + std::string(40, 'v') + "\n";
    const tTestDirectory directory("ini");
    // Static, because the thread's body must convert to a plain function pointer and so cannot
    // capture a local path.
    static tWString s_Path;
    s_Path = Wide(directory.Write("large.ini", file)); // large: its block is allocated once it is open
    // Empties the output buffers before the fork; otherwise the child would inherit a copy of text
    // still waiting to be written.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        // The lowest free descriptor, which the read's open takes.
        g_FileDescriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // An open takes the lowest free number, so closing this one straight away predicts the
        // descriptor that the next open in the child gets.
        close(g_FileDescriptor);
        const auto body = [](void*) -> void* {
            // Owned by a smart pointer on the thread's stack, so the unwinding of the cancelled
            // thread frees the document too.
            tDocumentPtr document(ini::CreateDocument(OpenOptions()));
            // Armed after the document was created, so that its allocations do not set off the
            // cancellation before the file is open.
            t_CancelAtAllocation = true;
            SetAllocationFailurePolicy(&CancelAtAllocation);
            ini::ReadFile(document.get(), s_Path.c_str());
            // Reached only if the read ran to its end; the null result then leads to exit code 1.
            return nullptr;
        };
        pthread_t thread;
        void* result = nullptr;
        if (pthread_create(&thread, nullptr, body, nullptr) != 0 || pthread_join(thread, &result) != 0)
            _exit(4);
        SetAllocationFailurePolicy(nullptr);
        if (result != PTHREAD_CANCELED)
            _exit(1);
        if (!g_OpenAtAllocation)
            _exit(2);
        // EBADF says that the number belongs to no open file any more, so the unwinding closed it.
        // _exit ends the child without running the test program's own cleanup a second time.
        _exit(fcntl(g_FileDescriptor, F_GETFD) == -1 && errno == EBADF ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // An unwinding that runs into a function which may not throw aborts the process; that shows up
    // here as a signal instead of an exit code.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not cancelled, 2: the file was not open there, 3: left open";
}
#endif

TEST(Engine, SetValueAddsReplacesAndKeepsOrder)
{
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, "[A]\nk=1\nj=2\n"));
    EXPECT_EQ(0, ini::SetValue(document.get(), "A", "k", "one"));
    EXPECT_EQ(0, ini::SetValue(document.get(), "A", "m", "3"));
    EXPECT_EQ(0, ini::SetValue(document.get(), "New", "x", "y"));
    // A replaced value keeps its place, a new key goes to the end of its section, and an unknown
    // section is created at the end of the document.
    EXPECT_EQ("[A]\nk=<one>\nj=<2>\nm=<3>\n[New]\nx=<y>\n", Dump(*document));
}

// A value set again and again replaces its own block: the document's record
// space does not grow with the number of sets.
TEST(Engine, SettingOneKeyAgainAndAgainDoesNotGrowTheDocument)
{
    tDocumentPtr document = NewDocument();
    ASSERT_EQ(0, ReadBytesInto(*document, "[A]\nk=1\nj=2\n"));
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(0, ini::SetValue(document.get(), "A", "k", std::string(static_cast<size_t>(i % 97), 'x').c_str()));
    ASSERT_EQ(0, ini::SetValue(document.get(), "A", "k", "last"));
    EXPECT_EQ("[A]\nk=<last>\nj=<2>\n", Dump(*document));
    // The record space is still untouched after a thousand sets.
    EXPECT_EQ(nullptr, document->chunks);
}

// A set that runs out of memory changes nothing.
TEST(Engine, OutOfMemoryDuringSet)
{
    // "A" exists and only gains an item; "Other" needs a new section as well, so there is more to
    // undo.
    for (const char* section : {"A", "Other"})
    {
        for (uint64_t failAt = 1;; ++failAt)
        {
            // A fresh document in each round, so that nothing left by an earlier failure can hide
            // a fault in this one.
            tDocumentPtr document = NewDocument();
            ASSERT_EQ(0, ini::SetValue(document.get(), "A", "k", "1"));
            for (int i = 0; i < 7; ++i) // the next item grows the list and the index
                ASSERT_EQ(0, ini::SetValue(document.get(), ("S" + std::to_string(i)).c_str(), "k", "1"));
            const std::string before = Dump(*document);
            SetAllocationFailureAt(failAt);
            const int result = ini::SetValue(document.get(), section, "new", "v");
            SetAllocationFailureAt(0);
            // The set got by without reaching the failing allocation, so all earlier ones have
            // been tried.
            if (result == 0)
                break;
            EXPECT_EQ(ini::kOutOfMemory, result);
            EXPECT_EQ(before, Dump(*document)) << section << ", allocation " << failAt;
            // Beyond the unchanged dump, the lookup must not find a section whose creation was
            // given up halfway.
            EXPECT_EQ(nullptr, ini::FindSection(document.get(), "Other"));
        }
    }
}

// Values that need quotes to survive get them; the document records the quote
// the reader will report.
TEST(Engine, SetValuesReadBackUnchanged)
{
    // Outer space, an empty text and quotes that the reader would strip need quoting; "a=b", ";x"
    // and "[y]" look special but are harmless as values, since they stand behind the separator.
    const char* values[] = {"plain", " lead", "trail ", "\"quoted\"", "\"",      "",  "'single'",
                            "a=b",   ";x",    "[y]",    "\"half",     "x Line1", "\t"};
    tDocumentPtr document = NewDocument();
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        ASSERT_EQ(0, ini::SetValue(document.get(), "S", ("k" + std::to_string(i)).c_str(), values[i])) << values[i];
    const tTestDirectory directory("ini");
    const std::string path = directory.PathOf("set.ini");
    ASSERT_EQ(0, ini::WriteFile(document.get(), Wide(path).c_str()));
    tDocumentPtr reread = NewDocument();
    ASSERT_EQ(0, ini::ReadFile(reread.get(), Wide(path).c_str()));
    // Includes the recorded quote, so what SetValue notes in memory must equal what reading the
    // written file finds.
    EXPECT_EQ(Dump(*document), Dump(*reread));
    const ini::tSection* section = ini::FindSection(reread.get(), "S");
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        EXPECT_STREQ(values[i], ini::FindItem(section, ("k" + std::to_string(i)).c_str())->value);
    // Shows the written form itself: quotes only where needed, as for " lead" but not "plain", and
    // lines that end in "\r\n".
    const std::string start = "[S]\r\nk0=plain\r\nk1=\" lead\"\r\n";
    EXPECT_EQ(start, initest::ReadBytes(path).substr(0, start.size()));
}

TEST(Engine, SetValueRefusesWhatAFileCannotHold)
{
    struct
    {
        const char* section;
        const char* key;
        const char* value;
    } const refused[] = {
        {"", "k", "v"},     {" S", "k", "v"},    {"S ", "k", "v"},      {"a]b", "k", "v"},       {"a\nb", "k", "v"},
        {"S", "", "v"},     {"S", " k", "v"},    {"S", "k\t", "v"},     {"S", "a=b", "v"},       {"S", ";k", "v"},
        {"S", "[k", "v"},   {"S", "k\r", "v"},   {"S", "X Line1", "v"}, {"S", "X Line001", "v"}, {"S", "k", "a\nb"},
        {"S", "k", "a\rb"}, {nullptr, "k", "v"}, {"S", nullptr, "v"},   {"S", "k", nullptr},
    };
    tDocumentPtr document = NewDocument();
    for (const auto& r : refused)
        EXPECT_EQ(ini::kNotWritable, ini::SetValue(document.get(), r.section, r.key, r.value))
            << (r.section ? r.section : "null") << "/" << (r.key ? r.key : "null");
    // A refused set must not leave behind the section it was asked to fill.
    EXPECT_EQ(0u, document->sectionCount);

    // Quotes are the only way to keep outer space, and these options strip none.
    ini::tOptions bare = OpenOptions();
    bare.stripDoubleQuotes = false;
    tDocumentPtr noQuotes = NewDocument(bare);
    EXPECT_EQ(ini::kNotWritable, ini::SetValue(noQuotes.get(), "S", "k", " v"));
    EXPECT_EQ(ini::kNotWritable, ini::SetValue(noQuotes.get(), "S", "k", ""));
    // Where no quotes are stripped, quotes are ordinary characters and survive as they are.
    EXPECT_EQ(0, ini::SetValue(noQuotes.get(), "S", "k", "\"v\""));
    // Allowed, unlike "X Line1": a number other than 1 with no run before it reads back as a plain
    // key.
    EXPECT_EQ(0, ini::SetValue(noQuotes.get(), "S", "X Line2", "v"));

    ini::tOptions colon = OpenOptions();
    colon.colonSeparator = true;
    tDocumentPtr withColon = NewDocument(colon);
    // A colon in the key would end it early under this option, while one in the value stands
    // behind the separator and does no harm.
    EXPECT_EQ(ini::kNotWritable, ini::SetValue(withColon.get(), "S", "a:b", "v"));
    EXPECT_EQ(0, ini::SetValue(withColon.get(), "S", "a", ":=v"));
}

TEST(Engine, WriteChecksBeforeTouchingTheFile)
{
    const tTestDirectory directory("ini");
    const std::string path = directory.Write("kept.ini", "[Keep]\nk=v\n");
    tDocumentPtr document = NewDocument();
    // Joining gives two items "X", which merging would fold on reading.
    ASSERT_EQ(0, ReadBytesInto(*document, "[A]\nX=1\nX Line1=2\n"));
    EXPECT_EQ("[A]\nX=<1>\nX=<2>\n", Dump(*document));
    EXPECT_EQ(ini::kNotWritable, ini::WriteFile(document.get(), Wide(path).c_str()));
    // The old bytes are still there, so the document was checked before the file was opened for
    // writing and emptied.
    EXPECT_EQ("[Keep]\nk=v\n", initest::ReadBytes(path));
    // An empty document has nothing to refuse, so the error must come from the missing directory.
    // The temporary document lives until the end of the whole statement.
    EXPECT_EQ(ini::kWriteError, ini::WriteFile(NewDocument().get(), Wide(directory.PathOf("no/dir.ini")).c_str()));
}
} // namespace
