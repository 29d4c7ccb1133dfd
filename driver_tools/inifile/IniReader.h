// Reading a file or stream for the INI engine: which files are read, the
// encodings, the size limit, the blocks; the bytes go through the tokenizer
// into a target, the growable document (IniDocument.cpp) or the compact one
// (IniCompact.cpp). The results are the codes of IniDocument.h.
#pragma once

#include <cstdint>
#include <cstdio>

#include "driver_tools/inifile/IniTokenizer.h"

namespace ini
{
// What a read fills. Begin comes once the first bytes passed the encoding
// check, before any line; End after the last line, and also after a read
// that failed once begun, so that what was read is finished like a whole
// file (the multi-line join). A failure before Begin (the open, the status,
// the size at the open, a wide encoding) leaves the target untouched.
class iReadTarget : public iTokenSink
{
public:
    // `expected`: the bytes the source should give, 0 when unknown.
    virtual void Begin(uint64_t expected) = 0;
    // A result other than 0 is the read's, unless the read failed already.
    virtual int End() = 0;

protected:
    ~iReadTarget() = default;
};

int ReadFileInto(iReadTarget& target, const tOptions& options, const WCHAR* path, uint64_t sizeLimit);
// By a UTF-8 path, which names the file its UTF-16 form names; one that is
// not valid UTF-8 is kNotFound.
int ReadFileInto(iReadTarget& target, const tOptions& options, const char* utf8Path, uint64_t sizeLimit);
// From the stream's current position; more than sizeLimit bytes is kTooLarge.
int ReadStreamInto(iReadTarget& target, const tOptions& options, FILE* stream, uint64_t sizeLimit);
} // namespace ini
