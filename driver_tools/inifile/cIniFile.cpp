// Reading an INI file: opening it by either path form, closing it and the
// getters. A read-only file is read straight into the engine's compact form,
// a writable one into the growable document, which cIniFileEditing.cpp
// changes and saves.
#include "driver_tools/inifile/cIniFile.h"

#include <cstdint>
#include <new>

#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/stringutil/stringutil.h"
#include "platform/errorcodes.h"
#include "base/hexdigit.h"

iIniFile::~iIniFile() = default;

namespace
{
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

cIniFile::cGrowable::~cGrowable()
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
        OpenWritable(utf8Path, options, status);
    if (IsError(status))
        return;
    if (m_ReadResult == ini::kOutOfMemory)
        QM_RECORD(status, qmapalerr_memoryFull);
    else if (ini::IsTransientFailure(m_ReadResult))
        QM_RECORD(status, qmapalerr_busy);
    else if (m_ReadResult < 0)
        QM_RECORD(status, qmhwdberr_fileUnreadable);
}

void cIniFile::OpenReadOnly(const char* utf8Path, const ini::tOptions& options, tStatus& status)
{
    // Read by its UTF-8 path straight into the compact form, which keeps it
    // too: a read-only file may be kept for the life of the process. A path
    // without a wide form leaves an empty document open, as a writable open
    // does; a failed read leaves what it read, as the growable document would.
    CheckUtf8(utf8Path, status);
    int result;
    if (IsError(status))
        result = ini::CreateCompactDocument(options, utf8Path, m_Compact);
    else
        result = m_ReadResult = ini::ReadCompactFile(utf8Path, options, utf8Path, m_SizeLimit, m_Compact);
    if (result == ini::kNotCompact)
    {
        // Too large for 32-bit offsets: the growable document holds it.
        if (StartGrowable(utf8Path, options, status))
            m_ReadResult = ini::ReadFile(m_Growable->document, utf8Path, m_SizeLimit);
        return;
    }
    if (!m_Compact)
    {
        // Not even the block of what was read could be had.
        if (m_ReadResult == 0)
            m_ReadResult = ini::kOutOfMemory;
        QM_RECORD(status, qmhwdberr_memoryException);
        return;
    }
    delete m_Growable;
    m_Growable = nullptr;
}

void cIniFile::OpenWritable(const char* utf8Path, const ini::tOptions& options, tStatus& status)
{
    if (!StartGrowable(utf8Path, options, status))
        return;
    // Save writes by the wide path.
    Utf8ToUtf16(utf8Path, m_Growable->pathW, kCodePageUtf8, status);
    if (IsError(status))
        return;
    m_ReadResult = ini::ReadFile(m_Growable->document, utf8Path, m_SizeLimit);
}

bool cIniFile::MakeGrowable(const char* utf8Path, tStatus& status)
{
    try
    {
        if (!m_Growable)
            m_Growable = new cGrowable();
        m_Growable->pathW.clear();
        m_Growable->path = utf8Path;
        return true;
    }
    QM_CATCH_MEMORY(status)
    return false;
}

bool cIniFile::StartGrowable(const char* utf8Path, const ini::tOptions& options, tStatus& status)
{
    if (!MakeGrowable(utf8Path, status))
        return false;
    // Sized by the file when it is read. Owned by the object from here, since
    // a host's cancellation inside the read unwinds through this frame.
    m_Growable->document = ini::CreateDocument(options, 0);
    if (!m_Growable->document)
    {
        QM_RECORD(status, qmhwdberr_memoryException);
        return false;
    }
    return true;
}

std::string cIniFile::GetPath() const
{
    if (m_Compact)
        return ini::CompactLabel(m_Compact);
    return m_Growable ? m_Growable->path : std::string();
}

bool cIniFile::IsTransientFailure(int32_t code)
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

void cIniFile::GetHex(const char* section, const char* key, uint32_t& value, tStatus& status)
{
    const char* found = Lookup(section, key, status);
    if (found && !ParseHex(found, value))
        QM_RECORD(status, qmhwdberr_notANumber);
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

bool cIniFile::HasKey(const char* section, const char* key) const
{
    return Find(section, key) != nullptr;
}
