// The abstract INI file: one file opened by path, its values answered by
// section and key, failures recorded in the caller's status record.
// Operations that find an error in the status do nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/widestring.h"

// Bit 0 of the open flags: the file is opened read-only; every change then
// records -313318.
constexpr uint32_t kIniFileReadOnly = 0x1;

class iIniFile
{
public:
    virtual ~iIniFile();

    // Opens by UTF-8 path: -313315 empty or missing path, -313314 no
    // document, -313316 the file cannot be read (the document then keeps
    // what was read), -52000 out of memory, conversion codes of the path.
    virtual void Open(const char* utf8Path, uint32_t flags, tStatus& status) = 0;
    // Converts the UTF-16 path and opens through Open (-313315 when empty).
    virtual void OpenW(const WCHAR* utf16Path, uint32_t flags, tStatus& status) = 0;
    // Frees the document, if any.
    virtual void Close() = 0;
    // Writes the document to its file, up to 5 attempts 5 ms apart:
    // -313317 no file open, -313318 read-only, -313319 the save failed.
    virtual void Save(tStatus& status) = 0;
    // Replaces the document by an empty one with the engine's default
    // settings: -313318 read-only, -313314 no document.
    virtual void Reset(tStatus& status) = 0;

    // Getters: -313317 no file open, -313322 section or key missing,
    // -313323 not a number; the out value is unchanged on failure.
    virtual void GetStringW(const char* section, const char* key, tWString& value, tStatus& status) = 0;
    virtual void GetString(const char* section, const char* key, std::string& value, tStatus& status) = 0;
    // Setters: -313317 no file open, -313318 read-only, -313319 the value
    // cannot be stored (a text the file format cannot hold).
    virtual void SetStringW(const char* section, const char* key, const WCHAR* value, tStatus& status) = 0;
    virtual void SetString(const char* section, const char* key, const char* value, tStatus& status) = 0;
    // Hexadecimal, with or without "0x"; written "%#x".
    virtual void GetHex(const char* section, const char* key, uint32_t& value, tStatus& status) = 0;
    virtual void SetHex(const char* section, const char* key, uint32_t value, tStatus& status) = 0;
    // Written "%d" and "%u".
    virtual void SetInt(const char* section, const char* key, int32_t value, tStatus& status) = 0;
    virtual void SetUnsigned(const char* section, const char* key, uint32_t value, tStatus& status) = 0;
    // Decimal numbers separated by commas, written "%d" then ",%d".
    virtual void GetIntList(const char* section, const char* key, std::vector<int32_t>& values, tStatus& status) = 0;
    virtual void SetIntList(const char* section, const char* key, const std::vector<int32_t>& values,
                            tStatus& status) = 0;
};
