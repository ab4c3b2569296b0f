/*
 * Tells whether the calling process is a storage web API handler, by comparing the start of its
 * own command line with two name prefixes. PriorityRaise raises the priority only on a 1; each
 * failure here gives 0 and so leaves it alone.
 */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cluster_internal.h"

static const char kSource[] = "ha_check_if_change_priority";

namespace {

// Web API handlers of the storage APIs run under these names.
constexpr char kStorageCgi[] = "kestscgi_KEST.Storage.CGI.";
constexpr char kCoreStorage[] = "kestscgi_KEST.Core.Storage.";

// The length test keeps memcmp within the bytes that were read, as the buffer gets no terminator.
bool startsWith(const char *text, size_t len, const char *prefix) {
    size_t n = strlen(prefix);
    return len >= n && memcmp(text, prefix, n) == 0;
}

}  // namespace

int HACheckIfChangePriority(void) {
    if (!HAIsRunning()) return 0;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(getpid()));
    kestcore::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        HA_ERR("Failed to open %s", path);
        return 0;
    }
    char cmdline[1024];
    // Only the beginning is compared, so a command line cut at 1023 bytes does no harm.
    ssize_t len = read(fd.get(), cmdline, sizeof(cmdline) - 1);
    if (len <= 0) {
        HA_ERR("Failed to get cmdline");
        return 0;
    }
    size_t n = static_cast<size_t>(len);
    return startsWith(cmdline, n, kStorageCgi) || startsWith(cmdline, n, kCoreStorage) ? 1 : 0;
}
