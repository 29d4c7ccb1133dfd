// Texts the commands share: error codes for people and for JSON, JSON
// strings, texts from outside shown safely, and paths as this system writes
// them.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

// "-52003 qmapalerr_unavailable: <sentence>", or the bare number for a code
// without a name.
std::string DescribeCode(int32_t code);
// A JSON string literal, always valid UTF-8 and reversible
// (base/jsonstring.h): a byte that is not part of valid UTF-8 becomes
// \uefXX (U+EF80 to U+EFFF, the byte plus 0xEF00), and a real character of
// that range is written as its three bytes so, which keeps every other
// character meaning itself; every control character is \u00XX.
std::string Json(const std::string& text);
// A text from outside (a file, a tree, a path) as the text outputs show it:
// exactly as it is, backslashes included, unless it holds a control byte
// (C0, DEL), a C1 control or a byte that is not part of valid UTF-8, or
// begins with a double quote (and so would pass for a quoted form); such a
// text is shown as QuotedForm gives it. No text can move the cursor, end a
// line or pass for another, and a Windows path can be pasted as printed.
std::string Shown(const std::string& text);
// Whether Shown gives `text` its quoted form.
bool NeedsQuoting(const std::string& text);
// `text` in double quotes with C's escapes, reading back to its bytes: \"
// and \\, \t \n \r, \xHH (two digits) for every other control byte and
// every byte that is not part of valid UTF-8 (a C1 control as its two
// bytes); other characters as they are (base/shown.h).
std::string QuotedForm(const std::string& text);
// A text from outside that the tool's words put in double quotes
// ("Path"="..."): "text" as it is when it holds no double quote and Shown
// shows it as it is, otherwise its quoted form, which has the quotes.
std::string ShownInQuotes(const std::string& text);
// `text` as one word of a command line the tool suggests, written so that
// it can be pasted into this platform's shell as printed and shown safely.
// Linux, POSIX sh: as it is when it holds only characters no shell gives a
// meaning to, else in single quotes ('\'' for a quote); a text Shown would
// quote as "$(printf '...')" with octal escapes for its bytes, and false for
// such a text that ends in a line feed, which that form would drop.
// Windows, cmd.exe and the C run-time's reading of arguments: in double
// quotes, the backslashes before a quote doubled and each % outside the
// quotes ("50"%"off"), so that cmd.exe expands no variable; false for a text
// holding a double quote or what Shown would quote, which no pasted line
// carries. On false nothing is written.
bool ShellWord(const std::string& text, std::string& word);
// "\"code\": N, \"name\": ..." for a JSON object.
std::string JsonCode(int32_t code);
// The path as people on this system write it: on Linux the driver's own
// backslash separators (of "PXIe Chassis\", say) become slashes. For
// display only; the driver's calls take the path as it is.
std::string DisplayPath(const std::string& path);
// DisplayPath, Shown.
std::string ShownPath(const std::string& path);
