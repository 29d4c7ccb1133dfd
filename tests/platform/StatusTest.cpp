#include "platform/status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

#include "platform/errorcodes.h"
#include "tests/support/FreshStatus.h"

namespace
{
void Set(tStatus& status, int32_t code, const char* file = "f.cpp", int32_t line = 1)
{
    SetStatus(status, code, "Vedovodiv", file, line);
}

struct tSetRuleCase
{
    const char* name;
    int32_t first;
    int32_t second;
    bool secondTaken;
    int32_t finalCode;
    int32_t finalLine; // site of the code kept: 1 for first, 2 for second, 0 none
};

void PrintTo(const tSetRuleCase& c, std::ostream* out)
{
    *out << c.first << " then " << c.second;
}

class SetRule : public ::testing::TestWithParam<tSetRuleCase>
{
};

TEST_P(SetRule, KeepsOrReplacesCodeAndSite)
{
    const tSetRuleCase& c = GetParam();
    tStatus status = FreshStatus();
    SetStatus(status, c.first, "Vedovodiv", "first.cpp", 1);
    EXPECT_EQ(c.secondTaken, SetStatus(status, c.second, "Vedovodiv", "second.cpp", 2));
    EXPECT_EQ(c.finalCode, status.code);
    if (c.finalLine != 0)
    {
        EXPECT_EQ(c.finalLine, status.line);
        EXPECT_STREQ(c.finalLine == 1 ? "first.cpp" : "second.cpp", status.file);
    }
}

INSTANTIATE_TEST_SUITE_P(Status, SetRule,
                         ::testing::Values(tSetRuleCase{"ZeroIntoFresh", 0, 0, false, 0, 0},
                                           tSetRuleCase{"FirstErrorOnFresh", 0, -5, true, -5, 2},
                                           tSetRuleCase{"WarningKeepsWarning", 1, 2, false, 1, 1},
                                           tSetRuleCase{"ErrorReplacesWarning", 1, -5, true, -5, 2},
                                           tSetRuleCase{"FirstErrorWins", -5, -7, false, -5, 1},
                                           tSetRuleCase{"WarningNeverReplacesError", -5, 3, false, -5, 1},
                                           tSetRuleCase{"ZeroNeverClearsWarning", 1, 0, false, 1, 1},
                                           tSetRuleCase{"ZeroNeverClearsError", -5, 0, false, -5, 1}),
                         [](const ::testing::TestParamInfo<tSetRuleCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Status, FreshRecordIsFullAndEmpty)
{
    tStatus status = FreshStatus();
    EXPECT_EQ(164u, status.size);
    EXPECT_EQ(0, status.code);
    EXPECT_EQ('\0', status.component[0]);
    EXPECT_EQ('\0', status.file[0]);
    EXPECT_EQ(0u, status.extension[0]);
}

TEST(Status, StoresComponentFileLineAndEmptiesExtension)
{
    tStatus status = FreshStatus();
    status.extension[0] = 9;
    EXPECT_TRUE(SetStatus(status, -5, "Vedovodiv", "source/a.cpp", 42));
    EXPECT_STREQ("Vedovodiv", status.component);
    EXPECT_STREQ("source/a.cpp", status.file);
    EXPECT_EQ(42, status.line);
    EXPECT_EQ(0u, status.extension[0]);
    // Every byte after the terminators is NUL.
    for (size_t i = std::strlen(status.file); i < sizeof status.file; ++i)
        EXPECT_EQ('\0', status.file[i]) << i;
    for (size_t i = std::strlen(status.component); i < sizeof status.component; ++i)
        EXPECT_EQ('\0', status.component[i]) << i;
}

TEST(Status, ComponentIsCutToNineCharacters)
{
    tStatus status = FreshStatus();
    SetStatus(status, -1, "ABCDEFGHIJKL", "f", 1);
    EXPECT_STREQ("ABCDEFGHI", status.component);
}

struct tPathCase
{
    size_t length;
    bool shortened;
};

// Also the case's name in the test list: the bytes GoogleTest prints by
// default include padding, which changes from build to build.
void PrintTo(const tPathCase& c, std::ostream* out)
{
    *out << "length " << c.length;
}

class PathShortening : public ::testing::TestWithParam<tPathCase>
{
};

TEST_P(PathShortening, KeepsFirstAndLast49Characters)
{
    std::string path;
    for (size_t i = 0; i < GetParam().length; ++i)
        path += static_cast<char>('a' + i % 26);
    tStatus status = FreshStatus();
    Set(status, -1, path.c_str());
    if (GetParam().shortened)
    {
        EXPECT_EQ(path.substr(0, 49) + ".." + path.substr(path.size() - 49), status.file);
    }
    else
    {
        EXPECT_EQ(path, status.file);
    }
    EXPECT_EQ('\0', status.file[100]);
}

INSTANTIATE_TEST_SUITE_P(Status, PathShortening,
                         ::testing::Values(tPathCase{0, false}, tPathCase{99, false}, tPathCase{100, false},
                                           tPathCase{101, true}, tPathCase{300, true}));

TEST(Status, ShortRecordChangesOnlyItsCode)
{
    unsigned char memory[sizeof(tStatus)];
    std::memset(memory, 0x5A, sizeof memory);
    tStatus* status = reinterpret_cast<tStatus*>(memory);
    status->size = 8;
    status->code = 0;
    EXPECT_TRUE(SetStatus(*status, -5, "Vedovodiv", "f.cpp", 3));
    EXPECT_EQ(-5, status->code);
    for (size_t i = 8; i < sizeof memory; ++i)
        ASSERT_EQ(0x5A, memory[i]) << i;
    ResetStatus(*status);
    EXPECT_EQ(0, status->code);
    for (size_t i = 8; i < sizeof memory; ++i)
        ASSERT_EQ(0x5A, memory[i]) << i;
}

TEST(Status, MergeOfShortSourceGivesEmptySite)
{
    tStatus source{};
    source.size = 8;
    source.code = -5;
    tStatus destination = FreshStatus();
    EXPECT_TRUE(MergeStatus(destination, source));
    EXPECT_EQ(-5, destination.code);
    EXPECT_STREQ("", destination.component);
    EXPECT_STREQ("", destination.file);
    EXPECT_EQ(0, destination.line);
}

TEST(Status, MergeIntoErrorChangesNothing)
{
    tStatus destination = FreshStatus();
    Set(destination, -1, "dest.cpp", 10);
    destination.extension[0] = 77;
    tStatus source = FreshStatus();
    Set(source, -2, "src.cpp", 20);
    source.extension[0] = 5;
    EXPECT_FALSE(MergeStatus(destination, source));
    EXPECT_EQ(-1, destination.code);
    EXPECT_STREQ("dest.cpp", destination.file);
    EXPECT_EQ(77u, destination.extension[0]);
}

TEST(Status, MergeCopiesSiteAndExtensionList)
{
    tStatus source = FreshStatus();
    Set(source, -2, "src.cpp", 20);
    for (uint32_t i = 0; i < 10; ++i)
        source.extension[i] = i + 1;
    tStatus destination = FreshStatus();
    EXPECT_TRUE(MergeStatus(destination, source));
    EXPECT_EQ(-2, destination.code);
    EXPECT_STREQ("Vedovodiv", destination.component);
    EXPECT_STREQ("src.cpp", destination.file);
    EXPECT_EQ(20, destination.line);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(i + 1, destination.extension[i]);
}

TEST(Status, MergeStopsAfterCopiedZeroWord)
{
    tStatus source = FreshStatus();
    Set(source, -2);
    source.extension[0] = 4;
    source.extension[1] = 0;
    source.extension[2] = 6;
    tStatus destination = FreshStatus();
    for (uint32_t& word : destination.extension)
        word = 99;
    EXPECT_TRUE(MergeStatus(destination, source));
    EXPECT_EQ(4u, destination.extension[0]);
    EXPECT_EQ(0u, destination.extension[1]);
    EXPECT_EQ(99u, destination.extension[2]); // after the copied zero: untouched
}

TEST(Status, MergeKeepsShortenedPath)
{
    const std::string longPath(150, 'x');
    tStatus source = FreshStatus();
    Set(source, -2, longPath.c_str());
    tStatus destination = FreshStatus();
    MergeStatus(destination, source);
    EXPECT_STREQ(source.file, destination.file);
}

TEST(Status, ResetReturnsToSuccessWithEmptySite)
{
    tStatus status = FreshStatus();
    Set(status, -5, "x.cpp", 9);
    status.extension[0] = 3;
    ResetStatus(status);
    EXPECT_EQ(0, status.code);
    EXPECT_STREQ("", status.component);
    EXPECT_STREQ("", status.file);
    EXPECT_EQ(0, status.line);
    EXPECT_EQ(0u, status.extension[0]);
}

TEST(Status, RecordMacroNamesThisFile)
{
    tStatus status = FreshStatus();
    QM_RECORD(status, -5);
    EXPECT_STREQ("Vedovodiv", status.component);
    EXPECT_STREQ("tests/platform/StatusTest.cpp", status.file);
    EXPECT_EQ(__LINE__ - 3, status.line);
}

TEST(Status, CatchMemoryRecordsALackOfMemoryWhereItIsCaughtAndNothingElse)
{
    tStatus status = FreshStatus();
    int32_t line = 0;
    try
    {
        line = __LINE__ + 1;
        throw std::bad_alloc();
    }
    QM_CATCH_MEMORY(status)
    EXPECT_EQ(-52000, status.code);
    EXPECT_STREQ("tests/platform/StatusTest.cpp", status.file);
    EXPECT_EQ(line + 2, status.line);

    // The form for a layer with a memory code of its own.
    tStatus layer = FreshStatus();
    try
    {
        line = __LINE__ + 1;
        throw std::bad_alloc();
    }
    QM_CATCH_MEMORY_AS(layer, qmhwdberr_memoryException)
    EXPECT_EQ(qmhwdberr_memoryException, layer.code);
    EXPECT_EQ(line + 2, layer.line);

    tStatus untouched = FreshStatus();
    EXPECT_THROW(
        {
            try
            {
                throw std::runtime_error("other");
            }
            QM_CATCH_MEMORY(untouched)
        },
        std::runtime_error);
    EXPECT_EQ(0, untouched.code);
}
// Every code a PCI bridge library answers with, and the binding's -313008,
// has a name of its layer and a sentence, for the trace and chassis-report.
TEST(ErrorCodes, EveryBridgeCodeHasANameAndASentence)
{
    std::set<std::string> names;
    for (int32_t code = QMPCIBRD_NO_BUS_BEHIND; code <= QMPCIBRD_BUFFER_TOO_SMALL; ++code)
    {
        const tErrorDescription description = DescribeErrorCode(code);
        ASSERT_NE(nullptr, description.name) << code;
        ASSERT_NE(nullptr, description.sentence) << code;
        EXPECT_EQ(0u, std::string(description.name).find("qmpcibrderr_")) << description.name;
        EXPECT_TRUE(names.insert(description.name).second) << description.name;
        const std::string sentence = description.sentence;
        EXPECT_TRUE(sentence.size() > 10 && sentence.back() == '.') << code << ": " << sentence;
    }
    EXPECT_EQ(nullptr, DescribeErrorCode(-313099).name) << "a code no layer defines stays unnamed";
}
} // namespace
