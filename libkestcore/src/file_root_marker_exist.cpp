/*
 * Asks the shared ownership check whether path is the root marker.
 */
#include "kestcore/file.h"
#include "kestcore/root_own.h"

int WLIBCFileRootMarkerExist(const char *path) {
    return WLIBCRootFileIsOwn(path, WLIBC_ROOT_MARKER);
}
