// The subset of the POSIX thread calls that libgcc and libstdc++ make inside
// our DLLs (one-time initialisation, mutexes, condition variables,
// thread-specific keys, nanosleep), on Win32 primitives. Linked into a DLL,
// these definitions satisfy the runtime's references, so the toolchain's
// thread library is never linked in. A runtime that comes to need a call not
// defined here pulls that library back and the link fails with a multiple
// definition: add the call here.
//
// A mutex or condition variable word holds a slim reader/writer lock or a
// condition variable itself (both one pointer, zero when free), so nothing
// is allocated for it and nothing outlives the library. The runtime's static
// initialisers (-1 plain, -3 recursive) are turned into that form on first
// use. Recursive mutexes, which the runtime uses only for its static
// initialisation guard, take one of a few records in this image.
#include "base/windows/threadruntime.h"

#include <windows.h>

#include <pthread.h>
#include <pthread_time.h>

#include <cerrno>
#include <cstdlib>

namespace
{
// pthread_once_t states.
constexpr LONG kOnceNotRun = 0;
constexpr LONG kOnceDone = 1;
constexpr LONG kOnceRunning = 2;

// The runtime's static initialisers of a mutex or condition variable word.
constexpr intptr_t kPlainInitializer = -1;
constexpr intptr_t kRecursiveInitializer = -3;

struct tRecursiveMutex
{
    SRWLOCK lock;
    volatile DWORD owner; // thread id, 0 while free
    unsigned depth;       // locks held by the owner beyond the first
};

constexpr LONG kRecursiveMutexes = 4;
tRecursiveMutex g_RecursiveMutexes[kRecursiveMutexes];
volatile LONG g_RecursiveMutexesTaken = 0;

intptr_t Exchange(intptr_t* word, intptr_t value, intptr_t expected)
{
    return reinterpret_cast<intptr_t>(InterlockedCompareExchangePointer(
        reinterpret_cast<PVOID volatile*>(word), reinterpret_cast<PVOID>(value), reinterpret_cast<PVOID>(expected)));
}

intptr_t Read(intptr_t* word)
{
    return Exchange(word, 0, 0);
}

// The word of a mutex in use: a lock word, or the address of a recursive
// mutex record. A lock word never holds such an address (it holds 0, a flag
// or the address of a waiting thread's stack block).
tRecursiveMutex* RecursiveMutexOf(intptr_t word)
{
    for (tRecursiveMutex& mutex : g_RecursiveMutexes)
        if (word == reinterpret_cast<intptr_t>(&mutex))
            return &mutex;
    return nullptr;
}

// Turns a static initialiser into the word's working form.
intptr_t Prepare(pthread_mutex_t* mutex)
{
    const intptr_t word = Read(mutex);
    if (word == kPlainInitializer)
    {
        const intptr_t before = Exchange(mutex, 0, kPlainInitializer);
        return before == kPlainInitializer ? 0 : before;
    }
    if (word == kRecursiveInitializer)
    {
        const LONG taken = InterlockedIncrement(&g_RecursiveMutexesTaken);
        if (taken > kRecursiveMutexes)
            std::abort(); // the runtime uses one; more is a new use to size for
        const intptr_t record = reinterpret_cast<intptr_t>(&g_RecursiveMutexes[taken - 1]);
        const intptr_t before = Exchange(mutex, record, kRecursiveInitializer);
        return before == kRecursiveInitializer ? record : before;
    }
    return word;
}

PSRWLOCK LockOf(pthread_mutex_t* mutex)
{
    return reinterpret_cast<PSRWLOCK>(mutex);
}

PCONDITION_VARIABLE PrepareCondition(pthread_cond_t* condition)
{
    if (Read(condition) == kPlainInitializer)
        Exchange(condition, 0, kPlainInitializer);
    return reinterpret_cast<PCONDITION_VARIABLE>(condition);
}

// Thread-specific keys are fiber-local storage indexes: the system runs a
// key's destructor for a thread's value when the thread ends, and for every
// thread's value when the index is freed.
struct tKey
{
    DWORD index;
    void (*destructor)(void*);
    bool used;
};

constexpr unsigned kKeys = 4;
tKey g_Keys[kKeys];
SRWLOCK g_KeyTableLock = SRWLOCK_INIT;

template <unsigned Key>
void WINAPI RunDestructor(void* value)
{
    if (value && g_Keys[Key].destructor)
        g_Keys[Key].destructor(value);
}

constexpr PFLS_CALLBACK_FUNCTION kDestructorCalls[kKeys] = {RunDestructor<0>, RunDestructor<1>, RunDestructor<2>,
                                                            RunDestructor<3>};

bool IsKey(pthread_key_t key)
{
    return key < kKeys && g_Keys[key].used;
}
} // namespace

extern "C" {

int pthread_once(pthread_once_t* once, void (*init)(void))
{
    if (InterlockedCompareExchange(once, kOnceRunning, kOnceNotRun) == kOnceNotRun)
    {
        init();
        InterlockedExchange(once, kOnceDone);
        return 0;
    }
    while (InterlockedCompareExchange(once, kOnceDone, kOnceDone) != kOnceDone)
        SwitchToThread();
    return 0;
}

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    if (attributes)
        return ENOSYS; // the runtime asks for plain mutexes only
    *mutex = 0;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t* mutex)
{
    (void)mutex; // a lock word holds nothing to free
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (tRecursiveMutex* recursive = RecursiveMutexOf(Prepare(mutex)))
    {
        const DWORD self = GetCurrentThreadId();
        if (recursive->owner == self)
        {
            ++recursive->depth;
            return 0;
        }
        AcquireSRWLockExclusive(&recursive->lock);
        recursive->owner = self;
        return 0;
    }
    AcquireSRWLockExclusive(LockOf(mutex));
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    if (tRecursiveMutex* recursive = RecursiveMutexOf(Prepare(mutex)))
    {
        if (recursive->owner != GetCurrentThreadId())
            return EPERM;
        if (recursive->depth > 0)
        {
            --recursive->depth;
            return 0;
        }
        recursive->owner = 0;
        ReleaseSRWLockExclusive(&recursive->lock);
        return 0;
    }
    ReleaseSRWLockExclusive(LockOf(mutex));
    return 0;
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    PCONDITION_VARIABLE variable = PrepareCondition(condition);
    if (tRecursiveMutex* recursive = RecursiveMutexOf(Prepare(mutex)))
    {
        // Waiting gives the mutex up whole and takes it back as it was held.
        const unsigned depth = recursive->depth;
        recursive->depth = 0;
        recursive->owner = 0;
        SleepConditionVariableSRW(variable, &recursive->lock, INFINITE, 0);
        recursive->owner = GetCurrentThreadId();
        recursive->depth = depth;
        return 0;
    }
    SleepConditionVariableSRW(variable, LockOf(mutex), INFINITE, 0);
    return 0;
}

int pthread_cond_broadcast(pthread_cond_t* condition)
{
    WakeAllConditionVariable(PrepareCondition(condition));
    return 0;
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*))
{
    AcquireSRWLockExclusive(&g_KeyTableLock);
    int result = EAGAIN;
    for (unsigned slot = 0; slot < kKeys; ++slot)
    {
        if (g_Keys[slot].used)
            continue;
        g_Keys[slot].destructor = destructor;
        const DWORD index = FlsAlloc(destructor ? kDestructorCalls[slot] : nullptr);
        if (index == FLS_OUT_OF_INDEXES)
            break;
        g_Keys[slot].index = index;
        g_Keys[slot].used = true;
        *key = slot;
        result = 0;
        break;
    }
    ReleaseSRWLockExclusive(&g_KeyTableLock);
    return result;
}

// Unlike freeing at unload, deleting a key runs no destructor.
int pthread_key_delete(pthread_key_t key)
{
    AcquireSRWLockExclusive(&g_KeyTableLock);
    int result = EINVAL;
    if (IsKey(key))
    {
        g_Keys[key].destructor = nullptr;
        FlsFree(g_Keys[key].index);
        g_Keys[key] = tKey{};
        result = 0;
    }
    ReleaseSRWLockExclusive(&g_KeyTableLock);
    return result;
}

// The runtime reads keys between a failing system call and its caller's
// GetLastError, so the thread's last error is kept.
void* pthread_getspecific(pthread_key_t key)
{
    if (!IsKey(key))
        return nullptr;
    const DWORD lastError = GetLastError();
    void* value = FlsGetValue(g_Keys[key].index);
    SetLastError(lastError);
    return value;
}

int pthread_setspecific(pthread_key_t key, const void* value)
{
    if (!IsKey(key))
        return EINVAL;
    const DWORD lastError = GetLastError();
    const BOOL stored = FlsSetValue(g_Keys[key].index, const_cast<void*>(value));
    SetLastError(lastError);
    return stored ? 0 : ENOMEM;
}

int nanosleep(const struct timespec* request, struct timespec* remain)
{
    if (!request || request->tv_sec < 0 || request->tv_nsec < 0 || request->tv_nsec >= 1000000000L)
    {
        errno = EINVAL;
        return -1;
    }
    // Whole milliseconds, rounded up: never shorter than asked.
    const unsigned long long milliseconds =
        static_cast<unsigned long long>(request->tv_sec) * 1000u + (request->tv_nsec + 999999L) / 1000000L;
    Sleep(milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds));
    if (remain)
    {
        remain->tv_sec = 0;
        remain->tv_nsec = 0;
    }
    return 0;
}

} // extern "C"

void vedo::ReleaseThreadRuntime()
{
    AcquireSRWLockExclusive(&g_KeyTableLock);
    for (tKey& key : g_Keys)
    {
        if (key.used)
            FlsFree(key.index);
        key = tKey{};
    }
    ReleaseSRWLockExclusive(&g_KeyTableLock);
}
