// The version resources of the Windows binaries, read back as Explorer and
// installers read them (GetFileVersionInfoW): the project's version as file
// and product version, in the fixed part and as texts, and a description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/support/TestFiles.h"

namespace
{
std::string Narrow(const wchar_t* text)
{
    std::string narrow;
    for (; text && *text; ++text)
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

struct tVersionInfo
{
    std::vector<unsigned char> data;

    // The text `name` of the US English, Unicode block; "" when absent.
    std::string Text(const wchar_t* name) const
    {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0)
            return std::string();
        return Narrow(static_cast<const wchar_t*>(value));
    }

    const VS_FIXEDFILEINFO* Fixed() const
    {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
            return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }
};

bool ReadVersionInfo(const std::string& file, tVersionInfo& info)
{
    const std::wstring path = widetext::Wide(file);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0)
        return false;
    info.data.resize(size);
    return GetFileVersionInfoW(path.c_str(), 0, size, info.data.data()) != 0;
}

TEST(VersionResource, EachShippedBinaryCarriesTheProjectVersion)
{
    const struct
    {
        const char* directory;
        const char* file;
        DWORD type;
    } files[] = {{"", "Vedovodiv.dll", VFT_DLL},
                 {VEDO_SIMULATOR_DIRECTORY "/", "qmpcibrd.dll", VFT_DLL},
                 {"", "chassis-report.exe", VFT_APP}};
    for (const auto& file : files)
    {
        SCOPED_TRACE(std::string(file.directory) + file.file);
        tVersionInfo info;
        ASSERT_TRUE(ReadVersionInfo(testfiles::ProgramDirectory() + file.directory + file.file, info));
        EXPECT_EQ(VEDO_PROJECT_VERSION, info.Text(L"FileVersion"));
        EXPECT_EQ(VEDO_PROJECT_VERSION, info.Text(L"ProductVersion"));
        EXPECT_EQ("Vedovodiv", info.Text(L"ProductName"));
        EXPECT_EQ(file.file, info.Text(L"OriginalFilename"));
        EXPECT_FALSE(info.Text(L"FileDescription").empty());
        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(nullptr, fixed);
        EXPECT_EQ(VS_FFI_SIGNATURE, fixed->dwSignature);
        const DWORD major = VEDO_PROJECT_VERSION_MAJOR, minor = VEDO_PROJECT_VERSION_MINOR,
                    patch = VEDO_PROJECT_VERSION_PATCH;
        EXPECT_EQ((major << 16) | minor, fixed->dwFileVersionMS);
        EXPECT_EQ(patch << 16, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
        EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
        EXPECT_EQ(file.type, fixed->dwFileType);
    }
}
} // namespace
