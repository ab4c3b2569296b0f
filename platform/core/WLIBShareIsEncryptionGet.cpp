/*
 * Passes the call to KESTShareEncryptionGet and returns its result unchanged.
 */
#include "kest_share.h"
#include "kestcore/platform_share.h"

int WLIBShareIsEncryptionGet(const char *name, int *value) {
    return KESTShareEncryptionGet(name, value);
}
