// The registry reading calls over values the registry helper writes: under
// Wine into the prefix's real registry, on Linux into a registry file of the
// test's own. The file format itself is tested in RegistryFileTest.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "tests/platform/linux/RegistryQuery.h"
#include "tests/support/TestRegistry.h"

namespace
{
constexpr char kKey[] = "SOFTWARE\\VedovodivTest\\Win32Subset";
// Keys below a key of their own: the helper removes the keys it wrote, and
// Windows removes no key that still has subkeys.
constexpr char kTree[] = "SOFTWARE\\VedovodivTest\\Win32Subset Tree";

class Registry : public ::testing::Test
{
protected:
    tTestRegistry m_Registry;
};

TEST_F(Registry, ValuesComeBackWithTheirTypeAndBytes)
{
    struct tCase
    {
        const char* name;
        DWORD type;
        std::string data;
    } cases[] = {
        {"Text", REG_SZ, std::string("C:\\Program Files\\Quellmark\\", 28)},
        {"Expand", REG_EXPAND_SZ, std::string("%x%", 4)},
        {"List", REG_MULTI_SZ, std::string("one\0two\0", 9)},
        {"Number", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
        {"Bytes", REG_BINARY, std::string("\x00\xFF\x00", 3)},
    };
    for (const tCase& c : cases)
        m_Registry.Set(kKey, c.name, c.type, c.data);
    for (const tCase& c : cases)
    {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(kKey, c.name, type, data)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        EXPECT_EQ(c.data, data) << c.name;
    }
}

TEST_F(Registry, MissingKeyOrValueIsNotFound)
{
    m_Registry.SetText(kKey, "Present", "x");
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryRegistryValue(kKey, "Absent", type, data));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryRegistryValue("SOFTWARE\\VedovodivTest\\NoSuchKey", "Present", type, data));
}

TEST_F(Registry, NamesIgnoreLetterCase)
{
    m_Registry.SetText(kKey, "Path", "x");
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryValue("software\\VEDOVODIVTEST\\win32subset", "PATH", type, data));
    EXPECT_EQ(std::string("x", 2), data);
}

TEST_F(Registry, SmallBufferGetsTheSizeAndMoreData)
{
    m_Registry.SetText(kKey, "V", "12345");
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_32KEY, &handle));
    BYTE buffer[3] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(handle, "V", nullptr, &type, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(REG_SZ, type);
    RegCloseKey(handle);
}

TEST_F(Registry, SubkeyOpensBelowAnOpenKey)
{
    // Only the subkey is written: its parent exists through it.
    m_Registry.SetText(std::string(kTree) + "\\Child", "V", "1");
    HKEY parent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTree, 0, KEY_READ | KEY_WOW64_32KEY, &parent));
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(parent, "Child", 0, KEY_READ | KEY_WOW64_32KEY, &opened));
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(opened, "V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(2u, size);
    RegCloseKey(opened);
    HKEY missing = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(parent, "Missing", 0, KEY_READ | KEY_WOW64_32KEY, &missing));
    EXPECT_EQ(nullptr, missing);
    RegCloseKey(parent);
}
} // namespace
