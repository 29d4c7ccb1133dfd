// The reason of a thread's latest failed call, kept by both bridge libraries
// for the optional entry point QmPciBrd_GetLastErrorText
// (bridge_libraries/api/qmpcibrd_api.h). Each thread has its own, in storage of fixed
// size that needs no cleanup, so a library unloaded while threads live on
// leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmtree
{
// The most a reason holds, its NUL included; a longer one is cut, at a
// character's boundary, and ends in "...".
constexpr uint32_t kMaxReasonBytes = 4096;

// A text from outside (a path, a file's contents, a link's target, the words
// of a line) as a reason or a log line quotes it: valid UTF-8 as it is, each
// byte of a control character or of no valid UTF-8 as \xHH, a backslash as
// \\ (base/shown.h). A library shows each such text so as it puts it in, since
// it alone knows its own words from what it quotes; a reason is then one
// line that nobody escapes again. Longer than `limit` bytes, the text is cut
// at a character's boundary and ends in "...".
std::string ShownText(const char* text, std::size_t length, std::size_t limit = SIZE_MAX);
inline std::string ShownText(const std::string& text, std::size_t limit = SIZE_MAX)
{
    return ShownText(text.data(), text.size(), limit);
}

// At the start of every entry point's call but GetLastErrorText: the thread
// has no reason until the call records one.
void ForgetReason();
// The call returns `code` because of `reason` (one line, every text from
// outside in it shown by ShownText).
void RecordReason(int32_t code, const std::string& reason);
// QmPciBrd_GetLastErrorText's answer from the thread's reason.
int32_t AnswerLastErrorText(int32_t* code, char* buffer, uint32_t* size);
} // namespace qmtree
