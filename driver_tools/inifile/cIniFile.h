// An INI file read into an engine document (driver_tools/inifile/IniDocument.h).
// Opened with exact names; the other options are the engine's defaults. A
// file opened read-only is read straight into the engine's compact form,
// with its UTF-8 path inside, and no wide path; a writable one into the
// growable document. Opening and reading are cIniFile.cpp's; the setters,
// Reset and Save, which the driver never calls, are cIniFileEditing.cpp's.
// Open records -313316 when the file is missing, cannot be opened, is not a
// regular file, is larger than the size limit or is not INI; -52000 when
// memory runs out; and -52031 when the read failed for a reason that says
// nothing about the file (no descriptor, handle or stream left, a lock held
// by another process, an I/O error), so reading it again later may succeed.
#pragma once

#include <cstdint>
#include <string>

#include "driver_tools/inifile/iIniFile.h"

namespace ini
{
struct tDocument;
struct tCompactDocument;
struct tOptions;
} // namespace ini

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
    void SetIntList(const char* section, const char* key, const std::vector<int32_t>& values, tStatus& status) override;

    // Whether the open document has the key in that section; records nothing.
    bool HasKey(const char* section, const char* key) const;

    // The UTF-8 path of the latest Open, as it was given ("" before any, and
    // for a read-only file after Close, whose path goes with its document).
    std::string GetPath() const;

    // The INI engine's result of the latest read (0 when it succeeded or no
    // read was made), for a caller that wants to know why an Open failed.
    int GetReadResult() const { return m_ReadResult; }

    // Whether an error Open records says nothing about the file itself, so
    // that the same file may be read later: -52000, -313314 and -52031.
    static bool IsTransientFailure(int32_t code);

protected:
    // Files larger than this many bytes are not read (Open records -313316).
    void SetSizeLimit(uint64_t bytes) { m_SizeLimit = bytes; }
    // The value of section/key, valid until the document changes or closes,
    // or null after recording why (-313322 when missing): what GetString
    // reads, without a copy.
    const char* Lookup(const char* section, const char* key, tStatus& status) const;

private:
    // Whether a change may go ahead, after recording why not.
    bool MayChange(tStatus& status) const;
    // The value of section/key in whichever form the document is, or null.
    const char* Find(const char* section, const char* key) const;
    // The two ways Open reads: into a compact document, or a growable one.
    void OpenReadOnly(const char* utf8Path, const ini::tOptions& options, tStatus& status);
    void OpenWritable(const char* utf8Path, const ini::tOptions& options, tStatus& status);
    // The growable state, made when missing, with this path and no wide one
    // yet, its document left as it is; false after recording a lack of memory.
    bool MakeGrowable(const char* utf8Path, tStatus& status);
    // The same with a new, empty growable document of these options, sized
    // by the file it reads; false after recording why not.
    bool StartGrowable(const char* utf8Path, const ini::tOptions& options, tStatus& status);

    // A writable file's document and paths (the wide one for Save), or a
    // read-only one's when it is too large for the compact form.
    struct cGrowable
    {
        cGrowable() = default;
        ~cGrowable();
        cGrowable(const cGrowable&) = delete;
        cGrowable& operator=(const cGrowable&) = delete;

        ini::tDocument* document = nullptr; // owned
        std::string path;
        tWString pathW;
    };
    ini::tDocument* Document() const { return m_Growable ? m_Growable->document : nullptr; }
    bool IsOpen() const { return m_Compact || Document(); }

    cGrowable* m_Growable = nullptr;
    ini::tCompactDocument* m_Compact = nullptr;
    uint64_t m_SizeLimit = UINT64_MAX;
    int m_ReadResult = 0;
    bool m_ReadOnly = false;
};
