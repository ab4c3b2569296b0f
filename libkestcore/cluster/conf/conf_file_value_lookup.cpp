#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "conf_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "conf";

namespace kestcluster {

int confFileValueLookup(const char *path, const char *key, char *buf) {
    if (!path || !key || !buf) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    // A configuration that is not there holds no key.
    struct stat st;
    if (stat(path, &st) != 0 && errno == ENOENT) return 0;
    kestcore::Malloced<WLIBSZLIST> keys(WLIBCSzListAlloc(1024));
    kestcore::Malloced<WLIBSZHASH> values(WLIBCSzHashAlloc(1024));
    if (!keys || !values) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        HA_ERR("%s", strerror(ENOMEM));
        return -1;
    }
    if (WLIBCSzListPush(keys.address(), key) < 0) {
        HA_ERR("Failed to push key into list");
        return -1;
    }
    int pairs = WLIBCFileGetKeys(path, keys.get(), values.address(), "=");
    if (pairs < 0) return -1;
    if (pairs != 1) return 0;
    const char *value = WLIBCSzHashGetValue(values.get(), key);
    if (!value) {
        HA_ERR("Failed to get value from hash");
        return -1;
    }
    if (HASnprintf(buf, HA_CONF_VALUE_SIZE, "%s", value) < 0) {
        HA_ERR("%s", strerror(ENOBUFS));
        return -1;
    }
    return 1;
}

}  // namespace kestcluster
