#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "kestcore/file.h"
#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "servicecfg_enum";

namespace {

constexpr int kNameSize = 255;

bool endsWithCfg(const char *name) {
    size_t len = strlen(name);
    return len >= 4 && strcmp(name + len - 4, ".cfg") == 0;
}

// Moves an invalid base file out of the way, into the error directory.
void moveToErrorDir(const char *path, const char *name) {
    char target[kNameSize];
    if (static_cast<size_t>(snprintf(target, sizeof(target), "%s/%s", WLIBSERVICE_CFG_ERROR_DIR,
                                     name)) >= sizeof(target)) {
        KC_LOG(LOG_ERR, "Failed to move file [%s] to [%s/%s] errno=%d/%s", path,
               WLIBSERVICE_CFG_ERROR_DIR, name, ENAMETOOLONG, strerror(ENAMETOOLONG));
        return;
    }
    if (mkdir(WLIBSERVICE_CFG_ERROR_DIR, 0755) != 0)
        KC_LOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", WLIBSERVICE_CFG_ERROR_DIR, errno);
    if (rename(path, target) != 0)
        KC_LOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
}

}  // namespace

// Adds the full paths of the valid base files; invalid ones are moved to the
// error directory and left out.
int WLIBServiceCfgEnum(PWLIBSZLIST *pList) {
    if (!pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    PWLIBSZLIST names = WLIBCSzListAlloc(1024);
    if (!names) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (WLIBCFileEnumDir(WLIBSERVICE_CFG_BASE_DIR, nullptr, &names, WLIBC_ENUM_FILE) < 0) {
        WLIBCSzListFree(names);
        return -1;
    }
    for (int i = 0; i < names->nItem; i++) {
        const char *name = WLIBCSzListGet(names, i);
        if (!name || !endsWithCfg(name)) continue;
        char path[kNameSize];
        // A cut path would name another file: such an entry is passed over.
        if (static_cast<size_t>(snprintf(path, sizeof(path), "%s/%s", WLIBSERVICE_CFG_BASE_DIR,
                                         name)) >= sizeof(path))
            continue;
        if (WLIBServiceCfgValidate(path) == 0)
            WLIBCSzListPush(pList, path);
        else
            moveToErrorDir(path, name);
    }
    WLIBCSzListFree(names);
    return 0;
}
