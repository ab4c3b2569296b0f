#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// Writes data as the whole content of fd; false with errno.
bool writeWhole(int fd, const char *data, size_t size) {
    if (lseek(fd, 0, SEEK_SET) != 0 || ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace kestcore {

int replaceFile(const char *path, const char *data, size_t size, mode_t mode,
                const Deadline &deadline) {
    if (!path || !*path || (!data && size > 0)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    clearLeftoversOnce(path, deadline);
    std::string tmp;
    Fd fd;
    auto make = [&fd](std::string *name) {
        fd.reset(mkostemp(&(*name)[0], O_CLOEXEC));
        return fd.get() >= 0;
    };
    if (!makeBeside(path, &tmp, make, notRootFileCause, WLIBC_ROOT_MARKER, deadline)) {
        KC_LOG(LOG_ERR, "%s cannot be made root's own file: %m", path);
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // Small texts: one write holds them. Without room for them, what another
    // user left at the name is taken away first; a text not written whole
    // never reaches the name, and what stood there stays.
    bool written = fchmod(fd.get(), mode & 0755) == 0 && writeWhole(fd.get(), data, size);
    if (!written && makeRoom(path, errno, notRootFileCause, WLIBC_ROOT_MARKER, deadline))
        written = writeWhole(fd.get(), data, size);
    if (!written || fsync(fd.get()) != 0 || close(fd.release()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        KC_LOG(LOG_ERR, "%s not written: %s", path, strerror(err));
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    // A directory at the name gives way as a file does: one exchange puts
    // root's file there, and what stood there is cleared afterwards.
    if (putInPlace(path, tmp, "file", notRootFileCause, WLIBC_ROOT_MARKER, deadline) == 0) return 0;
    KC_LOG(LOG_ERR, "%s cannot be made root's own file: %m", path);
    KC_ERR(WLIBC_ERR_RENAME);
    return -1;
}

}  // namespace kestcore

int WLIBCRootFileReplace(const char *path, const char *data, size_t size, mode_t mode) {
    return kestcore::replaceFile(path, data, size, mode, kestcore::Deadline());
}
