#include "bridge_libraries/tree/LastError.h"

#include <cstring>

#include "base/shown.h"
#include "bridge_libraries/api/qmpcibrd_codes.h"

namespace qmtree
{
namespace
{
// Plain storage: a thread-local object with a destructor would keep the
// library loaded until its thread ends.
struct tReason
{
    int32_t code;
    uint32_t length; // without the NUL
    char text[kMaxReasonBytes];
};
thread_local tReason t_Reason;

// The longest part of `text` up to `limit` bytes that ends at a character's
// boundary: no UTF-8 sequence is cut in two.
std::size_t CutAt(const char* text, std::size_t size, std::size_t limit)
{
    if (size <= limit)
        return size;
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    return length;
}
} // namespace

std::string ShownText(const char* text, std::size_t length, std::size_t limit)
{
    const std::size_t kept = CutAt(text, length, limit);
    const std::string shown = shown::Escaped(text, kept, shown::tEscapes::bytes);
    return kept < length ? shown + "..." : shown;
}

void ForgetReason()
{
    t_Reason.code = 0;
    t_Reason.length = 0;
}

void RecordReason(int32_t code, const std::string& reason)
{
    static const char kCut[] = "...";
    const std::size_t room = kMaxReasonBytes - 1;
    std::size_t length = CutAt(reason.data(), reason.size(), room);
    const bool cut = length < reason.size();
    if (cut)
        length = CutAt(reason.data(), reason.size(), room - (sizeof kCut - 1));
    std::memcpy(t_Reason.text, reason.data(), length);
    if (cut)
    {
        std::memcpy(t_Reason.text + length, kCut, sizeof kCut - 1);
        length += sizeof kCut - 1;
    }
    t_Reason.text[length] = '\0';
    t_Reason.length = static_cast<uint32_t>(length);
    t_Reason.code = code;
}

int32_t AnswerLastErrorText(int32_t* code, char* buffer, uint32_t* size)
{
    if (!code || !size)
        return QMPCIBRD_INVALID_PARAMETER;
    const tReason& reason = t_Reason;
    if (reason.code == 0 || reason.length == 0)
    {
        *code = 0;
        *size = 0;
        return 0;
    }
    *code = reason.code;
    const uint32_t needed = reason.length + 1;
    if (!buffer || *size < needed)
    {
        *size = needed;
        return QMPCIBRD_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, reason.text, needed);
    *size = needed;
    return 0;
}
} // namespace qmtree
