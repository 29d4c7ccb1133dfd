// The registry reader against the real registry (Windows: the test's Wine
// prefix) or the registry file (Linux).
#include "driver_tools/registry/cRegistryHelper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "platform/win32.h"
#include "tests/support/TestRegistry.h"

namespace
{
constexpr char kKey[] = "SOFTWARE\\VedovodivTest\\Reader";

class RegistryHelper : public ::testing::Test
{
protected:
    RegistryHelper() { InitStatus(m_Status); }

    // Reads kKey\name; the buffer's bytes (or nothing) come back as a string.
    bool Read(const char* name, std::string& data, uint32_t& type)
    {
        uint32_t size = 12345;
        const tMemoryOwner<char> buffer = cRegistryHelper::ReadValue(kKey, name, type, size, m_Status);
        if (!buffer.IsValid())
        {
            EXPECT_EQ(0u, size);
            EXPECT_EQ(0u, type);
            return false;
        }
        data.assign(buffer.Get(), size);
        return true;
    }

    tTestRegistry m_Registry;
    tStatus m_Status;
};

TEST_F(RegistryHelper, TextComesBackTerminated)
{
    m_Registry.SetText(kKey, "Path", "C:\\Program Files\\Quellmark\\");
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(Read("Path", data, type));
    EXPECT_EQ(0, m_Status.code);
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(std::string("C:\\Program Files\\Quellmark\\", 28), data);
}

TEST_F(RegistryHelper, MissingTerminatorsAreAdded)
{
    m_Registry.Set(kKey, "Single", REG_SZ, "abc");
    m_Registry.Set(kKey, "Expand", REG_EXPAND_SZ, "%x%");
    m_Registry.Set(kKey, "List", REG_MULTI_SZ, std::string("one\0two\0", 8));
    m_Registry.Set(kKey, "Open", REG_MULTI_SZ, std::string("one\0two", 7));
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(Read("Single", data, type));
    EXPECT_EQ(std::string("abc", 4), data);
    ASSERT_TRUE(Read("Expand", data, type));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    EXPECT_EQ(std::string("%x%", 4), data);
    // Every string of a list survives the conversion.
    ASSERT_TRUE(Read("List", data, type));
    EXPECT_EQ(REG_MULTI_SZ, type);
    EXPECT_EQ(std::string("one\0two\0", 9), data);
    ASSERT_TRUE(Read("Open", data, type));
    EXPECT_EQ(std::string("one\0two\0", 9), data);
    EXPECT_EQ(0, m_Status.code);
}

TEST_F(RegistryHelper, OtherTypesComeBackAsStored)
{
    m_Registry.Set(kKey, "Number", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
    m_Registry.Set(kKey, "Bytes", REG_BINARY, std::string("\x00\xFF\x00", 3));
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(Read("Number", data, type));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::string("\x78\x56\x34\x12", 4), data);
    ASSERT_TRUE(Read("Bytes", data, type));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::string("\x00\xFF\x00", 3), data);
}

TEST_F(RegistryHelper, MissingKeyOrValueIsNotFound)
{
    std::string data;
    uint32_t type = 99;
    EXPECT_FALSE(Read("Path", data, type));
    EXPECT_EQ(qmapalerr_wrongType, m_Status.code);
    EXPECT_STREQ("driver_tools/registry/cRegistryHelper.cpp", m_Status.file);

    ResetStatus(m_Status);
    m_Registry.SetText(kKey, "Other", "x");
    EXPECT_FALSE(Read("Path", data, type));
    EXPECT_EQ(qmapalerr_wrongType, m_Status.code);
}

TEST_F(RegistryHelper, ErrorInStatusReadsNothing)
{
    m_Registry.SetText(kKey, "Path", "x");
    SetStatus(m_Status, -7, "Vedovodiv", "earlier.cpp", 1);
    std::string data;
    uint32_t type = 99;
    EXPECT_FALSE(Read("Path", data, type));
    EXPECT_EQ(-7, m_Status.code);
    EXPECT_STREQ("earlier.cpp", m_Status.file);
}

TEST_F(RegistryHelper, EveryAllocationFailureIsReportedWithoutLeaks)
{
    m_Registry.SetText(kKey, "Path", "C:\\Quellmark\\");
    m_Registry.Set(kKey, "List", REG_MULTI_SZ, std::string("a\0bc\0", 5));
    for (const char* name : {"Path", "List"})
    {
        for (uint64_t failing = 1;; ++failing)
        {
            ResetStatus(m_Status);
            std::string data;
            uint32_t type = 0;
            SetAllocationFailureAt(failing);
            const bool read = Read(name, data, type);
            const uint64_t calls = GetAllocationCallCount();
            SetAllocationFailureAt(0);
            if (calls < failing)
            {
                // No allocation failed: the run must have succeeded.
                EXPECT_TRUE(read) << name;
                break;
            }
            EXPECT_FALSE(read) << name << " allocation " << failing;
            EXPECT_EQ(qmapalerr_memoryFull, m_Status.code) << name << " allocation " << failing;
        }
    }
}

#ifdef _WIN64
TEST_F(RegistryHelper, SixtyFourBitProcessReadsThe32BitView)
{
    m_Registry.SetText(kKey, "Path", "thirty-two\\");
    m_Registry.SetText64(kKey, "Path", "sixty-four\\");
    m_Registry.SetText64(kKey, "OnlyIn64", "x");
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(Read("Path", data, type));
    EXPECT_EQ(std::string("thirty-two\\", 12), data);
    EXPECT_FALSE(Read("OnlyIn64", data, type));
    EXPECT_EQ(qmapalerr_wrongType, m_Status.code);
}
#endif

#ifndef _WIN32
TEST_F(RegistryHelper, NonAsciiTextIsUtf8)
{
    // The narrow registry texts of this platform are UTF-8 already.
    static const char kPath[] = "/opt/Gr\xC3\xB6\xC3\x9F"
                                "e/\xE6\xBC\xA2/";
    m_Registry.SetText(kKey, "Path", kPath);
    std::string data;
    uint32_t type = 0;
    ASSERT_TRUE(Read("Path", data, type));
    EXPECT_EQ(std::string(kPath, sizeof kPath), data);
}
#endif

struct tTranslation
{
    uint32_t windowsError;
    int32_t code;
};

// Also the case's name in the test list, in place of the struct's bytes.
void PrintTo(const tTranslation& t, std::ostream* out)
{
    *out << "Windows error " << t.windowsError << " gives " << t.code;
}

class ErrorTranslation : public ::testing::TestWithParam<tTranslation>
{
};

TEST_P(ErrorTranslation, MapsTheWindowsError)
{
    EXPECT_EQ(GetParam().code, cRegistryHelper::TranslateError(GetParam().windowsError));
}

INSTANTIATE_TEST_SUITE_P(
    RegistryHelper, ErrorTranslation,
    ::testing::Values(tTranslation{0, 0}, tTranslation{997, 52011}, tTranslation{8, -52000}, tTranslation{1450, -52000},
                      tTranslation{50, -52002}, tTranslation{1, -52002}, tTranslation{31, -52003},
                      tTranslation{1117, -52003}, tTranslation{87, -52005}, tTranslation{2, -52006},
                      tTranslation{0xE0000004u, -52006}, tTranslation{121, -52007}, tTranslation{258, -52007},
                      tTranslation{1359, -52008}, tTranslation{5, -52009}, tTranslation{21, -52010},
                      tTranslation{38, -52012}, tTranslation{183, -52013}, tTranslation{122, -52019},
                      tTranslation{1617, -52020}, tTranslation{639, -52021}, tTranslation{170, -52031},
                      tTranslation{3, -52003}, tTranslation{234, -52003}, tTranslation{0xFFFFFFFFu, -52003}));
} // namespace
