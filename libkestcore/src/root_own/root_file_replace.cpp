#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

int WLIBCRootFileReplace(const char *path, const char *data, size_t size, mode_t mode) {
    if (!path || !*path || (!data && size > 0)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::clearLeftoversOnce(path);
    std::string tmp;
    kestcore::Fd fd;
    auto make = [&fd](std::string *name) {
        fd.reset(mkostemp(&(*name)[0], O_CLOEXEC));
        return fd.get() >= 0;
    };
    if (!kestcore::makeBeside(path, &tmp, make, kestcore::notRootFileCause, WLIBC_ROOT_MARKER)) {
        KC_LOG(LOG_ERR, "%s cannot be made root's own file: %m", path);
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // Small texts: one write holds them. A text not written whole never
    // reaches the name: what stood there stays.
    if (fchmod(fd.get(), mode & 0755) != 0 ||
        (size > 0 && WLIBCProcWrite(fd.get(), data, size) != static_cast<ssize_t>(size)) ||
        fsync(fd.get()) != 0 || close(fd.release()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        KC_LOG(LOG_ERR, "%s not written: %s", path, strerror(err));
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    // A directory at the name gives way as a file does: one exchange puts
    // root's file there, and what stood there is cleared afterwards.
    if (kestcore::putInPlace(path, tmp, "file", kestcore::notRootFileCause, WLIBC_ROOT_MARKER) == 0)
        return 0;
    KC_LOG(LOG_ERR, "%s cannot be made root's own file: %m", path);
    KC_ERR(WLIBC_ERR_RENAME);
    return -1;
}
