/*
 * Passes its arguments to the root-file writer and returns that result unchanged.
 */
#include "cluster_internal.h"
#include "kestcore/root_own.h"

namespace kestcluster {

int tmpFileSetKey(const char *path, const char *key, const char *value, const char *format) {
    return WLIBCRootFileSetKeyValue(path, key, value, format);
}

}  // namespace kestcluster
