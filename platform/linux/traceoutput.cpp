#include "platform/traceoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/cancellation.h"

namespace
{
// Writes all of `text` to `descriptor`, resuming after interruptions.
bool WriteAll(int descriptor, const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(descriptor, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}
} // namespace

std::string ReadTraceSetting()
{
    const char* value = std::getenv(kTraceVariable);
    return value ? std::string(value) : std::string();
}

bool WriteTrace(tTraceSink sink, const char* path, const char* text, size_t length)
{
    // open, write and close are cancellation points: a host's cancellation
    // waits until the block is out and the descriptor closed.
    const tCancellationHeldOff heldOff;
    if (sink == tTraceSink::standardError)
        return WriteAll(STDERR_FILENO, text, length);
    if (sink != tTraceSink::file || path == nullptr || *path == '\0')
        return false;
    // Appending only, never through a symbolic link; without blocking, so a
    // FIFO put in the file's place cannot hold the call up.
    const int descriptor =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (descriptor < 0)
        return false;
    struct stat info;
    const bool regular = fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    const bool written = regular && WriteAll(descriptor, text, length);
    close(descriptor);
    return written;
}

void FormatTraceTime(char (&text)[kTraceTimeSize])
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc = {};
    gmtime_r(&now.tv_sec, &utc);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(now.tv_nsec / 1000));
}

uint32_t TraceProcessId()
{
    return static_cast<uint32_t>(getpid());
}

uint32_t TraceThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
