#include "kestcore/file.h"
#include "kestcore/root_own.h"

int WLIBCFileRootMarkerCreate(const char *path) {
    if (WLIBCRootFileIsOwn(path, WLIBC_ROOT_MARKER)) return 0;
    // Whatever someone else put at the name gives way; nothing is truncated.
    return WLIBCRootFileReplace(path, "", 0, 0644);
}
