// Owners (base/owner.h) of what POSIX code opens: the Linux stand-ins of the
// platform layer and the Linux bridge library.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "base/cancellation.h"
#include "base/owner.h"

// A file descriptor, closed keeping the errno of the failure that made it go.
// close() is a cancellation point, and an owner closes in its destructor,
// which cannot unwind: acting on a host's cancellation there would end the
// process, so the close runs with cancellation held off.
struct tDescriptorTraits
{
    using tHandle = int;
    static tHandle Invalid() { return -1; }
    static bool IsValid(tHandle descriptor) { return descriptor >= 0; }
    static void Close(tHandle descriptor)
    {
        const int error = errno;
        const tCancellationHeldOff heldOff;
        close(descriptor);
        errno = error;
    }
};
using tDescriptorOwner = tOwner<tDescriptorTraits>;

// A directory listing of opendir; closedir may be a cancellation point too.
inline void CloseListing(DIR* listing)
{
    const tCancellationHeldOff heldOff;
    closedir(listing);
}
using tListingOwner = tOwner<tCloseTraits<DIR*, &CloseListing>>;
