#include "bridge_libraries/sysfs/SysfsResolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

#include "base/descriptor.h"

namespace qmsysfs
{
namespace
{
// The number of links one path may pass through, as the kernel counts.
constexpr int kMaxLinks = 40;

void Split(const char* text, std::size_t length, std::deque<std::string>& into)
{
    std::vector<std::string> parts;
    const char* end = text + length;
    for (const char* at = text; at < end;)
    {
        const char* stop = std::find(at, end, '/');
        if (stop > at && !(stop - at == 1 && *at == '.'))
            parts.emplace_back(at, stop);
        at = stop + (stop < end ? 1 : 0);
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

std::string Joined(const std::vector<std::string>& names, const std::string& last)
{
    std::string path;
    for (const std::string& name : names)
        path += name + "/";
    return path + last;
}

// The directories a walk holds open below the root, closed when it ends.
struct tHeld
{
    std::vector<tDescriptorOwner> descriptors;
    std::vector<std::string> names; // for a diagnosis

    int Last(int root) const { return descriptors.empty() ? root : descriptors.back().Get(); }
};
} // namespace

cResolver::cResolver(int root, tResolution resolution) : m_Root(root)
{
    // A kernel without the call (or a filter that refuses it) answers the
    // first try; the components are resolved here then.
    const int probe = resolution == tResolution::automatic ? Beneath(".", O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    m_Kernel = probe >= 0;
    if (probe >= 0)
        close(probe);
}

int cResolver::Open(const std::string& path, int flags) const
{
    return m_Kernel ? Beneath(path.c_str(), flags) : Walk(path, flags, nullptr);
}

bool cResolver::Diagnose(const std::string& path, int flags, tFailedLink& failed) const
{
    const int descriptor = Walk(path, flags, &failed);
    if (descriptor >= 0)
    {
        close(descriptor);
        return false;
    }
    return errno == EXDEV || errno == ELOOP;
}

int cResolver::Beneath(const char* path, int flags) const
{
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt)
    {
        const long descriptor = syscall(SYS_openat2, m_Root, path, &how, sizeof how);
        if (descriptor >= 0)
            return static_cast<int>(descriptor);
        // EAGAIN: a rename raced with "..": the kernel asks to try again.
        if ((errno != EAGAIN && errno != EINTR) || attempt == 8)
            return -1;
    }
#else
    (void)path;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// One component at a time: each is opened without following it; a
// link's text takes its place; ".." goes back to the directory held
// before, and never above the root.
int cResolver::Walk(const std::string& path, int flags, tFailedLink* failed) const
{
    tHeld held;
    std::deque<std::string> pending;
    Split(path.data(), path.size(), pending);
    tFailedLink lastLink;
    int links = 0;
    const auto fail = [&](int error) {
        if (failed)
            *failed = lastLink;
        errno = error;
        return -1;
    };
    while (!pending.empty())
    {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const int at = held.Last(m_Root);
        if (name == "..")
        {
            if (held.descriptors.empty())
                return fail(EXDEV);
            held.descriptors.pop_back();
            held.names.pop_back();
            continue;
        }
        const bool last = pending.empty();
        tDescriptorOwner component(openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (!component.IsValid() || fstat(component.Get(), &status) != 0)
            return -1;
        if (S_ISLNK(status.st_mode) && !(last && (flags & O_NOFOLLOW)))
        {
            char target[PATH_MAX];
            const ssize_t length = readlinkat(component.Get(), "", target, sizeof target);
            if (length < 0)
                return -1;
            lastLink = {Joined(held.names, name), std::string(target, static_cast<std::size_t>(length))};
            if (static_cast<std::size_t>(length) == sizeof target)
                return fail(ENAMETOOLONG);
            if (++links > kMaxLinks)
                return fail(ELOOP);
            if (length > 0 && target[0] == '/')
                return fail(EXDEV);
            Split(target, static_cast<std::size_t>(length), pending);
            continue;
        }
        if (last)
            return openat(at, name.c_str(), flags | O_NOFOLLOW);
        if (!S_ISDIR(status.st_mode))
            return fail(ENOTDIR);
        held.descriptors.push_back(std::move(component));
        held.names.push_back(name);
    }
    return openat(held.Last(m_Root), ".", flags);
}
} // namespace qmsysfs
