/*
 * Turns the paths found by WLIBServiceCfgEnum into bare service names and pushes them onto the
 * caller's already allocated list.
 */
#include <stdio.h>
#include <string.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "service_enum";

// Adds the names of the services that have a valid base file.
int WLIBServiceEnum(PWLIBSZLIST *pList) {
    if (!pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    PWLIBSZLIST paths = WLIBCSzListAlloc(512);
    if (!paths) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Enumerating into a private list leaves the caller's list untouched when this fails.
    if (WLIBServiceCfgEnum(&paths) != 0) {
        WLIBCSzListFree(paths);
        return -1;
    }
    for (int i = 0; i < paths->nItem; i++) {
        const char *path = WLIBCSzListGet(paths, i);
        if (!path) continue;
        const char *slash = strrchr(path, '/');
        char name[255];
        snprintf(name, sizeof(name), "%s", slash ? slash + 1 : path);
        size_t len = strlen(name);
        // For "/a/nfs.cfg" the name is "nfs.cfg", length 7, cut at index 3 to "nfs".
        if (len >= 4) name[len - 4] = '\0';  // ".cfg"
        WLIBCSzListPush(pList, name);
    }
    WLIBCSzListFree(paths);
    return 0;
}
