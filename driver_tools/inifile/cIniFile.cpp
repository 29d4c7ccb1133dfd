#include "driver_tools/inifile/cIniFile.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <thread>

#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/stringutil/stringutil.h"
#include "platform/errorcodes.h"
#include "platform/hexdigit.h"
#include "platform/owner.h"

iIniFile::~iIniFile() = default;

namespace
{
using tDocumentOwner = tOwner<tCloseTraits<ini::tDocument*, &ini::DestroyDocument>>;

constexpr int kSaveAttempts = 5;
constexpr std::chrono::milliseconds kSaveRetryDelay{5};

// The whole text as a 32-bit hexadecimal number, "0x" allowed.
bool ParseHex(const char* text, uint32_t& value)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (!*text)
        return false;
    uint64_t result = 0;
    for (; *text; ++text)
    {
        const int digit = HexDigitValue(*text);
        if (digit < 0)
            return false;
        result = result * 16 + static_cast<uint64_t>(digit);
        if (result > 0xFFFFFFFFu)
            return false;
    }
    value = static_cast<uint32_t>(result);
    return true;
}

// [begin, end) as a signed 32-bit decimal number, white space around allowed.
bool ParseDecimal(const char* begin, const char* end, int32_t& value)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    bool negative = false;
    if (begin < end && (*begin == '-' || *begin == '+'))
        negative = *begin++ == '-';
    if (begin == end)
        return false;
    int64_t result = 0;
    for (; begin < end; ++begin)
    {
        if (*begin < '0' || *begin > '9')
            return false;
        result = result * 10 + (*begin - '0');
        if (result > int64_t{0x80000000})
            return false;
    }
    if (negative)
        result = -result;
    if (result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}
} // namespace

cIniFile::tGrowable::~tGrowable()
{
    ini::DestroyDocument(document);
}

cIniFile::~cIniFile()
{
    Close();
    delete m_Growable;
}

void cIniFile::Open(const char* utf8Path, uint32_t flags, tStatus& status)
{
    if (IsError(status))
        return;
    m_ReadResult = 0;
    if (!utf8Path || !*utf8Path)
    {
        QM_RECORD(status, qmhwdberr_emptyPath);
        return;
    }
    Close();
    m_ReadOnly = (flags & kIniFileReadOnly) != 0;
    ini::tOptions options = ini::DefaultOptions();
    options.exactNames = true;
    if (m_ReadOnly)
        OpenReadOnly(utf8Path, options, status);
    else
        OpenGrowable(utf8Path, options, status);
    if (IsError(status))
        return;
    if (m_ReadResult == ini::kOutOfMemory)
        QM_RECORD(status, qmapalerr_memoryFull);
    else if (ini::IsPassingFailure(m_ReadResult))
        QM_RECORD(status, qmapalerr_busy);
    else if (m_ReadResult < 0)
        QM_RECORD(status, qmhwdberr_fileUnreadable);
}

void cIniFile::OpenReadOnly(const char* utf8Path, const ini::tOptions& options, tStatus& status)
{
    // Sized by the file when it is read, and condensed once read: a read-only
    // file may be kept for the life of the process. Owned here, since a
    // host's cancellation inside the read unwinds through this frame.
    tDocumentOwner document(ini::CreateDocument(options, 0));
    if (!document.IsValid())
    {
        QM_RECORD(status, qmhwdberr_memoryException);
        return;
    }
    // Read by its UTF-8 path: only Save uses the wide one. A path without a
    // wide form leaves the empty document open, as a writable open does.
    CheckUtf8(utf8Path, status);
    if (!IsError(status))
        m_ReadResult = ini::ReadFile(document.Get(), utf8Path, m_SizeLimit);
    // Whatever the read left is condensed, so that lookups find the same
    // after a failed read as before. A document too large for the compact
    // form, or when memory for it runs out, stays as it is.
    const int condensed = ini::CondenseDocument(document.Get(), utf8Path, m_Compact);
    if (condensed == 0)
    {
        delete m_Growable;
        m_Growable = nullptr;
        return;
    }
    if (condensed == ini::kOutOfMemory && m_ReadResult == 0)
        m_ReadResult = condensed;
    if (MakeGrowable(utf8Path, status))
        m_Growable->document = document.Release();
}

bool cIniFile::MakeGrowable(const char* utf8Path, tStatus& status)
{
    try
    {
        if (!m_Growable)
            m_Growable = new tGrowable();
        m_Growable->pathW.clear();
        m_Growable->path = utf8Path;
        return true;
    }
    QM_CATCH_MEMORY(status)
    return false;
}

void cIniFile::OpenGrowable(const char* utf8Path, const ini::tOptions& options, tStatus& status)
{
    if (!MakeGrowable(utf8Path, status))
        return;
    m_Growable->document = ini::CreateDocument(options, 0);
    if (!m_Growable->document)
    {
        QM_RECORD(status, qmhwdberr_memoryException);
        return;
    }
    Utf8ToUtf16(utf8Path, m_Growable->pathW, kCodePageUtf8, status);
    if (IsError(status))
        return;
    m_ReadResult = ini::ReadFile(m_Growable->document, utf8Path, m_SizeLimit);
}

std::string cIniFile::GetPath() const
{
    if (m_Compact)
        return ini::CompactLabel(m_Compact);
    return m_Growable ? m_Growable->path : std::string();
}

bool cIniFile::IsPassingFailure(int32_t code)
{
    return code == qmapalerr_memoryFull || code == qmhwdberr_memoryException || code == qmapalerr_busy;
}

void cIniFile::OpenW(const WCHAR* utf16Path, uint32_t flags, tStatus& status)
{
    if (IsError(status))
        return;
    if (!utf16Path || !*utf16Path)
    {
        QM_RECORD(status, qmhwdberr_emptyPath);
        return;
    }
    std::string utf8Path;
    Utf16ToUtf8(utf16Path, utf8Path, status);
    if (IsError(status))
        return;
    Open(utf8Path.c_str(), flags, status);
}

void cIniFile::Close()
{
    ini::DestroyCompactDocument(m_Compact);
    m_Compact = nullptr;
    if (m_Growable)
    {
        ini::DestroyDocument(m_Growable->document);
        m_Growable->document = nullptr;
    }
}

void cIniFile::Save(tStatus& status)
{
    if (!MayChange(status))
        return;
    if (m_Growable->pathW.empty())
    {
        QM_RECORD(status, qmhwdberr_emptyPath);
        return;
    }
    // Another process may hold the file for a moment; a document the format
    // cannot express will not get better by waiting.
    for (int attempt = 1;; ++attempt)
    {
        const int result = ini::WriteFile(m_Growable->document, m_Growable->pathW.c_str());
        if (result == 0)
            return;
        if (result == ini::kNotWritable || attempt == kSaveAttempts)
            break;
        std::this_thread::sleep_for(kSaveRetryDelay);
    }
    QM_RECORD(status, qmhwdberr_writeFailed);
}

void cIniFile::Reset(tStatus& status)
{
    if (IsError(status))
        return;
    if (m_ReadOnly && IsOpen())
    {
        QM_RECORD(status, qmhwdberr_readOnly);
        return;
    }
    try
    {
        if (!m_Growable)
            m_Growable = new tGrowable();
    }
    QM_CATCH_MEMORY_AS(status, qmhwdberr_memoryException)
    if (IsError(status))
        return;
    ini::tDocument* fresh = ini::CreateDocument();
    if (!fresh)
    {
        QM_RECORD(status, qmhwdberr_memoryException);
        return;
    }
    Close();
    m_Growable->document = fresh;
}

const char* cIniFile::Lookup(const char* section, const char* key, tStatus& status) const
{
    if (IsError(status))
        return nullptr;
    if (!IsOpen())
    {
        QM_RECORD(status, qmhwdberr_fileNotOpen);
        return nullptr;
    }
    const char* value = Find(section, key);
    if (!value)
        QM_RECORD(status, qmhwdberr_notFound);
    return value;
}

const char* cIniFile::Find(const char* section, const char* key) const
{
    if (m_Compact)
        return ini::FindCompactValue(m_Compact, ini::FindCompactSection(m_Compact, section), key);
    const ini::tItem* item = ini::FindItem(ini::FindSection(Document(), section), key);
    return item ? item->value : nullptr;
}

bool cIniFile::MayChange(tStatus& status) const
{
    if (IsError(status))
        return false;
    if (!IsOpen())
    {
        QM_RECORD(status, qmhwdberr_fileNotOpen);
        return false;
    }
    if (m_ReadOnly)
    {
        QM_RECORD(status, qmhwdberr_readOnly);
        return false;
    }
    return true;
}

void cIniFile::GetStringW(const char* section, const char* key, tWString& value, tStatus& status)
{
    const char* found = Lookup(section, key, status);
    if (!found)
        return;
    tWString converted;
    Utf8ToUtf16(found, converted, kCodePageUtf8, status);
    if (!IsError(status))
        value.swap(converted);
}

void cIniFile::GetString(const char* section, const char* key, std::string& value, tStatus& status)
{
    const char* found = Lookup(section, key, status);
    if (!found)
        return;
    try
    {
        value = found;
    }
    QM_CATCH_MEMORY(status)
}

void cIniFile::SetStringW(const char* section, const char* key, const WCHAR* value, tStatus& status)
{
    if (!MayChange(status))
        return;
    if (!value)
    {
        QM_RECORD(status, qmhwdberr_writeFailed);
        return;
    }
    std::string converted;
    Utf16ToUtf8(value, converted, status);
    SetString(section, key, converted.c_str(), status);
}

void cIniFile::SetString(const char* section, const char* key, const char* value, tStatus& status)
{
    if (!MayChange(status))
        return;
    const int result = ini::SetValue(Document(), section, key, value);
    if (result == ini::kOutOfMemory)
        QM_RECORD(status, qmapalerr_memoryFull);
    else if (result != 0)
        QM_RECORD(status, qmhwdberr_writeFailed);
}

void cIniFile::GetHex(const char* section, const char* key, uint32_t& value, tStatus& status)
{
    const char* found = Lookup(section, key, status);
    if (found && !ParseHex(found, value))
        QM_RECORD(status, qmhwdberr_notANumber);
}

void cIniFile::SetHex(const char* section, const char* key, uint32_t value, tStatus& status)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#" PRIx32, value);
    SetString(section, key, text, status);
}

void cIniFile::SetInt(const char* section, const char* key, int32_t value, tStatus& status)
{
    char text[16];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    SetString(section, key, text, status);
}

void cIniFile::SetUnsigned(const char* section, const char* key, uint32_t value, tStatus& status)
{
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    SetString(section, key, text, status);
}

void cIniFile::GetIntList(const char* section, const char* key, std::vector<int32_t>& values, tStatus& status)
{
    const char* found = Lookup(section, key, status);
    if (!found)
        return;
    try
    {
        std::vector<int32_t> parsed;
        if (*found)
        {
            for (const char* begin = found;;)
            {
                const char* end = begin;
                while (*end && *end != ',')
                    ++end;
                int32_t number;
                if (!ParseDecimal(begin, end, number))
                {
                    QM_RECORD(status, qmhwdberr_notANumber);
                    return;
                }
                parsed.push_back(number);
                if (!*end)
                    break;
                begin = end + 1;
            }
        }
        values.swap(parsed);
    }
    QM_CATCH_MEMORY(status)
}

void cIniFile::SetIntList(const char* section, const char* key, const std::vector<int32_t>& values, tStatus& status)
{
    if (!MayChange(status))
        return;
    std::string text;
    try
    {
        char number[16];
        for (size_t i = 0; i < values.size(); ++i)
        {
            std::snprintf(number, sizeof number, i == 0 ? "%" PRId32 : ",%" PRId32, values[i]);
            text += number;
        }
    }
    QM_CATCH_MEMORY(status)
    // Does nothing after a lack of memory.
    SetString(section, key, text.c_str(), status);
}

bool cIniFile::HasKey(const char* section, const char* key) const
{
    return Find(section, key) != nullptr;
}
