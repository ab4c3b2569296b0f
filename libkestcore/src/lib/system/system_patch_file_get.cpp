/*
 * Collects the names of a directory's regular files, leaving out the payload files, into the
 * caller's array of fixed-width rows. The size argument is the array's size in bytes, not in rows,
 * and the count is updated after each stored name, so it is right for the rows filled even when
 * space runs out.
 */
#include <dirent.h>
#include <string.h>

#include "kestcore/patch.h"
#include "kestcore_internal.h"

static const char kSource[] = "lib/system/system_patch_file_get";

namespace {

// The big payload files that are never copied with the small ones.
const char *const kPayloadNames[] = {"hda1.tgz",      "indexdb.txz",  "kesthdpack_img.txz",
                                     "checksum.kest", "Tarnwell.sig", "RedBoot.msys"};

bool isPayload(const char *name) {
    for (const char *payload : kPayloadNames)
        if (strcmp(name, payload) == 0) return true;
    return false;
}

}  // namespace

int KESTSystemPatchFileGet(const char *dir, char (*names)[KEST_PATCH_FILE_NAME_SLOT], int size,
                           int *count) {
    if (!dir || !names || size <= 0 || !count) {
        KC_LOG(LOG_ERR, "parameter cannot be NULL");
        return -1;
    }
    kestcore::Dir listing(opendir(dir));
    if (!listing) {
        KC_LOG(LOG_ERR, "failed to open %s directory", dir);
        return -5;
    }
    int found = 0;
    *count = 0;
    while (struct dirent *e = readdir(listing.get())) {
        // Entries whose type the file system does not report (DT_UNKNOWN) are passed over as well,
        // like directories and links.
        if (e->d_type != DT_REG || isPayload(e->d_name)) continue;
        // A cut name would name another file.
        if (strlen(e->d_name) >= KEST_PATCH_FILE_NAME_SLOT) {
            KC_LOG(LOG_ERR, "file name too long, skipped: %s", e->d_name);
            continue;
        }
        // Tests the end of the row about to be filled: with room for three rows, the fourth name
        // gives 4 * slot > size and ends the listing.
        if ((found + 1) * KEST_PATCH_FILE_NAME_SLOT > size) {
            KC_LOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
            return -7;
        }
        strcpy(names[found], e->d_name);
        *count = ++found;
    }
    return 0;
}
