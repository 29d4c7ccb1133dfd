// The status record: the outcome of every operation, owned by the caller and
// passed last. A plain structure with free functions; a record whose size is
// below kFullStatusSize keeps only its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/errorcodes.h"

struct tStatus
{
    uint32_t size;          // bytes the owner allocated; a full record has 164
    int32_t code;           // 0 success, < 0 error, > 0 warning
    char component[10];     // recording component, at most 9 characters
    char file[101];         // recording source file, at most 100 characters
    int32_t line;           // recording source line
    uint32_t extension[10]; // list ending at the first zero word
};

constexpr uint32_t kFullStatusSize = 164;
constexpr char kComponentName[] = "Vedovodiv";

static_assert(sizeof(tStatus) == kFullStatusSize, "status record is 164 bytes");
static_assert(offsetof(tStatus, size) == 0, "status layout");
static_assert(offsetof(tStatus, code) == 4, "status layout");
static_assert(offsetof(tStatus, component) == 8, "status layout");
static_assert(offsetof(tStatus, file) == 18, "status layout");
static_assert(offsetof(tStatus, line) == 120, "status layout");
static_assert(offsetof(tStatus, extension) == 124, "status layout");

inline bool IsError(const tStatus& status)
{
    return status.code < 0;
}
inline bool IsWarning(const tStatus& status)
{
    return status.code > 0;
}

// Returns the record to success with an empty site.
inline void ResetStatus(tStatus& status)
{
    status.code = 0;
    if (status.size < kFullStatusSize)
        return;
    status.component[0] = '\0';
    status.file[0] = '\0';
    status.line = 0;
    status.extension[0] = 0;
}

// Makes a full record holding success. Inline: every export makes one, and
// on the paths that record nothing it is only these few stores.
inline void InitStatus(tStatus& status)
{
    status.size = kFullStatusSize;
    ResetStatus(status);
}

// The set rule: the record takes `code` when it holds success and `code` is
// not 0, or when it holds a warning and `code` is an error. Returns whether it
// took the code. Long file texts are shortened to first 49 + ".." + last 49.
bool SetStatus(tStatus& status, int32_t code, const char* component, const char* file, int32_t line);

// Applies the set rule with the source's code and site; copies the extension
// list too when both records are full. Returns whether the destination took it.
bool MergeStatus(tStatus& destination, const tStatus& source);

// Records `code` with this component and the recording statement's file and line.
#define QM_RECORD(status, code) SetStatus((status), (code), kComponentName, __FILE__, __LINE__)

// Ends a try block: a lack of memory thrown inside it records `code` with
// this line as its site. Any other exception passes on.
#define QM_CATCH_MEMORY_AS(status, code)                                                                               \
    catch (const std::bad_alloc&)                                                                                      \
    {                                                                                                                  \
        QM_RECORD((status), (code));                                                                                   \
    }

// The same, recording -52000.
#define QM_CATCH_MEMORY(status) QM_CATCH_MEMORY_AS((status), qmapalerr_memoryFull)
