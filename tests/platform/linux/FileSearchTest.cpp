// The file search calls as the system uses them. The same tests run against
// the real Win32 API under Wine and against the Linux layer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/platform/linux/WideText.h"
#include "tests/support/TestDirectory.h"

namespace
{
namespace fs = std::filesystem;
using paritytest::Narrow;
using paritytest::Wide;

uint64_t Time(const FILETIME& time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class FileSearch : public ::testing::Test
{
protected:
    // The directory in Windows form, with a trailing backslash.
    std::string Directory() const { return paritytest::WindowsForm(m_Scratch.Path()); }

    void Touch(const std::string& name) { std::ofstream(m_Root / fs::u8path(name)) << "x"; }

    // Names found for a pattern, or the error number when the search fails.
    std::set<std::string> Find(const std::string& pattern, DWORD& error)
    {
        std::set<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &data);
        error = search == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.insert(Narrow(data.cFileName));
        while (FindNextFileW(search, &data));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    // Names in the order a search lists them.
    std::vector<std::string> FindInOrder(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Wide(pattern).c_str(), &data);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
            names.push_back(Narrow(data.cFileName));
        while (FindNextFileW(search, &data));
        FindClose(search);
        return names;
    }

    tTestDirectory m_Scratch{"filesearch"};
    const fs::path m_Root = m_Scratch.NativePath();
};

TEST_F(FileSearch, WildcardMatchesExtensionInAnyCaseAndDirectories)
{
    Touch("a.ini");
    Touch("B.INI");
    Touch("c.txt");
    Touch("d.ini.bak");
    Touch("e.b.ini");
    fs::create_directory(m_Root / "sub.ini");
    DWORD error = 0;
    const std::set<std::string> found = Find(Directory() + "*.ini", error);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error);
    EXPECT_EQ((std::set<std::string>{"a.ini", "B.INI", "e.b.ini", "sub.ini"}), found);
}

// A listing tells directories from files, also through a link on Linux
// (where the directory's own record of the entry does not say what the link
// leads to).
TEST_F(FileSearch, WildcardListingTellsDirectoriesFromFiles)
{
    Touch("file.ini");
    fs::create_directory(m_Root / "dir.ini");
#ifndef _WIN32
    fs::create_directory_symlink(m_Root / "dir.ini", m_Root / "link.ini");
    fs::create_symlink(m_Root / "file.ini", m_Root / "filelink.ini");
#endif
    std::set<std::string> directories;
    std::set<std::string> files;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Wide(Directory() + "*.ini").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    do
        ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? directories : files).insert(Narrow(data.cFileName));
    while (FindNextFileW(search, &data));
    FindClose(search);
#ifdef _WIN32
    EXPECT_EQ((std::set<std::string>{"dir.ini"}), directories);
    EXPECT_EQ((std::set<std::string>{"file.ini"}), files);
#else
    EXPECT_EQ((std::set<std::string>{"dir.ini", "link.ini"}), directories);
    EXPECT_EQ((std::set<std::string>{"file.ini", "filelink.ini"}), files);
#endif
}

TEST_F(FileSearch, NonAsciiNamesComeBackUnchanged)
{
    Touch("Gr\xC3\xBC\xC3\x9F"
          "e \xE6\xBC\xA2.ini");
    DWORD error = 0;
    EXPECT_EQ((std::set<std::string>{"Gr\xC3\xBC\xC3\x9F"
                                     "e \xE6\xBC\xA2.ini"}),
              Find(Directory() + "*.ini", error));
}

// The order of a listing is that of NTFS, which Wine keeps as well: by the
// names' UTF-16 units mapped to upper case, compared as numbers, whatever
// order the files were made in.
TEST_F(FileSearch, EntriesAreListedInTheOrderOfTheirUpperCaseUtf16Names)
{
    const std::vector<std::string> listed = {
        "a b.ini", // " " (0x20) < "." (0x2E) < digits < letters
        "a.b.ini", "a.ini",
        "A1.ini", // by the capital, whatever the letter's case
        "a2.ini", "ab.ini",
        "chassis-10.ini", // digit by digit, no number order
        "chassis-9.ini",
        "chassis_1.ini", // "_" (0x5F) after the capitals: upper case, not lower
        "Z.ini", "[x.ini", "_.ini", "`.ini",
        "\xC2\xB5.ini",          // micro sign U+00B5: its capital is Greek, it stays
        "\xC3\xA9te.ini",        // U+00E9 "te" maps to U+00C9 "TE", before ...
        "\xC3\x89t\xC3\xA9.ini", // ... U+00C9 "t" U+00E9, "TU+00C9"
        "\xC3\x9F.ini",          // sharp s: no one-unit capital
        "\xC4\xB1.ini",          // dotless i stays, though its capital is I
        "\xC3\xBF.ini",          // U+00FF maps to U+0178 ...
        "\xC5\xB8x.ini",         // ... and lists with it
        "\xC5\xBF.ini",          // long s stays (0x17F, after 0x178)
        "\xD0\x91.ini",          // Cyrillic capital be U+0411 before ...
        "\xD1\x8F.ini",          // ... small ya U+044F, which maps to U+042F
        "\xE6\xBC\xA2.ini",      // U+6F22, no case
        // U+10400 and U+10428, a capital and its small letter, are
        // surrogates and not mapped: "c" after the capital lists first.
        "\xF0\x90\x90\x80"
        "c.ini",
        "\xF0\x90\x90\xA8"
        "b.ini",
        "\xF0\x9D\x94\xB8.ini", // U+1D538 (0xD835 0xDD38) before U+FF21: units, not code points
        "\xEF\xBC\xA1.ini",     // fullwidth capital A U+FF21 ...
        "\xEF\xBD\x82.ini",     // ... before fullwidth small b U+FF42
    };
    // Made in an order of their own: reversed, every other one first.
    for (size_t i = listed.size(); i-- > 0;)
        if (i % 2 == 0)
            Touch(listed[i]);
    for (size_t i = 0; i < listed.size(); ++i)
        if (i % 2 == 1)
            Touch(listed[i]);
    EXPECT_EQ(listed, FindInOrder(Directory() + "*.ini"));
}

#ifndef _WIN32
// Linux only, since Windows cannot make both: names that differ only in
// letter case list capital first, by their own units (as Wine lists them).
TEST_F(FileSearch, NamesDifferingOnlyInCaseListByTheirOwnUnits)
{
    const std::vector<std::string> listed = {"B.ini", "b.ini", "c.INI", "c.ini", "\xC3\x89.ini", "\xC3\xA9.ini"};
    for (size_t i = listed.size(); i-- > 0;)
        Touch(listed[i]);
    EXPECT_EQ(listed, FindInOrder(Directory() + "*.ini"));
}

// Linux only: names no Windows file can have, one with a backslash (which the
// caller would take for a separator), a control character (a line break
// would forge a line of any listing) or one that is not UTF-8, are not
// listed. DEL and C1 controls are Windows names.
TEST_F(FileSearch, NamesNoWindowsFileCanHaveAreLeftOut)
{
    Touch("ok.ini");
    Touch("a\\b.ini");
    Touch("..\\ok.ini");
    Touch("trailing.ini\\");
    Touch("\xFF.ini");
    Touch("new\nline.ini");
    Touch("\x1b[2J.ini");
    Touch("tab\t.ini");
    Touch("\x01.ini");
    Touch("del\x7f\xc2\x9b.ini");
    DWORD error = 0;
    EXPECT_EQ((std::set<std::string>{"ok.ini", "del\x7f\xc2\x9b.ini"}), Find(Directory() + "*.ini*", error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error);
}
#endif

TEST_F(FileSearch, EmptyDirectoryGivesFileNotFound)
{
    Touch("only.txt");
    DWORD error = 0;
    EXPECT_TRUE(Find(Directory() + "*.ini", error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}

TEST_F(FileSearch, MissingDirectoryGivesPathNotFound)
{
    DWORD error = 0;
    EXPECT_TRUE(Find(Directory() + "missing\\*.ini", error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
    EXPECT_TRUE(Find(Directory() + "missing\\x.ini", error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), error);
    EXPECT_TRUE(Find(Directory() + "x.ini", error).empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}

TEST_F(FileSearch, ExactNameFindsADirectoryAsAnEntry)
{
    fs::create_directory(m_Root / "dir");
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Wide(Directory() + "dir").c_str(), &data);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    EXPECT_EQ("dir", Narrow(data.cFileName));
    EXPECT_NE(0u, data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);
}

TEST_F(FileSearch, LastWriteTimeFollowsTheModificationTime)
{
    Touch("a.ini");
    const fs::path file = m_Root / "a.ini";
    const auto base = fs::last_write_time(file);
    auto timeOf = [&] {
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(Wide(Directory() + "a.ini").c_str(), &data);
        EXPECT_NE(INVALID_HANDLE_VALUE, search);
        FindClose(search);
        return Time(data.ftLastWriteTime);
    };
    fs::last_write_time(file, base);
    const uint64_t first = timeOf();
    fs::last_write_time(file, base + std::chrono::hours(1));
    EXPECT_EQ(36000000000ull, timeOf() - first); // one hour in 100 ns units
}
} // namespace
