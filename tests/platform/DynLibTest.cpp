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
#include "tests/support/PayloadOwner.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace
{
std::u16string Decode(const char* path)
{
    cOwnedPayload owned;
    WCHAR* wide = DecodeLoaderPath(path, owned.Get());
    EXPECT_EQ(0, owned.Get().code);
    std::u16string units;
    for (const WCHAR* p = wide; p && *p; ++p)
        units += static_cast<char16_t>(*p);
    FreeMemory(wide);
    return units;
}

// Copies the simulated bridge library into `directory` under `utf8File`;
// returns its UTF-8 path.
std::string CopyBridgeLibrary(const tTestDirectory& directory, const std::string& utf8File)
{
    fs::copy_file(fs::u8path(testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile()),
                  directory.NativePath(utf8File));
    return directory.PathOf(utf8File);
}

#ifdef _WIN32
constexpr char kSeparator = '\\';

// A text as the payload writes it inside a JSON string (backslashes doubled).
std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}
#else
constexpr char kSeparator = '/';
#endif

std::string Utf8(const WCHAR* wide)
{
    std::string text;
    for (const WCHAR* p = wide; *p; ++p)
        text += static_cast<char>(*p); // the paths of these tests are ASCII
    return text;
}

// The loader's calls of LoadLibraryExW, recorded through its test seam.
struct tLoadCall
{
    std::string file;
    DWORD flags;
};
std::vector<tLoadCall> g_LoadCalls;
bool g_RefuseSearchFlags = false; // answer as a system without the safe-search update
std::string g_SystemDirectory;    // a load from here gets the simulated library instead

HMODULE WINAPI RecordingLoadLibraryExW(LPCWSTR file, HANDLE handle, DWORD flags)
{
    g_LoadCalls.push_back({Utf8(file), flags});
    if (g_RefuseSearchFlags && (flags & (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR)) != 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string path = Utf8(file);
    if (!g_SystemDirectory.empty() && path.compare(0, g_SystemDirectory.size(), g_SystemDirectory) == 0)
    {
        const std::string bridge = testfiles::ProgramDirectory() + testfiles::BridgeLibraryFile();
        const std::u16string wide(bridge.begin(), bridge.end());
        return LoadLibraryExW(reinterpret_cast<LPCWSTR>(wide.c_str()), handle, 0);
    }
    return LoadLibraryExW(file, handle, flags);
}

// Records the loader's calls for the life of the object.
class cRecordedLoads
{
public:
    explicit cRecordedLoads(bool refuseSearchFlags = false)
    {
        g_LoadCalls.clear();
        g_RefuseSearchFlags = refuseSearchFlags;
        g_SystemDirectory.clear();
        SetLoadLibraryExWForTesting(&RecordingLoadLibraryExW);
    }
    ~cRecordedLoads()
    {
        SetLoadLibraryExWForTesting(nullptr);
        g_RefuseSearchFlags = false;
        g_SystemDirectory.clear();
    }
    cRecordedLoads(const cRecordedLoads&) = delete;
    cRecordedLoads& operator=(const cRecordedLoads&) = delete;
};

void ExpectCalls(const std::vector<tLoadCall>& expected)
{
    ASSERT_EQ(expected.size(), g_LoadCalls.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i].file, g_LoadCalls[i].file) << "call " << i;
        EXPECT_EQ(expected[i].flags, g_LoadCalls[i].flags) << "call " << i;
    }
}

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
        cOwnedPayload owned;
        SetAllocationFailureAt(failing);
        EXPECT_EQ(nullptr, DecodeLoaderPath(path.c_str(), owned.Get())) << "allocation " << failing;
        SetAllocationFailureAt(0);
        EXPECT_EQ(qmapalerr_memoryFull, owned.Get().code);
        EXPECT_NE(std::string::npos, owned.Text().find("\"error_constant\":\"qmapalerr_memoryFull\""));
    }
    cOwnedPayload loading;
    SetAllocationFailureAt(1);
    EXPECT_EQ(nullptr, LoadLibraryByPath("qmpcibrd.dll", loading.Get()));
    SetAllocationFailureAt(0);
    EXPECT_EQ(qmapalerr_memoryFull, loading.Get().code);
}

TEST(Loader, MissingLibraryReportsPathAndSystemError)
{
    cOwnedPayload owned;
    EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_no_such_library.dll", owned.Get()));
    EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
    const std::string text = owned.Text();
    EXPECT_EQ(0u, text.find("{\"error_constant\":\"qmapalerr_invalidParameter\",\"file\":\"platform/dynlib.cpp\""))
        << text;
    // Every place searched, in order, with its error.
#ifdef _WIN32
    const std::string searched = "vedo_no_such_library.dll in the safe default directories (error 126); " +
                                 Escaped(testfiles::ProgramDirectory()) + "vedo_no_such_library.dll (error 126)";
#else
    const std::string searched = testfiles::ProgramDirectory() +
                                 "vedo_no_such_library.dll (error 126); "
                                 "vedo_no_such_library.dll through the loader's search (error 126)";
#endif
    EXPECT_NE(std::string::npos, text.find(",\"qmdynlib_debug\":{\"debug\":\"failed to qmdynlib_load library\","
                                           "\"path\":\"vedo_no_such_library.dll\",\"searched\":\"" +
                                           searched +
                                           "\"},"
                                           "\"internal_error\":{\"api\":\"win32\",\"code\":126,\"string\":\""))
        << text;

    // Only the first failure reaches the payload.
    EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_other_missing.dll", owned.Get()));
    EXPECT_EQ(text, owned.Text());
}

TEST(Loader, BareNameLoadsFromTheProgramsDirectoryAndBindsNames)
{
    cOwnedPayload owned;
    HMODULE module = LoadLibraryByPath("qmpcibrd.dll", owned.Get());
    ASSERT_NE(nullptr, module) << owned.Text();
    EXPECT_NE(nullptr, FindSymbol(module, "QmPciBrd_OpenSession", owned.Get()));
    EXPECT_EQ(0, owned.Get().code);

    EXPECT_EQ(nullptr, FindSymbol(module, "QmPciBrd_NoSuchEntry", owned.Get()));
    EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
    const std::string text = owned.Text();
    EXPECT_NE(std::string::npos, text.find(",\"qmdynlib_debug\":{\"debug\":\"failed to get symbol\","
                                           "\"qmdynlib_symbol\":\"QmPciBrd_NoSuchEntry\"},"
                                           "\"internal_error\":{\"api\":\"win32\",\"code\":127"))
        << text;

    // Nothing happens once the payload holds an error.
    EXPECT_EQ(nullptr, FindSymbol(module, "QmPciBrd_OpenSession", owned.Get()));
    EXPECT_EQ(nullptr, LoadLibraryByPath("qmpcibrd.dll", owned.Get()));
    EXPECT_EQ(text, owned.Text());
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, PathWithAFourByteCharacterLoads)
{
    const tTestDirectory directory("\xF0\x9F\x98\x80");
    const std::string path = CopyBridgeLibrary(directory, testfiles::LibraryFileFor("bridge-\xF0\x9F\x98\x80"));
    cOwnedPayload owned;
    HMODULE module = LoadLibraryByPath(path.c_str(), owned.Get());
    ASSERT_NE(nullptr, module) << owned.Text();
    EXPECT_NE(nullptr, FindSymbol(module, "QmPciBrd_GetRootBuses", owned.Get()));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Loader, LibraryOnlyInTheCurrentDirectoryIsNotLoaded)
{
    const tTestDirectory directory("cwd");
    const std::string path = CopyBridgeLibrary(directory, testfiles::LibraryFileFor("vedo_cwd_probe"));
    const fs::path before = fs::current_path();
    fs::current_path(directory.NativePath());
    cOwnedPayload bare;
    HMODULE planted = LoadLibraryByPath("vedo_cwd_probe.dll", bare.Get());
    fs::current_path(before);
    if (planted != nullptr)
        FreeLibrary(planted);
    EXPECT_EQ(nullptr, planted) << "a library planted in the current directory was loaded";
    EXPECT_EQ(qmapalerr_invalidParameter, bare.Get().code);
    EXPECT_NE(std::string::npos, bare.Text().find("\"code\":126")) << bare.Text();

    // The same file by its full path is a good library.
    cOwnedPayload full;
    HMODULE module = LoadLibraryByPath(path.c_str(), full.Get());
    ASSERT_NE(nullptr, module) << full.Text();
    EXPECT_TRUE(FreeLibrary(module));
}
// A bare name is looked for in a fixed order of places, each by the one
// system call; a path is loaded as it is, once.
TEST(LoaderSearch, BareNameTakesThePlacesInOrderAndAPathIsLoadedOnce)
{
    const std::string own = testfiles::ProgramDirectory();
    {
        const cRecordedLoads recorded;
        cOwnedPayload owned;
        EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_search_probe.dll", owned.Get()));
        EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
#ifdef _WIN32
        ExpectCalls(
            {{"vedo_search_probe.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS},
             {own + "vedo_search_probe.dll", LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS}});
#else
        // The driver's own directory before the loader's search, whose
        // LD_LIBRARY_PATH may name the current directory.
        ExpectCalls({{own + "vedo_search_probe.dll", 0}, {"vedo_search_probe.dll", 0}});
#endif
    }
    {
        const cRecordedLoads recorded;
        cOwnedPayload owned;
        const std::string path = own + "missing-entry" + kSeparator + "qmpcibrd.dll";
        HMODULE module = LoadLibraryByPath(path.c_str(), owned.Get());
        ASSERT_NE(nullptr, module) << owned.Text();
        EXPECT_TRUE(FreeLibrary(module));
        ExpectCalls({{path, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS}});
    }
    {
        // The first place that has it ends the search.
        const cRecordedLoads recorded;
        cOwnedPayload owned;
        HMODULE module = LoadLibraryByPath("qmpcibrd.dll", owned.Get());
        ASSERT_NE(nullptr, module) << owned.Text();
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(1u, g_LoadCalls.size());
    }
}

// Memory running out anywhere in a search is reported as such, or (for the
// detail alone) shortens the detail; it never passes for a missing library
// in another way, and nothing leaks.
TEST(LoaderSearch, RunningOutOfMemoryDuringASearch)
{
    for (uint64_t failing = 1;; ++failing)
    {
        cOwnedPayload owned;
        SetAllocationFailureAt(failing);
        EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_search_probe.dll", owned.Get()));
        const uint64_t calls = GetAllocationCallCount();
        SetAllocationFailureAt(0);
        if (calls < failing)
        {
            EXPECT_EQ(qmapalerr_invalidParameter, owned.Get().code);
            EXPECT_NE(std::string::npos, owned.Text().find("\"searched\":")) << owned.Text();
            EXPECT_GT(failing, 2u) << "the search allocates its paths";
            break;
        }
        EXPECT_TRUE(owned.Get().code == qmapalerr_memoryFull || owned.Get().code == qmapalerr_invalidParameter)
            << "allocation " << failing << ": " << owned.Get().code;
    }
}

#ifdef _WIN32
// A system without the safe-search update refuses the flag: the driver's
// own directory and then the system directory are tried by full path.
TEST(LoaderSearch, RefusedSearchFlagFallsBackToTheSystemDirectory)
{
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::string systemDirectory(system, system + length);
    if (systemDirectory.back() != '\\')
        systemDirectory += '\\';
    const std::string own = testfiles::ProgramDirectory();
    {
        const cRecordedLoads recorded(true);
        cOwnedPayload owned;
        EXPECT_EQ(nullptr, LoadLibraryByPath("vedo_search_probe.dll", owned.Get()));
        ExpectCalls({{"vedo_search_probe.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS},
                     {own + "vedo_search_probe.dll", LOAD_WITH_ALTERED_SEARCH_PATH},
                     {systemDirectory + "vedo_search_probe.dll", LOAD_WITH_ALTERED_SEARCH_PATH}});
        const std::string text = owned.Text();
        EXPECT_NE(std::string::npos,
                  text.find("\"searched\":\"vedo_search_probe.dll in the safe default directories (error 87); " +
                            Escaped(own) + "vedo_search_probe.dll (error 126); " + Escaped(systemDirectory) +
                            "vedo_search_probe.dll (error 126)\""))
            << text;
        EXPECT_NE(std::string::npos, text.find("\"internal_error\":{\"api\":\"win32\",\"code\":126")) << text;
    }
    {
        // The library in the system directory is the one loaded.
        const cRecordedLoads recorded(true);
        g_SystemDirectory = systemDirectory;
        cOwnedPayload owned;
        HMODULE module = LoadLibraryByPath("vedo_search_probe.dll", owned.Get());
        ASSERT_NE(nullptr, module) << owned.Text();
        EXPECT_NE(nullptr, FindSymbol(module, "QmPciBrd_OpenSession", owned.Get()));
        EXPECT_TRUE(FreeLibrary(module));
        ASSERT_EQ(3u, g_LoadCalls.size());
        EXPECT_EQ(systemDirectory + "vedo_search_probe.dll", g_LoadCalls[2].file);
    }
}
#endif
} // namespace
