/*
 * Passes the call to KESTShareEncryptedGet and returns its result unchanged.
 */
#include "kest_share.h"
#include "kestcore/platform_share.h"

int WLIBShareIsEncryptedGet(const char *name, int *value) {
    return KESTShareEncryptedGet(name, value);
}
