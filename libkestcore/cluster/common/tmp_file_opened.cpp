/*
 * Opens a file and names it through its descriptor, a name good only while the object lives and
 * left empty when the open fails.
 */
#include <stdio.h>

#include "cluster_internal.h"
#include "kestcore/root_own.h"

namespace kestcluster {

TmpFileOpened::TmpFileOpened(const char *path) : fd_(WLIBCRootFileOpenRead(path)) {
    if (fd_.get() >= 0) snprintf(path_, sizeof(path_), "/proc/self/fd/%d", fd_.get());
}

}  // namespace kestcluster
