// Editing an INI file: the setters, Reset and Save. The driver opens every
// file read-only and never comes here; these are the class's slots for a
// caller that writes INI files.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "driver_tools/inifile/IniDocument.h"
#include "driver_tools/inifile/cIniFile.h"
#include "driver_tools/stringutil/stringutil.h"
#include "platform/errorcodes.h"

namespace
{
constexpr int kSaveAttempts = 5;
constexpr std::chrono::milliseconds kSaveRetryDelay{5};
} // namespace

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
            m_Growable = new cGrowable();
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
