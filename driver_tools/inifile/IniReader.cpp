#include "driver_tools/inifile/IniReader.h"

#include <cerrno>
#include <cstdint>

#include "platform/memoryallocation.h"
#include "platform/filereader.h"
#include "platform/win32owners.h"

namespace ini
{
namespace
{
// Files are read in blocks of this much on the stack, or of the larger size
// from the heap for a file larger than that (when it can be had): a small
// file is one read from the system, a large one fewer.
constexpr size_t kSmallBlockSize = 4096;
constexpr size_t kLargeBlockSize = 64 * 1024;

// Reads what `read` gives (up to a block at a time; fewer bytes only at the
// end or on a failure, which sets its flag) into the target, after the
// first bytes were checked for a byte-order mark.
template <class tRead>
int ReadBlocks(iReadTarget& target, const tOptions& options, tRead&& read, char* block, size_t blockSize,
               uint64_t sizeLimit, uint64_t expected)
{
    bool failed = false;
    size_t got = read(block, blockSize, failed);
    // The first bytes decide the encoding before any limit applies.
    const size_t headLength = got < 4 ? got : 4;
    if (failed && headLength < 4)
        return kReadError;
    if (headLength > sizeLimit)
        return kTooLarge;
    const unsigned char* head = reinterpret_cast<const unsigned char*>(block);
    const bool utf32 = headLength == 4 && ((head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0) ||
                                           (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF));
    const bool utf16 =
        headLength >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF));
    if (utf32 || utf16)
        return kBadEncoding;
    const size_t skip = (headLength >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) ? 3 : 0;

    target.Begin(expected);
    cTokenizer tokenizer(options, target);
    int result = tokenizer.Feed(block + skip, headLength - skip);
    uint64_t budget = sizeLimit - headLength;
    size_t offset = headLength; // of the block's bytes not fed yet
    for (;;)
    {
        const size_t rest = got - offset;
        // Checked before parsing, so an endless stream costs no memory.
        if (rest > budget)
        {
            result = kTooLarge;
            break;
        }
        budget -= rest;
        if (rest > 0)
            result = tokenizer.Feed(block + offset, rest);
        if (result != 0)
            break;
        if (got < blockSize)
        {
            if (failed)
                result = kReadError;
            break;
        }
        got = read(block, blockSize, failed);
        offset = 0;
    }
    if (result == 0)
        result = tokenizer.Finish();
    const int ended = target.End();
    return result != 0 ? result : ended;
}

// Whether the open that failed failed for lack of something the system
// gives out or for an I/O error: nothing is then known of the file.
// An open that failed with no reason at all is taken the same way (Wine's
// run-time library fails so when its stream table is full).
bool IsUnavailable(int error, DWORD systemError)
{
    return error == EMFILE || error == ENFILE || error == EIO || systemError == ERROR_TOO_MANY_OPEN_FILES ||
           systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION ||
           (error == 0 && systemError == ERROR_SUCCESS);
}

// Whether the file a failed open named is there (a directory, one that
// cannot be read) or not.
bool Exists(const WCHAR* path)
{
    WIN32_FIND_DATAW found;
    const tFindOwner search(FindFirstFileW(path, &found));
    return search.IsValid();
}

bool Exists(const char* utf8Path)
{
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, nullptr, 0);
    if (units <= 0)
        return false;
    const tMemoryOwner<WCHAR> path = AllocateBlock<WCHAR>(static_cast<size_t>(units));
    if (!path.IsValid())
        return false;
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8Path, -1, path.Get(), units);
    return Exists(path.Get());
}

template <class tChar>
int ReadNamedFile(iReadTarget& target, const tOptions& options, const tChar* path, uint64_t sizeLimit)
{
    // Cleared first: only what this open reports counts.
    errno = 0;
    SetLastError(ERROR_SUCCESS);
    // Declared before the file, which closes first on every way out, a
    // host's cancellation inside a read among them.
    char small[kSmallBlockSize];
    tMemoryOwner<char> large;
    tFileReader file;
    if (!file.Open(path))
    {
        const int error = errno;
        const DWORD systemError = GetLastError();
        if (error == ENOMEM)
            return kOutOfMemory;
        if (IsUnavailable(error, systemError))
            return kUnavailable;
        return Exists(path) ? kCannotOpen : kNotFound;
    }
    // A pipe or device could block the reader or never end.
    if (!file.Known())
        return kReadError;
    if (!file.IsRegularFile())
        return kNotRegularFile;
    if (file.Size() < 0 || static_cast<uint64_t>(file.Size()) > sizeLimit)
        return kTooLarge;
    const uint64_t size = static_cast<uint64_t>(file.Size());
    char* block = small;
    size_t blockSize = sizeof small;
    if (size > kLargeBlockSize && (large = AllocateBlock<char>(kLargeBlockSize)).IsValid())
    {
        block = large.Get();
        blockSize = kLargeBlockSize;
    }
    const auto read = [&file](char* buffer, size_t count, bool& failed) { return file.Read(buffer, count, failed); };
    return ReadBlocks(target, options, read, block, blockSize, sizeLimit, size);
}
} // namespace

int ReadFileInto(iReadTarget& target, const tOptions& options, const WCHAR* path, uint64_t sizeLimit)
{
    return ReadNamedFile(target, options, path, sizeLimit);
}

int ReadFileInto(iReadTarget& target, const tOptions& options, const char* utf8Path, uint64_t sizeLimit)
{
    return ReadNamedFile(target, options, utf8Path, sizeLimit);
}

int ReadStreamInto(iReadTarget& target, const tOptions& options, FILE* stream, uint64_t sizeLimit)
{
    char block[kSmallBlockSize];
    const auto read = [stream](char* buffer, size_t size, bool& failed) {
        const size_t got = std::fread(buffer, 1, size, stream);
        if (got < size && std::ferror(stream))
            failed = true;
        return got;
    };
    return ReadBlocks(target, options, read, block, sizeof block, sizeLimit, 0);
}
} // namespace ini
