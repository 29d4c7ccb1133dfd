// Texts the commands share: error codes for people and for JSON, JSON
// strings, texts from outside shown safely, and paths as this system writes
// them.
#pragma once

#include <cstdint>
#include <string>

// "-52003 qmapalerr_unavailable: <sentence>", or the bare number for a code
// without a name.
std::string DescribeCode(int32_t code);
// A JSON string literal, always valid UTF-8 and reversible
// (platform/jsonstring.h): a byte that is not part of valid UTF-8 becomes
// \uefXX (U+EF80 to U+EFFF, the byte plus 0xEF00), and a real character of
// that range is written as its three bytes so, which keeps every other
// character meaning itself; every control character is \u00XX.
std::string Json(const std::string& text);
// A text from outside (a file, a tree, a path) as the text outputs show it:
// valid UTF-8 as it is, but a control byte (C0, DEL), a C1 control and a
// byte that is not part of valid UTF-8 as \xHH per byte, and a backslash as
// \\, so no text can move the cursor, end a line or forge an escape.
std::string Shown(const std::string& text);
// "\"code\": N, \"name\": ..." for a JSON object.
std::string JsonCode(int32_t code);
// The path as people on this system write it: on Linux the driver's own
// backslash separators (of "PXIe Chassis\", say) become slashes. For
// display only; the driver's calls take the path as it is.
std::string DisplayPath(const std::string& path);
// DisplayPath, Shown.
std::string ShownPath(const std::string& path);
// printf into a string.
std::string Printed(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
