// The trace's file writing: appending only, a regular file only, never
// through a symbolic link; and the time stamp of its lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "platform/traceoutput.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace
{
// A symbolic link at `link` to `target`; false when none can be made here.
bool MakeSymbolicLink(const tTestDirectory& scratch, const std::string& target, const std::string& link)
{
#ifdef _WIN32
    // The C++ library of MinGW has no symbolic links; the system call has.
    // Wine answers it with success and makes nothing: only a link the
    // system then reports as a reparse point counts.
    const std::wstring path = widetext::Wide(scratch.PathOf(link));
    if (!CreateSymbolicLinkW(path.c_str(), widetext::Wide(scratch.PathOf(target)).c_str(), 0))
        return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    std::filesystem::create_symlink(scratch.NativePath(target), scratch.NativePath(link), error);
    return !error;
#endif
}

bool Write(const std::string& path, const char* text)
{
    return WriteTrace(tTraceSink::file, path.c_str(), text, std::strlen(text));
}

TEST(TraceOutput, FileIsCreatedAndAppendedTo)
{
    const tTestDirectory scratch("trace-output");
    const std::string path = scratch.PathOf("trace.log");
    EXPECT_TRUE(Write(path, "one\n"));
    EXPECT_TRUE(Write(path, "two\n"));
    EXPECT_EQ("one\ntwo\n", testfiles::ReadFile(path));
    // Text that is there already stays: nothing truncates or overwrites.
    const std::string kept = scratch.Write("kept.log", "before\n");
    EXPECT_TRUE(Write(kept, "after\n"));
    EXPECT_EQ("before\nafter\n", testfiles::ReadFile(kept));
}

TEST(TraceOutput, WhatIsNoRegularFileIsNotWritten)
{
    const tTestDirectory scratch("trace-output");
    scratch.MakeDirectory("directory");
    EXPECT_FALSE(Write(scratch.PathOf("directory"), "x\n"));
    EXPECT_FALSE(Write(scratch.PathOf("missing/trace.log"), "x\n"));
    EXPECT_FALSE(std::filesystem::exists(scratch.NativePath("missing")));
    EXPECT_FALSE(Write("", "x\n"));
#ifndef _WIN32
    // A FIFO without a reader neither blocks nor is written.
    ASSERT_EQ(0, mkfifo(scratch.PathOf("fifo").c_str(), 0600));
    EXPECT_FALSE(Write(scratch.PathOf("fifo"), "x\n"));
#endif
}

TEST(TraceOutput, SymbolicLinkIsNotFollowed)
{
    const tTestDirectory scratch("trace-output");
    const std::string target = scratch.Write("target.log", "kept\n");
    if (!MakeSymbolicLink(scratch, "target.log", "link.log"))
        GTEST_SKIP() << "no symbolic link can be made here";
    EXPECT_FALSE(Write(scratch.PathOf("link.log"), "x\n"));
    EXPECT_EQ("kept\n", testfiles::ReadFile(target));
    // A link to a file that does not exist is not followed to create it.
    ASSERT_TRUE(MakeSymbolicLink(scratch, "absent.log", "dangling.log"));
    EXPECT_FALSE(Write(scratch.PathOf("dangling.log"), "x\n"));
    EXPECT_FALSE(std::filesystem::exists(scratch.NativePath("absent.log")));
}

TEST(TraceOutput, TimeIsUtcWithMicroseconds)
{
    char text[kTraceTimeSize];
    FormatTraceTime(text);
    EXPECT_TRUE(std::regex_match(
        text, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{6}Z")))
        << text;
    EXPECT_NE(0u, TraceThreadId());
    EXPECT_NE(0u, TraceProcessId());
}
} // namespace
