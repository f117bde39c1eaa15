// The POSIX confined open, exposed so that tests can run the component walk that stands in for
// openat2 on kernels without it.
#pragma once

#include <string_view>

namespace velmor::confined {

// Opens name beneath the directory dirfd (whose path as opened is base) with flags, refusing any
// escape; a final link is followed only when follow_final is set. The descriptor, or -errno.
int openBeneath(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final);
// The same by walking the components with O_NOFOLLOW and resolving each link itself.
int openBeneathWalk(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final);

}  // namespace velmor::confined
