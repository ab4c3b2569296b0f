#include <strings.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_check_key_value";

// 1 when the key's value equals expected ignoring ASCII case; def when the key
// is absent; 0 otherwise.
int WLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int def) {
    if (!path || !key || !expected) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    char value[512];
    int rc = WLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    if (rc < 0) {
        KC_LOG(LOG_DEBUG, "WLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", key, WLIBCErrGet(),
               WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 0;
    }
    if (rc == 0) return def;
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}
