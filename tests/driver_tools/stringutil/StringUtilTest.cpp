#include "driver_tools/stringutil/stringutil.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/FreshStatus.h"

namespace
{
struct tUtf8Case
{
    const char* name;
    const char* utf8;
    tWString utf16;
};

// Also in the test list's names, in place of the struct's bytes, which hold
// addresses that change from run to run.
void PrintTo(const tUtf8Case& c, std::ostream* out)
{
    *out << c.name;
}

class Utf8RoundTrip : public ::testing::TestWithParam<tUtf8Case>
{
};

TEST_P(Utf8RoundTrip, ConvertsBothWays)
{
    const tUtf8Case& c = GetParam();
    tStatus status = FreshStatus();
    tWString wide = VEDO_W("old");
    Utf8ToUtf16(c.utf8, wide, kCodePageUtf8, status);
    EXPECT_EQ(c.utf16, wide);
    std::string narrow = "old";
    Utf16ToUtf8(wide.c_str(), narrow, status);
    EXPECT_EQ(c.utf8, narrow);
    EXPECT_EQ(0, status.code);
}

INSTANTIATE_TEST_SUITE_P(StringUtil, Utf8RoundTrip,
                         ::testing::Values(tUtf8Case{"Empty", "", tWString()},
                                           tUtf8Case{"Ascii", "PXIe Chassis\\a.ini", VEDO_W("PXIe Chassis\\a.ini")},
                                           tUtf8Case{"Latin",
                                                     "C:\\Gr\xC3\xBC\xC3\x9F"
                                                     "e",
                                                     VEDO_W("C:\\Gr\u00FC\u00DFe")},
                                           // Three bytes per unit: the output buffer is enlarged once.
                                           tUtf8Case{"Cjk", "\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97",
                                                     VEDO_W("\u6F22\u5B57\u6F22\u5B57")},
                                           tUtf8Case{"SurrogatePair", "\xF0\x9F\x98\x80", tWString{0xD83D, 0xDE00}}),
                         [](const ::testing::TestParamInfo<tUtf8Case>& info) { return std::string(info.param.name); });

// ASCII texts take a path of their own, eight bytes at a time: one
// character beyond ASCII anywhere in a longer text, or one invalid byte,
// must still be seen.
TEST(StringUtil, OneCharacterBeyondAsciiAnywhereIsConverted)
{
    for (size_t at = 0; at <= 17; ++at)
    {
        const std::string before(at, 'a');
        const std::string after(17 - at, 'b');
        tStatus status = FreshStatus();
        tWString wide;
        Utf8ToUtf16((before + "\xC3\xBC" + after).c_str(), wide, kCodePageUtf8, status);
        EXPECT_EQ(tWString(before.begin(), before.end()) + VEDO_W("\u00FC") + tWString(after.begin(), after.end()),
                  wide)
            << at;
        std::string narrow;
        Utf16ToUtf8(wide.c_str(), narrow, status);
        EXPECT_EQ(before + "\xC3\xBC" + after, narrow) << at;
        CheckUtf8((before + "\xC3\xBC" + after).c_str(), status);
        EXPECT_EQ(0, status.code) << at;
        CheckUtf8((before + "\xFF" + after).c_str(), status);
        EXPECT_EQ(qmhwdberr_invalidText, status.code) << at;
    }
}

struct tBadCase
{
    const char* name;
    const char* utf8;
};

void PrintTo(const tBadCase& c, std::ostream* out)
{
    *out << c.name;
}

class InvalidUtf8 : public ::testing::TestWithParam<tBadCase>
{
};

TEST_P(InvalidUtf8, RecordsInvalidTextAndKeepsOutput)
{
    tStatus status = FreshStatus();
    tWString wide = VEDO_W("old");
    Utf8ToUtf16(GetParam().utf8, wide, kCodePageUtf8, status);
    EXPECT_EQ(qmhwdberr_invalidText, status.code);
    EXPECT_STREQ("driver_tools/stringutil/stringutil.cpp", status.file);
    EXPECT_EQ(VEDO_W("old"), wide);
}

INSTANTIATE_TEST_SUITE_P(StringUtil, InvalidUtf8,
                         ::testing::Values(tBadCase{"LoneContinuation", "a\x80z"},
                                           tBadCase{"TruncatedLead", "ab\xE6\xBC"}, tBadCase{"Overlong", "\xC0\xAF"},
                                           tBadCase{"EncodedSurrogate", "\xED\xA0\x80"},
                                           tBadCase{"TruncatedBom", "\xEF\xBB"}),
                         [](const ::testing::TestParamInfo<tBadCase>& info) { return std::string(info.param.name); });

TEST(StringUtil, UnpairedSurrogatesAreInvalid)
{
    const tWString inputs[] = {tWString{0xD83D}, tWString{u'a', 0xD83D, u'b'}, tWString{0xDE00, u'a'}};
    for (const tWString& input : inputs)
    {
        tStatus status = FreshStatus();
        std::string out = "old";
        Utf16ToUtf8(input.c_str(), out, status);
        EXPECT_EQ(qmhwdberr_invalidText, status.code);
        EXPECT_EQ("old", out);
    }
}

TEST(StringUtil, NullInputGivesEmptyOutputWithoutRecording)
{
    tStatus status = FreshStatus();
    tWString wide = VEDO_W("old");
    std::string narrow = "old";
    Utf8ToUtf16(nullptr, wide, kCodePageUtf8, status);
    Utf16ToUtf8(nullptr, narrow, status);
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(narrow.empty());
    narrow = "old";
    AnsiToUtf8(nullptr, narrow, status);
    EXPECT_TRUE(narrow.empty());
    EXPECT_EQ(0, status.code);
}

TEST(StringUtil, ErrorInStatusLeavesEverything)
{
    tStatus status = FreshStatus();
    QM_RECORD(status, -1);
    tWString wide = VEDO_W("old");
    std::string narrow = "old";
    Utf8ToUtf16("abc", wide, kCodePageUtf8, status);
    Utf16ToUtf8(VEDO_W("abc"), narrow, status);
    AnsiToUtf8("abc", narrow, status);
    EXPECT_EQ(VEDO_W("old"), wide);
    EXPECT_EQ("old", narrow);
    EXPECT_EQ(-1, status.code);
}

TEST(StringUtil, AnsiAsciiBecomesTheSameUtf8)
{
    tStatus status = FreshStatus();
    std::string out;
    AnsiToUtf8("C:\\Program Files (x86)\\Vantorel\\", out, status);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ("C:\\Program Files (x86)\\Vantorel\\", out);
}

TEST(StringUtil, AllocationFailureRecordsMemoryFullAndKeepsOutput)
{
    for (uint64_t failAt = 1; failAt <= 2; ++failAt)
    {
        tStatus status = FreshStatus();
        std::string out = "old";
        SetAllocationFailureAt(failAt);
        // Three-byte characters: the second allocation is the enlarged buffer.
        Utf16ToUtf8(VEDO_W("\u6F22\u5B57"), out, status);
        SetAllocationFailureAt(0);
        EXPECT_EQ(qmapalerr_memoryFull, status.code) << failAt;
        EXPECT_EQ("old", out);
    }
    tStatus status = FreshStatus();
    tWString wide = VEDO_W("old");
    SetAllocationFailureAt(1);
    // Not ASCII: ASCII is copied into the out string without a buffer.
    Utf8ToUtf16("ab\xC3\xA9", wide, kCodePageUtf8, status);
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, status.code);
    EXPECT_EQ(VEDO_W("old"), wide);
}
} // namespace
