// POSIX only: a scope in which a host's cancellation of the calling thread
// waits, for code that must not be left halfway (the loader's lock, a reading
// of sysfs) or cannot unwind (a destructor).
#pragma once

#include <pthread.h>

class tCancellationHeldOff
{
public:
    tCancellationHeldOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_Previous); }
    ~tCancellationHeldOff() { pthread_setcancelstate(m_Previous, nullptr); }
    tCancellationHeldOff(const tCancellationHeldOff&) = delete;
    tCancellationHeldOff& operator=(const tCancellationHeldOff&) = delete;

private:
    int m_Previous = PTHREAD_CANCEL_ENABLE;
};
