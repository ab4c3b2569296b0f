#include "conf_internal.h"
#include "kestcore/file.h"
#include "kestcore/proc.h"

static const char kSource[] = "conf";

namespace {

// Every key of the configuration set to the empty string.
int emptyAllKeys() {
    kestcore::Malloced<WLIBSZHASH> pairs(WLIBCSzHashAlloc(1024));
    kestcore::Malloced<WLIBSZLIST> keys(WLIBCSzListAlloc(1024));
    if (!pairs || !keys) {
        HA_ERR("Failed to alloc.");
        return -1;
    }
    if (WLIBCFileGetPair(HA_CONF_FILE, pairs.address()) < 0) {
        HA_ERR("Failed to get pair.");
        return -1;
    }
    if (WLIBCSzHashEnumKey(pairs.get(), keys.address()) < 0) {
        HA_ERR("Failed to enum key.");
        return -1;
    }
    for (int i = 0; i < keys.get()->nItem; i++) {
        const char *key = keys.get()->pszItem[i];
        if (WLIBCSzHashSetValue(pairs.address(), key, "") < 0)
            HA_ERR("Failed to set hash key(%s) for empty string value.", key);
    }
    if (WLIBCFileSetKeys(HA_CONF_FILE, pairs.get(), nullptr, kestcluster::kQuotedLineFormat) < 0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}

}  // namespace

// Back to the package's copy, or every value emptied without one. The read
// cache is left as it is.
int HAConfReset(void) {
    if (!WLIBCFileExist(HA_CONF_PACKAGE_FILE)) return emptyAllKeys();
    if (WLIBCExec("/bin/cp", "-f", HA_CONF_PACKAGE_FILE, HA_CONF_FILE, nullptr) != 0) {
        HA_ERR("Failed to copy ha.conf.");
        return -1;
    }
    return 0;
}
