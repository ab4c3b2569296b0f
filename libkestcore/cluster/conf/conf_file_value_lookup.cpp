/*
 * Reads keys from a configuration file into a hash and copies single values out of it. The lookup
 * of one key runs on the same bulk read, with a list of just that key, so both treat a missing
 * file and a failure alike.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "conf_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "conf";

namespace kestcluster {

int confFileValuesRead(const char *path, const std::function<bool(PWLIBSZLIST *)> &addKeys,
                       kestcore::Malloced<WLIBSZHASH> *values) {
    // A configuration that is not there holds no key.
    struct stat st;
    // Only ENOENT means an absent file; after another stat error the read goes on and reports its
    // own result.
    if (stat(path, &st) != 0 && errno == ENOENT) return 0;
    kestcore::Malloced<WLIBSZLIST> keys(WLIBCSzListAlloc(1024));
    kestcore::Malloced<WLIBSZHASH> read(WLIBCSzHashAlloc(1024));
    if (!keys || !read) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        HA_ERR("%s", strerror(ENOMEM));
        return -1;
    }
    if (!addKeys(keys.address())) {
        HA_ERR("Failed to push key into list");
        return -1;
    }
    // The hash reaches the caller only after a successful read, so results 0 and -1 leave *values
    // as it was.
    if (WLIBCFileGetKeys(path, keys.get(), read.address(), "=") < 0) return -1;
    *values->address() = read.release();
    return 1;
}

int confValueCopy(const char *value, char *buf) {
    if (HASnprintf(buf, HA_CONF_VALUE_SIZE, "%s", value) < 0) {
        HA_ERR("%s", strerror(ENOBUFS));
        return -1;
    }
    return 1;
}

int confFileValueLookup(const char *path, const char *key, char *buf) {
    if (!path || !key || !buf) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    kestcore::Malloced<WLIBSZHASH> values;
    int read = confFileValuesRead(
        path, [key](PWLIBSZLIST *keys) { return WLIBCSzListPush(keys, key) >= 0; }, &values);
    if (read != 1) return read;
    // One key was asked for, so a count other than one pair means it is absent: 0, not an error.
    if (values.get()->nPair != 1) return 0;
    const char *value = WLIBCSzHashGetValue(values.get(), key);
    if (!value) {
        HA_ERR("Failed to get value from hash");
        return -1;
    }
    return confValueCopy(value, buf);
}

}  // namespace kestcluster
