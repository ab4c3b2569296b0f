#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// The file at path when it is root's own with one name (a write in place
// must not reach a second name of the file), else -1.
int openOwn(const char *path) {
    kestcore::Fd fd(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 ||
        kestcore::notRootFileCause(st, WLIBC_ROOT_MARKER))
        return -1;
    fcntl(fd.get(), F_SETFL, 0);
    return fd.release();
}

}  // namespace

int WLIBCRootFileOpenWrite(const char *path, mode_t mode) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // One bound for all the clearing this use of the name does.
    kestcore::Deadline deadline;
    kestcore::clearLeftoversOnce(path, deadline);
    int fd = openOwn(path);
    if (fd >= 0) return fd;
    if (kestcore::replaceFile(path, "", 0, mode, deadline) != 0) return -1;
    fd = openOwn(path);
    if (fd < 0) KC_ERR(WLIBC_ERR_OPEN);
    return fd;
}
