#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

namespace kestcluster {

// The writers keep the mode of an existing file; a new one must not show
// the cluster key to every user.
int confFileEnsure() {
    int fd = open(HA_CONF_FILE, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return close(fd) == 0 ? 0 : -1;
    if (errno == EEXIST) return 0;
    KC_ERR(WLIBC_ERR_OPEN);
    return -1;
}

}  // namespace kestcluster
