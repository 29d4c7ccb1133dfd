// Linux stand-in for the Win32 text conversion calls. Code pages: CP_UTF8 and
// CP_ACP, which is UTF-8 on Linux. Flags and errors as on Windows: invalid
// input with MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS fails with
// ERROR_NO_UNICODE_TRANSLATION (without the flag it becomes U+FFFD), too small
// an output fails with ERROR_INSUFFICIENT_BUFFER, an output size of 0 asks for
// the size needed. Include it through "platform/win32.h".
#pragma once

#include "platform/linux/win32_base.h"

#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int length, LPSTR text, int textLength,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
