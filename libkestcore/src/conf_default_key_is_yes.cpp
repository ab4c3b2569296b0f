#include <strings.h>

#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "conf_default_key_is_yes";

int WLIBCConfDefaultKeyIsYes(const char *key) {
    if (!key) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    // Room for "yes" alone: a longer value cannot be a yes.
    char value[5] = "";
    if (WLIBCFileGetKeyValue(WLIBC_CONF_DEFAULTS_FILE, key, value, sizeof(value), 0) <= 0) return 0;
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
