// The reason of a thread's latest failed call, kept by both bridge libraries
// for the optional entry point QmPciBrd_GetLastErrorText
// (bridge_libraries/api/qmpcibrd_api.h). Each thread has its own, in storage of fixed
// size that needs no cleanup, so a library unloaded while threads live on
// leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

namespace qmtree
{
// The most a reason holds, its NUL included; a longer one is cut, at a
// character's boundary, and ends in "...".
constexpr uint32_t kMaxReasonBytes = 4096;

// At the start of every entry point's call but GetLastErrorText: the thread
// has no reason until the call records one.
void ForgetReason();
// The call returns `code` because of `reason` (one line, already shown
// safely: no control character in it).
void RecordReason(int32_t code, const std::string& reason);
// QmPciBrd_GetLastErrorText's answer from the thread's reason.
int32_t AnswerLastErrorText(int32_t* code, char* buffer, uint32_t* size);
} // namespace qmtree
