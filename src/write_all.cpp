#include "write_all.h"

#include <cerrno>
#include <unistd.h>

bool write_all(int fd, const char* bytes, std::size_t length) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t count = write(fd, bytes + written, length - written);
        if (count > 0) {
            written += static_cast<std::size_t>(count);
        } else if (count == 0) {
            errno = EIO; // a device that takes nothing
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
