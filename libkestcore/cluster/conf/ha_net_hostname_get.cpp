#include <string.h>
#include <unistd.h>

#include "conf_internal.h"
#include "kestcore/file_lock.h"

static const char kSource[] = "ha_net_lnx_get_hostname";

namespace {

// The shared host lock, released on every path once taken.
class HostLock {
public:
    HostLock() : held_(WLIBCFileLock(WLIBC_LOCK_HOST | WLIBC_LOCK_SH | WLIBC_LOCK_NB, 5) == 0) {}
    ~HostLock() {
        if (held_) WLIBCFileUnlock(WLIBC_LOCK_HOST);
    }
    HostLock(const HostLock &) = delete;
    HostLock &operator=(const HostLock &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

}  // namespace

// The system's host name cut at its first dot: 1, or 0 with an empty buffer.
int HANetHostnameGet(char *buf) {
    if (!buf) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    HostLock lock;
    if (!lock.held()) {
        KC_ERR(WLIBC_ERR_LOCK_TIMEOUT);
        return -1;
    }
    char name[HA_HOSTNAME_SIZE];
    if (gethostname(name, sizeof(name)) != 0) {
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    name[sizeof(name) - 1] = '\0';
    if (char *dot = strchr(name, '.')) *dot = '\0';
    memcpy(buf, name, strlen(name) + 1);
    return name[0] ? 1 : 0;
}
