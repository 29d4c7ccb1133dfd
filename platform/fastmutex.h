// A Windows critical section with a flag that says whether it was initialised,
// and the scoped guard that enters and leaves it.
#pragma once

#include "platform/win32.h"

struct tFastMutex
{
    CRITICAL_SECTION criticalSection;
    unsigned char initialised; // 1 once criticalSection is usable

    void Initialize()
    {
        InitializeCriticalSection(&criticalSection);
        initialised = 1;
    }

    // Deletes the critical section if it was initialised.
    void Delete()
    {
        if (initialised)
            DeleteCriticalSection(&criticalSection);
        initialised = 0;
    }
};

// Holds a critical section from construction to destruction, so it is left on
// every path, exceptions included.
class tCriticalSectionGuard
{
public:
    explicit tCriticalSectionGuard(CRITICAL_SECTION& section) : m_Section(section) { EnterCriticalSection(&m_Section); }
    ~tCriticalSectionGuard() { LeaveCriticalSection(&m_Section); }
    tCriticalSectionGuard(const tCriticalSectionGuard&) = delete;
    tCriticalSectionGuard& operator=(const tCriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_Section;
};
