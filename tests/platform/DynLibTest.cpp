// The loader against real libraries: the simulated PCI bridge library built
// beside this program, copies of it in other directories, and names that
// do not exist.
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace
{
struct tOwnedPayload
{
    tPayload payload = MakePayload();
    ~tOwnedPayload() { ReleasePayload(payload); }
    std::string Text() const { return PayloadText(payload); }
};

std::u16string Decode(const char* path)
{
    tOwnedPayload owned;
    WCHAR* wide = DecodeLoaderPath(path, owned.payload);
    EXPECT_EQ(0, owned.payload.code);
    std::u16string units;
    for (const WCHAR* p = wide; p && *p; ++p)
        units += static_cast<char16_t>(*p);
    FreeMemory(wide);
    return units;
}

// A directory of its own below the temporary directory, removed afterwards.
class cScratchDirectory
{
public:
    explicit cScratchDirectory(const std::string& utf8Name)
        : m_Path(fs::temp_directory_path() / fs::u8path(utf8Name + "-" + std::to_string(GetCurrentProcessNumber())))
    {
        fs::remove_all(m_Path);
        fs::create_directories(m_Path);
    }
    ~cScratchDirectory()
    {
        std::error_code ignored;
        fs::remove_all(m_Path, ignored);
    }
    const fs::path& Path() const { return m_Path; }

    // Copies the simulated bridge library in under `file`; returns its UTF-8 path.
    std::string CopyBridgeLibrary(const std::string& utf8File) const
    {
        const fs::path target = m_Path / fs::u8path(utf8File);
        fs::copy_file(fs::u8path(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile()), target);
        return target.u8string();
    }

private:
    static unsigned long GetCurrentProcessNumber()
    {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    fs::path m_Path;
};

TEST(LoaderDecoder, Utf8BecomesUtf16)
{
    struct tCase
    {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"C:\\dir\\qmpcibrd.dll", u"C:\\dir\\qmpcibrd.dll"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80.dll", std::u16string{0xD83D, 0xDE00} + u".dll"},
        // Bytes that lead nothing stand for themselves; continuation bytes
        // are taken without checks.
        {"\xFF\x80", std::u16string{0x00FF, 0x0080}},
        {"\xC3(", std::u16string{0x00E8}},
        // A sequence cut off by the end of the text is dropped, and nothing
        // past the end is read.
        {"a\xE2\x82", u"a"},
        {"a\xF0\x9F", u"a"},
    };
    for (const tCase& c : cases)
        EXPECT_EQ(c.utf16, Decode(c.utf8)) << c.utf8;
}

TEST(LoaderDecoder, LongPathsGrowAndRunningOutOfMemoryIsRecorded)
{
    const std::string path(400, 'p');
    EXPECT_EQ(std::u16string(400, u'p'), Decode(path.c_str()));
    // 400 units need the buffer of 127 units grown three times.
    for (uint64_t failing : {1, 2, 4})
    {
        tOwnedPayload owned;
        SetAllocationFailureAt(failing);
        EXPECT_EQ(nullptr, DecodeLoaderPath(path.c_str(), owned.payload)) << "allocation " << failing;
        SetAllocationFailureAt(0);
        EXPECT_EQ(qmapalerr_memoryFull, owned.payload.code);
        EXPECT_NE(std::string::npos, owned.Text().find("\"error_constant\":\"qmapalerr_memoryFull\""));
    }
    tOwnedPayload loading;
    SetAllocationFailureAt(1);
    EXPECT_EQ(nullptr, LoadLibraryByPath("qmpcibrd.dll", loading.payload));
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, loading.payload.code);
}

TEST(Loader, MissingLibraryReportsPathAndSystemError)
{
    tOwnedPayload owned;
    EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_no_such_library.dll", owned.payload));
    EXPECT_EQ(qmapalerr_invalidParameter, owned.payload.code);
    const std::string text = owned.Text();
    EXPECT_EQ(0u, text.find("{\"error_constant\":\"qmapalerr_invalidParameter\",\"file\":\"platform/dynlib.cpp\""))
        << text;
    EXPECT_NE(std::string::npos, text.find(",\"qmdynlib_debug\":{\"debug\":\"failed to qmdynlib_load library\","
                                           "\"path\":\"vedo_no_such_library.dll\"},"
                                           "\"internal_error\":{\"api\":\"win32\",\"code\":126,\"string\":\""))
        << text;

    // Only the first failure reaches the payload.
    EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_other_missing.dll", owned.payload));
    EXPECT_EQ(text, owned.Text());
}

TEST(Loader, BareNameLoadsFromTheProgramsDirectoryAndBindsNames)
{
    tOwnedPayload owned;
    HMODULE module = LoadLibraryByPath("qmpcibrd.dll", owned.payload);
    ASSERT_NE(nullptr, module) << owned.Text();
    EXPECT_NE(nullptr, FindSymbol(module, "QmPciBrd_OpenSession", owned.payload));
    EXPECT_EQ(0, owned.payload.code);

    EXPECT_EQ(nullptr, FindSymbol(module, "QmPciBrd_NoSuchEntry", owned.payload));
    EXPECT_EQ(qmapalerr_invalidParameter, owned.payload.code);
    const std::string text = owned.Text();
    EXPECT_NE(std::string::npos, text.find(",\"qmdynlib_debug\":{\"debug\":\"failed to get symbol\","
                                           "\"qmdynlib_symbol\":\"QmPciBrd_NoSuchEntry\"},"
                                           "\"internal_error\":{\"api\":\"win32\",\"code\":127"))
        << text;

    // Nothing happens once the payload holds an error.
    EXPECT_EQ(nullptr, FindSymbol(module, "QmPciBrd_OpenSession", owned.payload));
    EXPECT_EQ(nullptr, LoadLibraryByPath("qmpcibrd.dll", owned.payload));
    EXPECT_EQ(text, owned.Text());
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, PathWithAFourByteCharacterLoads)
{
    const cScratchDirectory directory("vedo-\xF0\x9F\x98\x80");
    const std::string path = directory.CopyBridgeLibrary(testfiles::LibraryFileFor("bridge-\xF0\x9F\x98\x80"));
    tOwnedPayload owned;
    HMODULE module = LoadLibraryByPath(path.c_str(), owned.payload);
    ASSERT_NE(nullptr, module) << owned.Text();
    EXPECT_NE(nullptr, FindSymbol(module, "QmPciBrd_GetRootBuses", owned.payload));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, LibraryOnlyInTheCurrentDirectoryIsNotLoaded)
{
    const cScratchDirectory directory("vedo-cwd");
    const std::string path = directory.CopyBridgeLibrary(testfiles::LibraryFileFor("vedo_cwd_probe"));
    const fs::path before = fs::current_path();
    fs::current_path(directory.Path());
    tOwnedPayload bare;
    HMODULE planted = LoadLibraryByPath("vedo_cwd_probe.dll", bare.payload);
    fs::current_path(before);
    if (planted != nullptr)
        FreeLibrary(planted);
    EXPECT_EQ(nullptr, planted) << "a library planted in the current directory was loaded";
    EXPECT_EQ(qmapalerr_invalidParameter, bare.payload.code);
    EXPECT_NE(std::string::npos, bare.Text().find("\"code\":126")) << bare.Text();

    // The same file by its full path is a good library.
    tOwnedPayload full;
    HMODULE module = LoadLibraryByPath(path.c_str(), full.payload);
    ASSERT_NE(nullptr, module) << full.Text();
    EXPECT_TRUE(FreeLibrary(module));
}
} // namespace
