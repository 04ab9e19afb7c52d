// Retrying reads and writes: a parent may hand over a pipe left non-blocking,
// which is no reason to stop.

#include "io/retry.h"

#include <cerrno>
#include <poll.h>

bool ready_to_retry(int fd, short events) {
    if (errno == EINTR) {
        return true;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return false;
    }
    pollfd wanted{fd, events, 0};
    // POSIX lets poll fail with EAGAIN when it could not allocate what it
    // needs (Linux says ENOMEM): a later call may succeed, as after EINTR.
    while (poll(&wanted, 1, -1) < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    // Ready, or hung up or in error: the next call tells which.
    return true;
}
