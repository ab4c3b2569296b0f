#include <errno.h>
#include <string.h>

#include <string>

#include "conf_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "conf";

// Writes every field but the cluster key in one pass; keys of the file that
// are not in the record keep their lines. The read cache is left as it is.
int HAConfWrite(const HAConfRecord *record) {
    if (!record) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    kestcore::Malloced<WLIBSZHASH> values(WLIBCSzHashAlloc(4096));
    if (!values) {
        HA_ERR("Failed to alloc");
        return -1;
    }
    bool ok = true;
    kestcluster::forEachConfKey([&](int type, int index) {
        if (!ok || type == HA_CONF_COROSYNC_KEY) return;
        char key[HA_CONF_KEY_SIZE];
        HAConfKeyNameGet(type, index, key);
        // A caller may fill a field to its last byte.
        const char *field = kestcluster::confRecordField(record, type, index);
        std::string value(field, strnlen(field, static_cast<size_t>(HAConfKeyTable[type].width)));
        if (kestcluster::hasLineBreak(value.c_str())) {
            KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
            HA_ERR("Invalid value of key: %s", key);
            ok = false;
        } else if (WLIBCSzHashSetValue(values.address(), key, value.c_str()) < 0) {
            HA_ERR("Failed to set hash, key: %s, value: %s", key, value.c_str());
            ok = false;
        }
    });
    if (!ok) return -1;
    if (kestcluster::confFileEnsure() != 0 ||
        WLIBCFileSetKeys(HA_CONF_FILE, values.get(), nullptr, kestcluster::kQuotedLineFormat) <=
            0) {
        HA_ERR("Failed to set keys to ha.conf");
        return -1;
    }
    return 0;
}
