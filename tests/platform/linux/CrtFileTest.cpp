// The run-time library's file calls as the INI engine uses them: wide-path
// opening (_wfopen) of paths in Windows form with characters beyond ASCII,
// the errors of what cannot be opened, and the status of an open stream
// (_fileno, _fstat64); and the INI reader's file reader over them. Under
// Wine the real calls; on Linux the stand-ins.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "platform/filereader.h"
#include "platform/win32.h"
#include "tests/platform/linux/WideText.h"
#include "tests/support/TestDirectory.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
using paritytest::Wide;
using paritytest::WindowsForm;

class CrtFile : public ::testing::Test
{
protected:
    FILE* Open(const std::string& relative, const WCHAR* mode) const
    {
        errno = 0;
        return _wfopen(Wide(WindowsForm(m_Scratch.PathOf(relative))).c_str(), mode);
    }

    tTestDirectory m_Scratch{"crtfile"};
};

TEST_F(CrtFile, WindowsFormPathWithNonAsciiNameWritesAndReads)
{
    const std::string name = "sub/Gr\xC3\xBC\xC3\x9F"
                             "e \xE6\xBC\xA2 \xF0\x9F\x98\x80.ini";
    m_Scratch.MakeDirectory("sub");
    FILE* written = Open(name, VEDO_W("wb"));
    ASSERT_NE(nullptr, written) << "errno " << errno;
    EXPECT_EQ(3u, std::fwrite("abc", 1, 3, written));
    EXPECT_EQ(0, std::fclose(written));

    // The file system has the name as given, not a mangled one.
    std::ifstream check(m_Scratch.NativePath(name), std::ios::binary);
    std::string contents;
    std::getline(check, contents);
    EXPECT_EQ("abc", contents);

    FILE* read = Open(name, VEDO_W("rb"));
    ASSERT_NE(nullptr, read) << "errno " << errno;
    char buffer[8] = {};
    EXPECT_EQ(3u, std::fread(buffer, 1, sizeof buffer, read));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(0, std::fclose(read));
}

TEST_F(CrtFile, DirectoryCannotBeOpenedAsAFile)
{
    m_Scratch.MakeDirectory("dir");
    EXPECT_EQ(nullptr, Open("dir", VEDO_W("rb")));
    EXPECT_EQ(EACCES, errno);
}

TEST_F(CrtFile, MissingFileOrDirectoryIsNoEntry)
{
    EXPECT_EQ(nullptr, Open("missing.ini", VEDO_W("rb")));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, Open("missing/x.ini", VEDO_W("rb")));
    EXPECT_EQ(ENOENT, errno);
}

// The engine reads only regular files, and no more than their size allows.
TEST_F(CrtFile, StatusOfAnOpenStreamGivesItsTypeAndSize)
{
    m_Scratch.Write("five.ini", "abcde");
    FILE* file = Open("five.ini", VEDO_W("rb"));
    ASSERT_NE(nullptr, file) << "errno " << errno;
    struct _stat64 info = {};
    EXPECT_EQ(0, _fstat64(_fileno(file), &info));
    EXPECT_EQ(static_cast<unsigned>(_S_IFREG), info.st_mode & _S_IFMT);
    EXPECT_EQ(5, info.st_size);
    EXPECT_EQ(0, std::fclose(file));

#ifdef _WIN32
    FILE* device = _wfopen(VEDO_W("NUL"), VEDO_W("rb"));
#else
    FILE* device = _wfopen(VEDO_W("/dev/null"), VEDO_W("rb"));
#endif
    ASSERT_NE(nullptr, device) << "errno " << errno;
    info = {};
    EXPECT_EQ(0, _fstat64(_fileno(device), &info));
    EXPECT_NE(static_cast<unsigned>(_S_IFREG), info.st_mode & _S_IFMT);
    EXPECT_EQ(0, std::fclose(device));
}

// Everything read through the INI reader's file reader, in the reader's
// blocks: what ends a read must be the end of the file, whatever its size
// against the block and by either path form.
std::string ReadWhole(tFileReader& reader)
{
    std::string contents;
    char block[4096];
    bool failed = false;
    for (;;)
    {
        const size_t got = reader.Read(block, sizeof block, failed);
        contents.append(block, got);
        if (got < sizeof block)
            break;
    }
    EXPECT_FALSE(failed);
    return contents;
}

TEST_F(CrtFile, FileReaderGivesEveryByteWhateverTheSize)
{
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{70000}})
    {
        std::string contents(size, 'x');
        for (size_t i = 0; i < size; ++i)
            contents[i] = static_cast<char>('a' + i % 26);
        const std::string name = "gr\xC3\xBCn-" + std::to_string(size) + ".ini";
        const std::string path = m_Scratch.Write(name, contents);
        tFileReader wide;
        ASSERT_TRUE(wide.Open(Wide(WindowsForm(path)).c_str())) << size;
        EXPECT_TRUE(wide.Known() && wide.IsRegularFile());
        EXPECT_EQ(static_cast<int64_t>(size), wide.Size());
        EXPECT_EQ(contents, ReadWhole(wide)) << size;
        tFileReader narrow;
        ASSERT_TRUE(narrow.Open(WindowsForm(path).c_str())) << size;
        EXPECT_EQ(contents, ReadWhole(narrow)) << size;
    }
}

#ifndef _WIN32
// Linux only: a file that says it is empty and gives its text in pieces
// shorter than asked for (the memory map of this process, tens of
// kilobytes) is read to its end, not to the first piece.
TEST_F(CrtFile, FileReaderReadsAFileThatSaysItIsEmptyToItsEnd)
{
    tFileReader reader;
    ASSERT_TRUE(reader.Open("/proc/self/smaps"));
    EXPECT_EQ(0, reader.Size());
    const std::string text = ReadWhole(reader);
    EXPECT_GT(text.size(), 8192u);
    EXPECT_EQ('\n', text.back());
}

// Linux only (Windows has no named pipes in the file system): a pipe without
// a writer opens at once rather than waiting for one, and is no regular file.
TEST_F(CrtFile, PipeWithoutWriterOpensAtOnce)
{
    const std::string path = m_Scratch.PathOf("pipe.ini");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    auto opened = std::async(std::launch::async, [&] { return Open("pipe.ini", VEDO_W("rb")); });
    for (int writers = 0; opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready; ++writers)
    {
        if (writers == 0)
            ADD_FAILURE() << "the open waits for a writer";
        // A writer that comes and goes lets a blocked open end.
        close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    FILE* pipe = opened.get();
    ASSERT_NE(nullptr, pipe) << "errno " << errno;
    struct _stat64 info = {};
    EXPECT_EQ(0, _fstat64(_fileno(pipe), &info));
    EXPECT_NE(static_cast<unsigned>(_S_IFREG), info.st_mode & _S_IFMT);
    EXPECT_EQ(0, std::fclose(pipe));
}

// Linux only: a path that is not valid UTF-16 has no file system name
// (Windows file systems take lone surrogates).
TEST_F(CrtFile, InvalidUtf16PathIsAnInvalidArgument)
{
    const WCHAR lone[] = {'a', 0xD800, '.', 'i', 'n', 'i', 0};
    errno = 0;
    EXPECT_EQ(nullptr, _wfopen(lone, VEDO_W("rb")));
    EXPECT_EQ(EINVAL, errno);
}
#endif
} // namespace
