/*
 * Fills a record from the configuration file in two walks over the same keys. The first walk
 * collects the key names for a single read of the file; the second looks them up in the returned
 * hash and copies what it finds into the fields.
 */
#include <errno.h>
#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

// Reads every key straight from the configuration, all in one pass; a key
// that is missing leaves its field as it was.
int HAConfRead(HAConfRecord *record) {
    if (!record) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    kestcore::Malloced<WLIBSZHASH> values;
    const int read = kestcluster::confFileValuesRead(
        HA_CONF_FILE,
        [](PWLIBSZLIST *keys) {
            bool pushed = true;
            kestcluster::forEachConfKey([&](int type, int index) {
                char key[HA_CONF_KEY_SIZE];
                HAConfKeyNameGet(type, index, key);
                // After one failed push the && skips the remaining ones, and the false result is
                // handed back to the reader.
                pushed = pushed && WLIBCSzListPush(keys, key) >= 0;
            });
            return pushed;
        },
        &values);
    bool any = false;
    kestcluster::forEachConfKey([&](int type, int index) {
        char key[HA_CONF_KEY_SIZE];
        char value[HA_CONF_VALUE_SIZE];
        HAConfKeyNameGet(type, index, key);
        // Without a hash to look in, the result of the whole read stands for each key: negative
        // counts as failed, 0 as missing.
        int found = read;
        if (read == 1) {
            const char *text = WLIBCSzHashGetValue(values.get(), key);
            found = text ? kestcluster::confValueCopy(text, value) : 0;
        }
        if (found < 0) {
            HA_ERR("Failed to get key:%s", key);
        } else if (found == 0) {
            if (kestcluster::isIndexedConfType(type))
                HA_ERR("There is no key:%s", key);
            else
                HA_DEBUG("There is no key:%s", key);
        } else {
            snprintf(kestcluster::confRecordField(record, type, index),
                     static_cast<size_t>(HAConfKeyTable[type].width), "%s", value);
            any = true;
        }
    });
    // One key found is enough for success.
    return any ? 0 : -1;
}
