// The system's side of the driver's trace (source/Trace.h): where its setting
// is read from, the time, process and thread of a line, and the writing of a
// finished block of lines. Nothing here is called while tracing is off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The environment variable that switches the trace on.
constexpr char kTraceVariable[] = "VEDOVODIV_TRACE";
// On Windows, the same setting for hosts that are services: this value
// (REG_SZ) of HKEY_LOCAL_MACHINE, 32-bit view, read when the variable is
// unset or empty.
constexpr char kTraceRegistryKey[] = "SOFTWARE\\Vedovodiv";
constexpr char kTraceRegistryValue[] = "Trace";

// The setting as UTF-8: the variable, else (Windows only) the registry value;
// empty when neither is set or the text cannot be read. May throw
// std::bad_alloc.
std::string ReadTraceSetting();

enum class tTraceSink : uint8_t
{
    file,          // a file, by its UTF-8 path
    standardError, // the process's standard error stream
    debugger,      // OutputDebugStringW (Windows only)
};

// Writes `text` (UTF-8, `length` bytes, whole lines) to the sink in one
// write, whole or not at all as far as the system allows, never waiting for
// a reader:
// - a file is opened for appending (created when missing) and closed again,
//   and written only when it is a regular file whose last component is no
//   symbolic link (on Windows no reparse point);
// - a regular file, the trace's or standard error, first gets room for the
//   whole text where the system can reserve it, and a write cut all the same
//   is taken back out while nothing follows it;
// - a standard error stream that may block (pipe, terminal, socket) is
//   written without waiting on Linux, a pipe only when the text fits; on
//   Windows a write that has not ended within a moment is cancelled. After
//   a cut write the next begins with a line feed.
// Returns whether all of the text was written. Never throws, reports no
// error anywhere else. The caller serialises calls (source/Trace.cpp's lock).
bool WriteTrace(tTraceSink sink, const char* path, const char* text, size_t length);

// The current time in UTC, "2026-12-26T00:41:44.123456Z", with its NUL.
constexpr size_t kTraceTimeSize = 128;
void FormatTraceTime(char (&text)[kTraceTimeSize]);

// The numbers the system gives the calling process and thread.
uint32_t TraceProcessId();
uint32_t TraceThreadId();
