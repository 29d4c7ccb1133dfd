// A built program run as a child process, as a person or a script runs it:
// each argument reaches it unchanged, it inherits this process's environment,
// and its output streams are captured in files of a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#ifndef _WIN32
#include <filesystem>
#endif
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/StrictJson.h"
#include "tests/support/TestDirectory.h"
#include "tests/support/TestFiles.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define VEDO_PROGRAMRUN_HAVE_VALGRIND_HEADER 1
#endif
#endif

namespace programrun
{
#ifndef _WIN32
// Whether this test runs under valgrind, which follows child programs too.
inline bool RunningUnderValgrind()
{
#ifdef VEDO_PROGRAMRUN_HAVE_VALGRIND_HEADER
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// The exit code valgrind gives a program it found an error or a leak in
// (--error-exitcode of the memcheck tests, cmake/VedoTesting.cmake).
constexpr int kValgrindErrorExit = 99;
#endif

// A text in double quotes as the tool writes a quoted form: \" \\ \t \n
// \r, and \xHH for each other byte of a control character (C0, DEL, C1) and
// each byte that is not part of valid UTF-8; other characters as they are.
inline std::string QuotedText(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();)
    {
        uint32_t c = 0;
        const size_t length = strictjson::CharacterAt(text, at, c);
        if (length != 0 && !(c < 0x20 || (c >= 0x7F && c <= 0x9F)))
        {
            quoted += (c == '"' || c == '\\' ? "\\" : "") + text.substr(at, length);
            at += length;
            continue;
        }
        for (const size_t end = at + (length ? length : 1); at < end; ++at)
        {
            const unsigned char byte = static_cast<unsigned char>(text[at]);
            quoted += byte == '\t'   ? std::string("\\t")
                      : byte == '\n' ? std::string("\\n")
                      : byte == '\r' ? std::string("\\r")
                                     : std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        }
    }
    return quoted + "\"";
}

// A text from outside (a path, a name) as the tool's text output shows it:
// as it is, backslashes included, unless it holds a control character or a
// byte that is not UTF-8, or begins with a double quote: then QuotedText.
inline std::string ShownText(const std::string& text)
{
    bool plain = text.empty() || text[0] != '"';
    for (size_t at = 0, length = 0; plain && at < text.size(); at += length)
    {
        uint32_t c = 0;
        length = strictjson::CharacterAt(text, at, c);
        plain = length != 0 && !(c < 0x20 || (c >= 0x7F && c <= 0x9F));
    }
    return plain ? text : QuotedText(text);
}

// What a run gave: the exit code (-1 when the program could not be started
// or did not end by itself), and what it wrote to its standard output and
// error streams, without carriage returns.
struct tRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string WithoutCarriageReturns(const std::string& text)
{
    std::string plain;
    for (const char c : text)
        if (c != '\r')
            plain += c;
    return plain;
}

// Without the notes valgrind writes about the run itself ("--PID-- ...",
// such as a system call it cannot follow), when the tests run under it:
// they are no output of the program, and its errors fail the run anyway.
inline std::string WithoutValgrindNotes(const std::string& text)
{
    std::string kept;
    for (std::size_t at = 0; at < text.size();)
    {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::size_t digits = at + 2;
        while (digits < end && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        const bool note = text.compare(at, 2, "--") == 0 && digits > at + 2 && text.compare(digits, 3, "-- ") == 0;
        if (!note)
            kept.append(text, at, end - at);
        at = end;
    }
    return kept;
}

#ifdef _WIN32
inline HANDLE InheritableFile(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(widetext::Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

#ifdef _WIN32
// Runs `program` (a UTF-8 path) with the command line `line` after its
// quoted path, as it is, its output streams in the files tool.out and
// tool.err of `scratch`: how cmd.exe /c takes a line pasted into it.
inline tRun RunLine(const std::string& program, const std::string& line, const tTestDirectory& scratch)
{
    const std::string outPath = scratch.PathOf("tool.out");
    const std::string errPath = scratch.PathOf("tool.err");
    tRun run;
    std::wstring command = widetext::Wide("\"" + program + "\" " + line);
    HANDLE out = InheritableFile(outPath);
    HANDLE err = InheritableFile(errPath);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    // Under Wine, making a process can fail now and then while many start
    // side by side; a run that never started says nothing of the program,
    // so it is tried again, and a failure that stays fails the test with
    // the system's error.
    BOOL created = FALSE;
    DWORD createError = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3 && !created; ++attempt)
    {
        if (attempt > 0)
            Sleep(200);
        created = CreateProcessW(widetext::Wide(program).c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process);
        if (!created)
            createError = GetLastError();
    }
    if (created)
    {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        run.exitCode = static_cast<int>(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    if (!created)
        ADD_FAILURE() << "cannot start " << program << ": error " << createError;
    run.out = WithoutCarriageReturns(testfiles::ReadFile(outPath));
    run.err = WithoutCarriageReturns(testfiles::ReadFile(errPath));
    return run;
}
#endif

// Runs `program` (a UTF-8 path) with `arguments`, its output streams in the
// files tool.out and tool.err of `scratch`.
inline tRun Run(const std::string& program, const std::vector<std::string>& arguments, const tTestDirectory& scratch)
{
#ifdef _WIN32
    // Quoted so that the child's argument parsing gives each back unchanged:
    // backslashes before the closing quote are doubled.
    auto quote = [](const std::string& text) {
        size_t backslashes = 0;
        while (backslashes < text.size() && text[text.size() - 1 - backslashes] == '\\')
            ++backslashes;
        return "\"" + text + std::string(backslashes, '\\') + "\"";
    };
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : " ") + quote(argument);
    return RunLine(program, line, scratch);
#else
    const std::string outPath = scratch.PathOf("tool.out");
    const std::string errPath = scratch.PathOf("tool.err");
    tRun run;
    // Started directly rather than through a shell: no quoting stands
    // between an argument and the program, and under valgrind, which follows
    // children, only the program itself pays for being traced.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&streams, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &streams, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, 0)) == -1 && errno == EINTR)
        {
        }
        if (ended == child && WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&streams);
    run.out = WithoutCarriageReturns(testfiles::ReadFile(outPath));
    run.err = WithoutValgrindNotes(WithoutCarriageReturns(testfiles::ReadFile(errPath)));
    // Fails the test even where it expects the program to fail, or does not
    // look at how it ended.
    if (RunningUnderValgrind() && run.exitCode == kValgrindErrorExit)
        ADD_FAILURE() << "valgrind found errors in " << program << ":\n" << run.err;
    return run;
#endif
}
#ifndef _WIN32
// The built programs `files` copied side by side into `directory`/bin,
// which others than the build's owner reach wherever the build tree is.
inline void InstallPrograms(const tTestDirectory& directory, std::initializer_list<const char*> files)
{
    const std::string built = testfiles::ProgramDirectory();
    directory.MakeDirectory("bin");
    for (const char* file : files)
        std::filesystem::copy_file(built + file, directory.PathOf(std::string("bin/") + file));
}

// The built programs `files` and the Linux bridge library copied side by side
// into `directory`/bin, as they are installed over the Linux library.
inline void InstallOverLinuxLibrary(const tTestDirectory& directory, std::initializer_list<const char*> files)
{
    InstallPrograms(directory, files);
    std::filesystem::copy_file(testfiles::ProgramDirectory() + "sysfs/libqmpcibrd.so",
                               directory.PathOf("bin/libqmpcibrd.so"));
}
#endif
} // namespace programrun
