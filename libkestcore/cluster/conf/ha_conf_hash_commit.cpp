#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "conf_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "conf";

namespace {

// Values may reach the hash around HAConfHashSet too.
const char *keyWithLineBreak(const WLIBSZHASH *hash) {
    for (int i = 0; i < hash->nHash; i++) {
        const WLIBSZPAIR &pair = hash->pPairs[i];
        if (pair.szKey && kestcluster::hasLineBreak(pair.szVal)) return pair.szKey;
    }
    return nullptr;
}

}  // namespace

// Writes the batch, then drops the read cache so that the next read refills it.
int HAConfHashCommit(PWLIBSZHASH hash) {
    if (!hash) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (const char *key = keyWithLineBreak(hash)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        HA_ERR("Invalid value of key: %s", key);
        return -1;
    }
    if (kestcluster::confFileEnsure() != 0 ||
        WLIBCFileSetKeys(HA_CONF_FILE, hash, nullptr, kestcluster::kQuotedLineFormat) < 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    if (unlink(HA_CONF_CACHE_FILE) != 0) HA_WARN("Failed to remove /tmp/.ha.conf: %m");
    return 0;
}
