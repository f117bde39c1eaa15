// The POSIX confined open, exposed so that tests can run the component walk that stands in for
// openat2 on kernels without it, and give the open an openat2 of their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmor::confined {

// Opens name beneath the directory dirfd (whose real path is base) with flags, refusing any
// escape; a final link is followed only when follow_final is set. The descriptor, or -errno.
int OpenBeneath(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final);
// The same by walking the components with O_NOFOLLOW and resolving each link itself.
int OpenBeneathWalk(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final);

// openat2(dirfd, name, flags) beneath dirfd, magic links refused: the descriptor, or -errno.
using Openat2 = std::function<int(int dirfd, const std::string& name, int flags)>;
// OpenBeneath with openat2 to call: retried a few times while it answers EAGAIN, then replaced by
// the walk.
int OpenBeneathWith(const Openat2& openat2, int dirfd, std::string_view base, std::string_view name, int flags,
                    bool follow_final);

}  // namespace velmor::confined
