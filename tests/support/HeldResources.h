// Takes away what opening a file needs, the way a busy host can: on Linux
// every file descriptor the process may still open, on Windows every stream
// of the C run-time library. With cDescriptorsHeldMidScan (Linux) the
// descriptors go while the driver is inside a scan, once it has read a
// given number of files of a directory: its listing has succeeded by then.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/memoryallocation.h"
#endif

namespace heldresources
{
#ifdef _WIN32
// Opens streams until the run-time library has none left.
class cHeldStreams
{
public:
    cHeldStreams() = default;
    ~cHeldStreams() { Release(); }
    cHeldStreams(const cHeldStreams&) = delete;
    cHeldStreams& operator=(const cHeldStreams&) = delete;

    void Hold()
    {
        while (FILE* stream = _wfopen(L"NUL", L"rb"))
            m_Streams.push_back(stream);
    }
    void Release()
    {
        for (FILE* stream : m_Streams)
            std::fclose(stream);
        m_Streams.clear();
    }
    size_t Count() const { return m_Streams.size(); }

private:
    std::vector<FILE*> m_Streams;
};
#else
// Opens descriptors until the process may open no more. The soft limit is
// lowered first so that this takes a handful of descriptors, not a million.
class cHeldDescriptors
{
public:
    cHeldDescriptors() = default;
    ~cHeldDescriptors() { Release(); }
    cHeldDescriptors(const cHeldDescriptors&) = delete;
    cHeldDescriptors& operator=(const cHeldDescriptors&) = delete;

    bool IsHeld() const { return m_IsHeld; }
    void Hold()
    {
        if (m_IsHeld)
            return;
        getrlimit(RLIMIT_NOFILE, &m_Saved);
        const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree >= 0)
            close(lowestFree);
        rlimit lowered = m_Saved;
        if (lowestFree >= 0 && static_cast<rlim_t>(lowestFree) + 8 < lowered.rlim_cur)
            lowered.rlim_cur = static_cast<rlim_t>(lowestFree) + 8;
        setrlimit(RLIMIT_NOFILE, &lowered);
        m_Descriptors.reserve(static_cast<size_t>(lowered.rlim_cur));
        for (;;)
        {
            const int descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (descriptor < 0)
                break;
            m_Descriptors.push_back(descriptor);
        }
        m_IsHeld = true;
    }
    void Release()
    {
        if (!m_IsHeld)
            return;
        for (const int descriptor : m_Descriptors)
            close(descriptor);
        m_Descriptors.clear();
        setrlimit(RLIMIT_NOFILE, &m_Saved);
        m_IsHeld = false;
    }
    size_t Count() const { return m_Descriptors.size(); }

private:
    std::vector<int> m_Descriptors;
    rlimit m_Saved{};
    bool m_IsHeld = false;
};

// What happened to the entries of one directory since the watch began, as
// inotify reports it. Events are queued before the call that caused them
// returns, so the thread that caused them always finds them.
class cDirectoryWatch
{
public:
    explicit cDirectoryWatch(const std::string& directory) : m_Queue(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_Queue >= 0)
            inotify_add_watch(m_Queue, directory.c_str(), IN_OPEN | IN_CLOSE_NOWRITE);
    }
    ~cDirectoryWatch()
    {
        if (m_Queue >= 0)
            close(m_Queue);
    }
    cDirectoryWatch(const cDirectoryWatch&) = delete;
    cDirectoryWatch& operator=(const cDirectoryWatch&) = delete;

    bool IsWatching() const { return m_Queue >= 0; }
    // Files of the directory opened so far, by name, in order.
    const std::vector<std::string>& Opened()
    {
        Drain();
        return m_Opened;
    }
    // Files of the directory closed after reading so far.
    size_t ClosedCount()
    {
        Drain();
        return m_Closed;
    }

private:
    void Drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;)
        {
            const ssize_t got = read(m_Queue, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;)
            {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                // Events of the directory itself (its listing) carry no name.
                if (event.len > 0 && !(event.mask & IN_ISDIR))
                {
                    if (event.mask & IN_OPEN)
                        m_Opened.emplace_back(buffer + at + sizeof event);
                    if (event.mask & IN_CLOSE_NOWRITE)
                        ++m_Closed;
                }
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    int m_Queue;
    std::vector<std::string> m_Opened;
    size_t m_Closed = 0;
};

// Holds every descriptor from the driver's first allocation after it has
// read `files` files of `directory`, until Release or the end of the object.
// It rides on the allocation test seam and fails no allocation. One at a
// time per process.
class cDescriptorsHeldMidScan
{
public:
    cDescriptorsHeldMidScan(const std::string& directory, size_t files) : m_Watch(directory), m_Files(files)
    {
        Instance() = this;
        SetAllocationFailurePolicy(&OnAllocation);
    }
    ~cDescriptorsHeldMidScan()
    {
        Release();
        Instance() = nullptr;
    }
    cDescriptorsHeldMidScan(const cDescriptorsHeldMidScan&) = delete;
    cDescriptorsHeldMidScan& operator=(const cDescriptorsHeldMidScan&) = delete;

    bool IsWatching() const { return m_Watch.IsWatching(); }
    bool WasHeld() const { return m_WasHeld; }
    // Gives the descriptors back and stops watching the driver's allocations.
    void Release()
    {
        SetAllocationFailurePolicy(nullptr);
        m_Held.Release();
    }

private:
    static cDescriptorsHeldMidScan*& Instance()
    {
        static cDescriptorsHeldMidScan* instance = nullptr;
        return instance;
    }
    static bool OnAllocation()
    {
        cDescriptorsHeldMidScan* self = Instance();
        if (self && !self->m_Held.IsHeld() && !self->m_WasHeld && self->m_Watch.ClosedCount() >= self->m_Files)
        {
            self->m_Held.Hold();
            self->m_WasHeld = self->m_Held.Count() > 0;
        }
        return false;
    }

    cDirectoryWatch m_Watch;
    size_t m_Files;
    cHeldDescriptors m_Held;
    bool m_WasHeld = false;
};
#endif
} // namespace heldresources
