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
    // The civil date of the day count, computed here: gmtime_r would open
    // the time zone file, a file the driver does not otherwise open.
    const int64_t seconds = static_cast<int64_t>(now.tv_sec);
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t ofDay = seconds - days * 86400;
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%06uZ", static_cast<unsigned>(year % 10000),
                  static_cast<unsigned>(month), static_cast<unsigned>(day), static_cast<unsigned>(ofDay / 3600),
                  static_cast<unsigned>(ofDay / 60 % 60), static_cast<unsigned>(ofDay % 60),
                  static_cast<unsigned>(now.tv_nsec / 1000));
}

uint32_t TraceProcessId()
{
    return static_cast<uint32_t>(getpid());
}

uint32_t TraceThreadId()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
