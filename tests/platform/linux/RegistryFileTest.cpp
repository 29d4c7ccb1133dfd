// The Linux registry calls over registry export files written by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "driver_tools/registry/cRegistryHelper.h"
#include "platform/errorcodes.h"
#include "platform/win32.h"
#include "tests/platform/linux/RegistryQuery.h"
#include "tests/support/TestDirectory.h"

namespace
{
class LinuxRegistry : public ::testing::Test
{
protected:
    LinuxRegistry() { setenv("VEDOVODIV_REGISTRY", m_Path.c_str(), 1); }
    ~LinuxRegistry() override { unsetenv("VEDOVODIV_REGISTRY"); }

    void Write(const std::string& contents)
    {
        FILE* file = std::fopen(m_Path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }

    const tTestDirectory m_Directory{"regfile"};
    const std::string m_Path = m_Directory.Write("registry.reg", "");
};

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";

TEST_F(LinuxRegistry, ReadsTheExportFormat)
{
    Write(std::string(kHeader) + "; a comment\r\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark]\r\n"
                                 "\"Unrelated\"=\"no\"\r\n"
                                 "\r\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion]\r\n"
                                 "\"Path\"=\"C:\\\\Program Files\\\\Say \\\"hi\\\"\\\\\"\r\n"
                                 "\"Odd \\\"name\\\"\"=\"a\\nb\"\r\n"
                                 "@=\"default\"\r\n"
                                 "\"Count\"=dword:0000002a\r\n"
                                 "\"Blob\"=hex:01,02,\\\r\n"
                                 "  03,ff\r\n"
                                 "\"Wide\"=hex(2):25,00,78,00,25,00,00,00\r\n");
    const char* key = "SOFTWARE\\Quellmark\\Vantorel\\CurrentVersion";
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, "Path", type, data));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(std::string("C:\\Program Files\\Say \"hi\"\\", 27), data);
    // Backslashes before other characters are kept.
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, "Odd \"name\"", type, data));
    EXPECT_EQ(std::string("a\\nb", 5), data);
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, nullptr, type, data));
    EXPECT_EQ(std::string("default", 8), data);
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, "Count", type, data));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(std::string("\x2a\0\0\0", 4), data);
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, "Blob", type, data));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::string("\x01\x02\x03\xff", 4), data);
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue(key, "Wide", type, data));
    EXPECT_EQ(REG_EXPAND_SZ, type);
    EXPECT_EQ(std::string("%x%", 4), data);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryRegistryValue(key, "Unrelated", type, data));
}

TEST_F(LinuxRegistry, NamesIgnoreLetterCase)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Acme]\n\"PATH\"=\"x\"\n");
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryValue("SOFTWARE\\ACME", "path", type, data));
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryValue("software\\acme\\", "Path", type, data));
}

TEST_F(LinuxRegistry, Utf16FileWithByteOrderMark)
{
    const std::string text =
        std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\r\n\"Path\"=\"/opt/\xC3\xA9t\xC3\xA9/\"\r\n";
    // UTF-8 to UTF-16LE for this text's two-byte characters only.
    std::string wide = "\xFF\xFE";
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned unit = static_cast<unsigned char>(text[i]);
        if (unit >= 0xC0)
            unit = ((unit & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
        wide += static_cast<char>(unit & 0xFF);
        wide += static_cast<char>(unit >> 8);
    }
    Write(wide);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue("SOFTWARE\\Acme", "Path", type, data));
    EXPECT_EQ(std::string("/opt/\xC3\xA9t\xC3\xA9/", 12), data);
}

TEST_F(LinuxRegistry, KeysExistThroughTheirSubkeysAndDeletionsApply)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\"V\"=\"1\"\n\"Gone\"=\"x\"\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\"Gone\"=-\n"
                                 "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed]\n\"Ignored\"=\"x\"\n");
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", 0, KEY_READ, &handle));
    HKEY child = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(handle, "B", 0, KEY_READ, &child));
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(child, "V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(child, "Gone", nullptr, nullptr, nullptr, &size));
    RegCloseKey(child);
    RegCloseKey(handle);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Removed", 0, KEY_READ, &handle));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\C", 0, KEY_READ, &handle));
}

TEST_F(LinuxRegistry, SmallBufferGetsTheSizeAndMoreData)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"12345\"\n");
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &handle));
    BYTE buffer[3] = {0, 0, 0};
    DWORD size = sizeof buffer;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(handle, "V", nullptr, nullptr, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(0, buffer[0]);
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(handle, "V", nullptr, nullptr, buffer, nullptr));
    RegCloseKey(handle);
}

TEST_F(LinuxRegistry, TheFileIsReadAtEachOpen)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"old\"\n");
    HKEY before = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &before));
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"newer\"\n");
    DWORD size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(before, "V", nullptr, nullptr, nullptr, &size));
    EXPECT_EQ(4u, size) << "an open key keeps what it read";
    RegCloseKey(before);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue("K", "V", type, data));
    EXPECT_EQ(std::string("newer", 6), data);
}

TEST_F(LinuxRegistry, MissingOrMalformedFile)
{
    DWORD type = 0;
    std::string data;
    std::remove(m_Path.c_str());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, QueryRegistryValue("K", "V", type, data));
    for (const char* contents :
         {"", "not a registry file\n[HKEY_LOCAL_MACHINE\\K]\n", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=oops\n",
          "REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"unterminated\n"})
    {
        Write(contents);
        EXPECT_EQ(ERROR_BADDB, QueryRegistryValue("K", "V", type, data)) << contents;
    }
}

TEST_F(LinuxRegistry, ReaderReportsUnknownErrorsAsUnavailable)
{
    Write("garbage\n");
    tStatus status;
    InitStatus(status);
    uint32_t type = 0;
    uint32_t size = 0;
    EXPECT_FALSE(cRegistryHelper::ReadValue("K", "V", type, size, status).IsValid());
    EXPECT_EQ(qmapalerr_unavailable, status.code);
}
TEST_F(LinuxRegistry, HexListCutShortMakesTheFileMalformed)
{
    const std::string key = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\r\n";
    DWORD type = 0;
    std::string data;
    Write(key + "\"V\"=hex(2):2f,00,6f,00,\\\r\n  70,00,00,00\r\n");
    ASSERT_EQ(ERROR_SUCCESS, QueryRegistryValue("K", "V", type, data));
    EXPECT_EQ(std::string("/op\0", 4), data);
    // What a reader sees of that file while a writer rewrites it, and lists
    // that end in a comma: never the shorter value "/o".
    for (const char* torn :
         {"\"V\"=hex(2):2f,00,6f,00,\\\r\n", "\"V\"=hex(2):2f,00,6f,00,\\", "\"V\"=hex(2):2f,00,6f,00,\\\r\n\r\n",
          "\"V\"=hex:2f,00,6f,00,\r\n", "\"V\"=hex:2f,\r\n\"W\"=dword:00000001\r\n", "\"V\"=hex:,\r\n"})
    {
        Write(key + torn);
        EXPECT_EQ(ERROR_BADDB, QueryRegistryValue("K", "V", type, data)) << torn;
    }
    tStatus status;
    InitStatus(status);
    uint32_t valueType = 0;
    uint32_t size = 0;
    EXPECT_FALSE(cRegistryHelper::ReadValue("K", "V", valueType, size, status).IsValid());
    EXPECT_EQ(qmapalerr_unavailable, status.code);
}

// The registry file replaced by something that is not a regular file, or
// unreadable for a reason that says nothing about it: each gives its own
// error at once (a FIFO without a writer would block an open for ever).
TEST_F(LinuxRegistry, OnlyARegularFileIsReadAndFailuresKeepTheirMeaning)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"x\"\n");
    const std::string fifo = m_Path + ".fifo";
    const std::string zero = m_Path + ".zero";
    const std::string directory = m_Path + ".dir";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, symlink("/dev/zero", zero.c_str()));
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));

    struct tCase
    {
        std::string path;
        LONG error;
        int32_t code; // what the registry reader records
    } cases[] = {
        {fifo, ERROR_BADDB, qmapalerr_unavailable},
        {zero, ERROR_BADDB, qmapalerr_unavailable},
        {directory, ERROR_BADDB, qmapalerr_unavailable},
        {m_Path + "/below-a-file", ERROR_FILE_NOT_FOUND, qmapalerr_wrongType},
        {m_Path + ".missing", ERROR_FILE_NOT_FOUND, qmapalerr_wrongType},
    };
    for (const tCase& c : cases)
    {
        setenv("VEDOVODIV_REGISTRY", c.path.c_str(), 1);
        auto outcome = std::async(std::launch::async, [this] {
            DWORD type = 0;
            std::string data;
            const LONG error = QueryRegistryValue("K", "V", type, data);
            tStatus status;
            InitStatus(status);
            uint32_t valueType = 0;
            uint32_t size = 0;
            const bool read = cRegistryHelper::ReadValue("K", "V", valueType, size, status).IsValid();
            return std::make_pair(error, read ? 1 : status.code);
        });
        for (int opens = 0; outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready; ++opens)
        {
            if (opens == 0)
                ADD_FAILURE() << c.path << ": the open does not return";
            // A writer that comes and goes lets a blocked open end.
            close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));
        }
        const std::pair<LONG, int32_t> result = outcome.get();
        EXPECT_EQ(c.error, result.first) << c.path;
        EXPECT_EQ(c.code, result.second) << c.path;
    }
    std::remove(fifo.c_str());
    std::remove(zero.c_str());
    rmdir(directory.c_str());
}

// A file larger than any registry file, as a sparse file may claim to be
// (2^62 bytes where the file system allows it): not read, nor memory taken
// for it, and the driver's code is that of a lack of memory (-52000).
TEST_F(LinuxRegistry, FileTooLargeToReadIsRefused)
{
    for (const uint64_t size : {kMaxRegistryFileBytes + 1, uint64_t{1} << 62})
    {
        Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"x\"\n");
        if (truncate(m_Path.c_str(), static_cast<off_t>(size)) != 0)
        {
            ASSERT_GT(size, kMaxRegistryFileBytes + 1) << "a sparse file of 64 MiB cannot be made";
            continue; // the file system holds no file that large
        }
        SCOPED_TRACE(size);
        HKEY handle = nullptr;
        EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &handle));
        EXPECT_EQ(nullptr, handle);
        const tRegistryFileCheck check = CheckRegistryFile("K");
        EXPECT_EQ(ERROR_NOT_ENOUGH_MEMORY, check.error);
        EXPECT_EQ(size, check.tooLarge);
        tStatus status;
        InitStatus(status);
        uint32_t type = 0;
        uint32_t valueSize = 0;
        EXPECT_FALSE(cRegistryHelper::ReadValue("K", "V", type, valueSize, status).IsValid());
        EXPECT_EQ(qmapalerr_memoryFull, status.code);
    }
}

// Without a descriptor left the file cannot be read now, which says
// nothing about the key: not "not found" (-52006), a read failure.
TEST_F(LinuxRegistry, NoDescriptorLeftIsAReadFailure)
{
    Write(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\K]\n\"V\"=\"x\"\n");
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    rlimit none = saved;
    none.rlim_cur = 0;
    HKEY handle = nullptr;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &none));
    const LONG opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &handle);
    tStatus status;
    InitStatus(status);
    uint32_t type = 0;
    uint32_t size = 0;
    const bool read = cRegistryHelper::ReadValue("K", "V", type, size, status).IsValid();
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(ERROR_TOO_MANY_OPEN_FILES, opened);
    EXPECT_EQ(nullptr, handle);
    EXPECT_FALSE(read);
    EXPECT_EQ(qmapalerr_unavailable, status.code);

    // With descriptors back the same file reads.
    DWORD valueType = 0;
    std::string data;
    EXPECT_EQ(ERROR_SUCCESS, QueryRegistryValue("K", "V", valueType, data));
}
} // namespace
