// The one place where the bytes the updater copies are written. Alone in its
// source, so that a test program can put a writer of its own in its place.
#include <errno.h>
#include <unistd.h>

#include "updater_files.h"

namespace updt {

bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace updt
