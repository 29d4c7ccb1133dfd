// One owner for every resource the system releases by hand: a handle of some
// type, the call that releases it and the value that means "none". Traits
// give the three:
//   using tHandle = ...;
//   static tHandle Invalid();              // the value that holds nothing
//   static bool IsValid(const tHandle&);   // whether there is something to release
//   static void Close(tHandle&);           // releases it
// tCloseTraits makes them of a handle type, any close function and the
// invalid value, so most owners are one-line aliases. The alias for streams
// of the run-time library is here, those of POSIX descriptors and listings
// in base/descriptor.h; the platform's own are beside what they own: blocks
// of the allocation unit in platform/memoryallocation.h, Win32 handles in
// platform/win32owners.h, the payload in platform/payload.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <utility>

template <class tTraits>
class tOwner
{
public:
    using tHandle = typename tTraits::tHandle;

    tOwner() noexcept : m_Handle(tTraits::Invalid()) {}
    explicit tOwner(tHandle handle) noexcept : m_Handle(std::move(handle)) {}
    ~tOwner() { Reset(); }
    tOwner(tOwner&& other) noexcept : m_Handle(other.Release()) {}
    tOwner& operator=(tOwner&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    tOwner(const tOwner&) = delete;
    tOwner& operator=(const tOwner&) = delete;

    bool IsValid() const noexcept { return tTraits::IsValid(m_Handle); }
    // The handle, for the calls that use it; it stays owned.
    const tHandle& Get() const noexcept { return m_Handle; }
    tHandle& Get() noexcept { return m_Handle; }
    // For a call that writes a handle through a pointer: what is held is
    // released first.
    tHandle* Receive() noexcept
    {
        Reset();
        return &m_Handle;
    }
    // Gives the handle up without releasing it.
    tHandle Release() noexcept
    {
        tHandle handle = std::move(m_Handle);
        m_Handle = tTraits::Invalid();
        return handle;
    }
    // Releases what is held, if anything, and holds `handle`.
    void Reset(tHandle handle = tTraits::Invalid()) noexcept
    {
        tHandle old = std::move(m_Handle);
        m_Handle = std::move(handle);
        if (tTraits::IsValid(old))
            tTraits::Close(old);
    }

private:
    tHandle m_Handle;
};

// Traits of a handle of type tHandleType, released by passing it to kClose
// (whatever kClose returns, it is not looked at) and empty when it equals
// kInvalid: a number, or for a pointer type the pointer of that number, so 0
// is the null pointer and -1 the pointer INVALID_HANDLE_VALUE stands for.
template <class tHandleType, auto kClose, intptr_t kInvalid = 0>
struct tCloseTraits
{
    using tHandle = tHandleType;
    static tHandle Invalid()
    {
        if constexpr (!std::is_pointer<tHandle>::value)
            return static_cast<tHandle>(kInvalid);
        else if constexpr (kInvalid == 0)
            return nullptr;
        else
            return reinterpret_cast<tHandle>(kInvalid);
    }
    static bool IsValid(tHandle handle) { return handle != Invalid(); }
    static void Close(tHandle handle) { static_cast<void>(kClose(handle)); }
};

// A stream of the run-time library, closed with fclose. A writer that must
// know whether its bytes went out closes it itself (fclose(owner.Release())).
// glibc's fclose is no cancellation point (it closes with close's no-cancel
// form), so a destructor may close a stream read from even with a host's
// cancellation pending; only flushing bytes still buffered for writing
// could act on one, and a writer closes its stream itself.
using tStreamOwner = tOwner<tCloseTraits<std::FILE*, &std::fclose>>;
