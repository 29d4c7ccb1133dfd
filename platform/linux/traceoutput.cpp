#include "platform/traceoutput.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/cancellation.h"

namespace
{
// The signals a failed write raises, SIGPIPE (no reader) and SIGXFSZ (past
// the file size limit): held while the trace writes and taken back when the
// write raised them, so that a trace never ends its host.
class tWriteSignalsHeld
{
public:
    tWriteSignalsHeld()
    {
        sigemptyset(&m_Held);
        sigaddset(&m_Held, SIGPIPE);
        sigaddset(&m_Held, SIGXFSZ);
        sigemptyset(&m_PendingBefore);
        m_Holding = pthread_sigmask(SIG_BLOCK, &m_Held, &m_Previous) == 0;
        if (m_Holding)
            sigpending(&m_PendingBefore);
    }
    ~tWriteSignalsHeld()
    {
        if (!m_Holding)
            return;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (const int signal : {SIGPIPE, SIGXFSZ})
            if (sigismember(&pending, signal) == 1 && sigismember(&m_PendingBefore, signal) != 1)
            {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signal);
                const struct timespec now = {0, 0};
                while (sigtimedwait(&one, nullptr, &now) < 0 && errno == EINTR)
                {
                }
            }
        pthread_sigmask(SIG_SETMASK, &m_Previous, nullptr);
    }
    tWriteSignalsHeld(const tWriteSignalsHeld&) = delete;
    tWriteSignalsHeld& operator=(const tWriteSignalsHeld&) = delete;

private:
    sigset_t m_Held;
    sigset_t m_Previous;
    sigset_t m_PendingBefore;
    bool m_Holding = false;
};

// Takes the `written` bytes of a cut write back out of the regular file
// `descriptor`, when they are still its last: nothing else was appended
// since.
void TakeBack(int descriptor, size_t written)
{
    const off_t end = lseek(descriptor, 0, SEEK_CUR);
    struct stat info;
    if (end < static_cast<off_t>(written) || fstat(descriptor, &info) != 0 || info.st_size != end)
        return;
    const off_t start = end - static_cast<off_t>(written);
    if (ftruncate(descriptor, start) == 0)
        lseek(descriptor, start, SEEK_SET);
}

// Writes `text` to the regular file `descriptor` in one write, whole or not
// at all: room for all of it is asked for first, so that a full disk
// refuses the text before a byte of it is written, and a write cut all the
// same (a file system that cannot reserve room, the file size limit) is
// taken back.
bool WriteWhole(int descriptor, const char* text, size_t length)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0)
        return false;
    if (fallocate(descriptor, FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(length)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT))
        return false;
    ssize_t written;
    do
        written = write(descriptor, text, length);
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(length))
        return true;
    if (written > 0)
        TakeBack(descriptor, static_cast<size_t>(written));
    return false;
}

// Whether the pipe `descriptor` has room for `length` bytes now. Its unread
// bytes fill whole pages, but the first and the last of those pages may be
// partly empty and still taken.
bool PipeHasRoom(int descriptor, size_t length)
{
    const int capacity = fcntl(descriptor, F_GETPIPE_SZ);
    int unread = 0;
    const long page = sysconf(_SC_PAGESIZE);
    if (capacity <= 0 || page <= 0 || ioctl(descriptor, FIONREAD, &unread) != 0 || unread < 0)
        return false;
    const size_t taken = (static_cast<size_t>(unread) / static_cast<size_t>(page) + 2) * static_cast<size_t>(page);
    return taken <= static_cast<size_t>(capacity) && length <= static_cast<size_t>(capacity) - taken;
}

// Set when a write to the standard error stream was cut: the next one
// begins with a line feed, so that the cut line stands alone. Guarded by
// the trace's lock, like every write.
bool g_StandardErrorCut = false;

// Writes `text` to a standard error stream that may block (a pipe, a FIFO,
// a terminal, a socket) without waiting: through a description of its own
// without blocking (the host's is shared and stays as it is), and to a
// pipe only when it has room, so that a line of a pipe is whole or absent.
bool WriteWithoutWaiting(const struct stat& stream, const char* text, size_t length)
{
    struct iovec parts[2] = {{const_cast<char*>("\n"), 1}, {const_cast<char*>(text), length}};
    struct iovec* first = g_StandardErrorCut ? parts : parts + 1;
    const int count = g_StandardErrorCut ? 2 : 1;
    const size_t total = length + (g_StandardErrorCut ? 1 : 0);
    ssize_t written = -1;
    if (S_ISSOCK(stream.st_mode))
    {
        struct msghdr message = {};
        message.msg_iov = first;
        message.msg_iovlen = static_cast<size_t>(count);
        do
            written = sendmsg(STDERR_FILENO, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        while (written < 0 && errno == EINTR);
    }
    else
    {
        // The stream opened anew: a FIFO without a reader refuses this open.
        const int descriptor = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        struct stat info;
        // The same file, and for a pipe a write of at most PIPE_BUF bytes
        // (one that the system writes whole or not at all) or room for all.
        if (fstat(descriptor, &info) == 0 && info.st_dev == stream.st_dev && info.st_ino == stream.st_ino &&
            (!S_ISFIFO(info.st_mode) || total <= PIPE_BUF || PipeHasRoom(descriptor, total)))
            do
                written = writev(descriptor, first, count);
            while (written < 0 && errno == EINTR);
        close(descriptor);
    }
    if (written > 0)
        g_StandardErrorCut = static_cast<size_t>(written) < total;
    return written == static_cast<ssize_t>(total);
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
    const tWriteSignalsHeld signalsHeld;
    if (sink == tTraceSink::standardError)
    {
        struct stat stream;
        if (fstat(STDERR_FILENO, &stream) != 0)
            return false;
        return S_ISREG(stream.st_mode) ? WriteWhole(STDERR_FILENO, text, length)
                                       : WriteWithoutWaiting(stream, text, length);
    }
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
    const bool written = regular && WriteWhole(descriptor, text, length);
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
