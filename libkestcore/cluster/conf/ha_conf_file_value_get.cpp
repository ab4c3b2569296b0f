/*
 * Reduces the lookup's three results to a bool: absent and failed both give false.
 */
#include "conf_internal.h"

bool HAConfFileValueGet(const char *path, const char *key, char *buf) {
    return kestcluster::confFileValueLookup(path, key, buf) == 1;
}
