// An INI file read into an engine document (driver_tools/inifile/IniDocument.h).
// Opened with exact names; the other options are the engine's defaults.
#pragma once

#include "driver_tools/inifile/iIniFile.h"

namespace ini
{
struct tDocument;
}

class cIniFile : public iIniFile
{
public:
    cIniFile() = default;
    ~cIniFile() override;
    cIniFile(const cIniFile&) = delete;
    cIniFile& operator=(const cIniFile&) = delete;

    void Open(const char* utf8Path, uint32_t flags, tStatus& status) override;
    void OpenW(const WCHAR* utf16Path, uint32_t flags, tStatus& status) override;
    void Close() override;
    void Save(tStatus& status) override;
    void Reset(tStatus& status) override;

    void GetStringW(const char* section, const char* key, tWString& value, tStatus& status) override;
    void GetString(const char* section, const char* key, std::string& value, tStatus& status) override;
    void SetStringW(const char* section, const char* key, const WCHAR* value, tStatus& status) override;
    void SetString(const char* section, const char* key, const char* value, tStatus& status) override;
    void GetHex(const char* section, const char* key, uint32_t& value, tStatus& status) override;
    void SetHex(const char* section, const char* key, uint32_t value, tStatus& status) override;
    void SetInt(const char* section, const char* key, int32_t value, tStatus& status) override;
    void SetUnsigned(const char* section, const char* key, uint32_t value, tStatus& status) override;
    void GetIntList(const char* section, const char* key, std::vector<int32_t>& values, tStatus& status) override;
    void SetIntList(const char* section, const char* key, const std::vector<int32_t>& values,
                    tStatus& status) override;

    // Whether the open document has the key in that section; records nothing.
    bool HasKey(const char* section, const char* key) const;

private:
    // The value of section/key, or null after recording why.
    const char* Lookup(const char* section, const char* key, tStatus& status) const;
    // Whether a change may go ahead, after recording why not.
    bool MayChange(tStatus& status) const;

    std::string m_Path;
    tWString m_PathW;
    ini::tDocument* m_Document = nullptr;
    bool m_ReadOnly = false;
};
