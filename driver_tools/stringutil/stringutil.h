// Conversion of texts between UTF-8, the system's ANSI code page and UTF-16.
// Each returns at once when the status holds an error, gives an empty out
// string for a null input (recording nothing), and on failure leaves the out
// string as it was. Codes:
//   -313325  the input is not valid text for the conversion
//   -313328  any other conversion failure
//   -52000   out of memory
#pragma once

#include <string>

#include "platform/status.h"
#include "platform/widestring.h"

// Selector for Utf8ToUtf16: which code page the narrow text is in.
constexpr int kCodePageAnsi = 0;
constexpr int kCodePageUtf8 = 1;

void Utf8ToUtf16(const char* text, tWString& out, int codePageSelector, tStatus& status);
void Utf16ToUtf8(const WCHAR* text, std::string& out, tStatus& status);
// Records what Utf8ToUtf16 would record when the text is not valid UTF-8,
// without converting it; nothing for a null text.
void CheckUtf8(const char* text, tStatus& status);
// Re-encodes a text of the ANSI code page as UTF-8.
void AnsiToUtf8(const char* text, std::string& out, tStatus& status);
