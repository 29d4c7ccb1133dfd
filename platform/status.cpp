#include "platform/status.h"

#include <cstring>

namespace
{
constexpr size_t kFileKeep = 49; // characters kept on each side of ".."

// Copies up to sizeof(field) bytes of `text`, NUL-fills the rest and forces
// the last byte to NUL.
template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    size_t i = 0;
    for (; i < N && text[i] != '\0'; ++i)
        field[i] = text[i];
    for (; i < N; ++i)
        field[i] = '\0';
    field[N - 1] = '\0';
}
} // namespace

bool SetStatus(tStatus& status, int32_t code, const char* component, const char* file, int32_t line)
{
    const int32_t current = status.code;
    const bool takes = (current == 0 && code != 0) || (current > 0 && code < 0);
    if (!takes)
        return false;

    status.code = code;
    if (status.size < kFullStatusSize)
        return true;

    CopyField(status.component, component ? component : "");
    const char* fileText = file ? file : "";
    CopyField(status.file, fileText);
    const size_t length = std::strlen(fileText);
    if (length > sizeof(status.file) - 1)
    {
        status.file[kFileKeep] = '.';
        status.file[kFileKeep + 1] = '.';
        std::memcpy(status.file + kFileKeep + 2, fileText + length - kFileKeep, kFileKeep);
        status.file[sizeof(status.file) - 1] = '\0';
    }
    status.line = line;
    status.extension[0] = 0;
    return true;
}

bool MergeStatus(tStatus& destination, const tStatus& source)
{
    const bool sourceFull = source.size >= kFullStatusSize;
    if (!SetStatus(destination, source.code, sourceFull ? source.component : "", sourceFull ? source.file : "",
                   sourceFull ? source.line : 0))
        return false;

    if (sourceFull && destination.size >= kFullStatusSize)
    {
        for (size_t i = 0; i < sizeof(source.extension) / sizeof(source.extension[0]); ++i)
        {
            destination.extension[i] = source.extension[i];
            if (source.extension[i] == 0)
                break;
        }
    }
    return true;
}
