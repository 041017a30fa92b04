/*
 * Opens a close-on-exec pipe and gives each descriptor an owner, or returns errno with both ends
 * empty.
 */
#include "unique_fd.hpp"

#include <fcntl.h>

#include <cerrno>

namespace br {

PipeEnds make_pipe() {
    PipeEnds ends;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ends.error = errno;
        return ends;
    }
    ends.read.reset(fds[0]);
    ends.write.reset(fds[1]);
    return ends;
}

}  // namespace br
