#include "driver_tools/stringutil/stringutil.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/ascii.h"
#include "platform/errorcodes.h"
#include "platform/memoryallocation.h"
#include "platform/win32.h"

namespace
{
void RecordConversionFailure(tStatus& status)
{
    if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
        QM_RECORD(status, qmhwdberr_invalidText);
    else
        QM_RECORD(status, qmhwdberr_internal);
}

size_t WideLength(const WCHAR* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

template <class tString, class tChar>
void Assign(tString& out, const tChar* text, size_t length, tStatus& status)
{
    try
    {
        out.assign(text, length);
    }
    QM_CATCH_MEMORY(status)
}

// Whether the first `length` units are all ASCII, which reads the same in
// every encoding the conversions know: paths and names almost always are,
// and they are then copied unit by unit without a buffer of their own.
bool IsAscii(const WCHAR* text, size_t length)
{
    unsigned bits = 0;
    for (size_t i = 0; i < length; ++i)
        bits |= text[i];
    return bits < 0x80;
}

bool IsAscii(const char* text, size_t length)
{
    return IsAsciiBytes(text, length);
}

template <class tString, class tChar>
void AssignAscii(tString& out, const tChar* text, size_t length, tStatus& status)
{
    try
    {
        out.resize(length);
        for (size_t i = 0; i < length; ++i)
            out[i] = static_cast<typename tString::value_type>(text[i]);
    }
    QM_CATCH_MEMORY(status)
}
} // namespace

void Utf8ToUtf16(const char* text, tWString& out, int codePageSelector, tStatus& status)
{
    if (IsError(status))
        return;
    if (!text)
    {
        out.clear();
        return;
    }
    const size_t length = std::strlen(text);
    if (IsAscii(text, length))
    {
        AssignAscii(out, text, length, status);
        return;
    }
    const size_t room = length + 1;
    const tMemoryOwner<WCHAR> buffer = AllocateBlock<WCHAR>(room);
    if (!buffer.IsValid())
    {
        QM_RECORD(status, qmapalerr_memoryFull);
        return;
    }
    const UINT codePage = codePageSelector == kCodePageUtf8 ? CP_UTF8 : CP_ACP;
    const int converted =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, buffer.Get(), static_cast<int>(room));
    if (converted <= 0)
    {
        RecordConversionFailure(status);
        return;
    }
    Assign(out, buffer.Get(), static_cast<size_t>(converted) - 1, status);
}

void CheckUtf8(const char* text, tStatus& status)
{
    if (IsError(status) || !text)
        return;
    if (IsAscii(text, std::strlen(text)))
        return;
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) <= 0)
        RecordConversionFailure(status);
}

void Utf16ToUtf8(const WCHAR* text, std::string& out, tStatus& status)
{
    if (IsError(status))
        return;
    if (!text)
    {
        out.clear();
        return;
    }
    // Start at two bytes per unit and grow to 4n and 8n only when needed.
    const size_t length = WideLength(text);
    if (IsAscii(text, length))
    {
        AssignAscii(out, text, length, status);
        return;
    }
    const size_t units = length + 1;
    for (size_t factor = 1;; factor *= 2)
    {
        const size_t room = 2 * factor * units;
        const tMemoryOwner<char> buffer = AllocateBlock<char>(room);
        if (!buffer.IsValid())
        {
            QM_RECORD(status, qmapalerr_memoryFull);
            return;
        }
        const int converted = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, buffer.Get(),
                                                  static_cast<int>(room), nullptr, nullptr);
        if (converted > 0)
        {
            Assign(out, buffer.Get(), static_cast<size_t>(converted) - 1, status);
            return;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || factor > 2)
        {
            RecordConversionFailure(status);
            return;
        }
    }
}

void AnsiToUtf8(const char* text, std::string& out, tStatus& status)
{
    tWString wide;
    Utf8ToUtf16(text, wide, kCodePageAnsi, status);
    if (IsError(status))
        return;
    if (!text)
    {
        out.clear();
        return;
    }
    Utf16ToUtf8(wide.c_str(), out, status);
}
