// Opening paths below the directory that stands for /sys with every link
// resolved beneath it, for the Linux bridge library's reading of the tree.
#pragma once

#include <string>

namespace qmsysfs
{
// How links are resolved beneath the root: by the kernel (openat2 with
// RESOLVE_BENEATH) where it can, otherwise one path component at a time; or
// always one component at a time (for tests of the kernels without openat2).
enum class tResolution
{
    automatic,
    components,
};

// Where resolving a path beneath the root failed on a link: the link (its
// path from the root as resolved so far) and its target text.
struct tFailedLink
{
    std::string link;
    std::string target;
};

// Opens paths relative to the root with every link resolved beneath it:
// openat2 with RESOLVE_BENEATH where the kernel has it, otherwise one
// component at a time, never above the root. A link that leads out of the
// root (absolute, or climbing above it) fails with EXDEV, links that loop
// with ELOOP. The last component is followed when it is a link, unless the
// flags hold O_NOFOLLOW.
class cResolver
{
public:
    // `root` is an open directory, which the resolver only uses.
    cResolver(int root, tResolution resolution);

    int Open(const std::string& path, int flags) const;

    // Why `path` fails with EXDEV or ELOOP: the link that leads out of the
    // root or the last one followed before the count ran out. False when the
    // path now resolves, or fails otherwise.
    bool Diagnose(const std::string& path, int flags, tFailedLink& failed) const;

private:
    // By the kernel: openat2 with RESOLVE_BENEATH; -1 with ENOSYS where the
    // system has no such call.
    int Beneath(const char* path, int flags) const;
    // One component at a time, `failed` (when given) set to the link that
    // made the walk fail.
    int Walk(const std::string& path, int flags, tFailedLink* failed) const;

    int m_Root;
    bool m_Kernel = false;
};
} // namespace qmsysfs
