#include "std_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace textio {

int ensure_std_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Every lower descriptor is open, so the lowest free one is fd.
        int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0) ::close(got);
            return fd;
        }
    }
    return -1;
}

}  // namespace textio
