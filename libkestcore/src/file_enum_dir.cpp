/*
 * Lists a directory by filtering its entries first on type and then on the pattern, and appends
 * the names that are left. They come in readdir's order, unsorted, and without the directory's
 * path.
 */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_enum_dir";

// Appends the names of the directory's entries that match the type flags
// (0x40 directories, 0x80 regular files, neither: both) and the pattern.
int WLIBCFileEnumDir(const char *dir, const char *pattern, PWLIBSZLIST *pList, int flags) {
    if (!dir || !pList || !*pList || flags < 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Dir d(opendir(dir));
    if (!d) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    bool both = !(flags & (WLIBC_ENUM_DIR | WLIBC_ENUM_FILE));
    struct dirent *entry;
    while ((entry = readdir(d.get())) != nullptr) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        std::string full = std::string(dir) + "/" + name;
        struct stat st;
        // stat follows links, so a link counts as its target; a dangling link or an entry removed
        // meanwhile is skipped.
        if (stat(full.c_str(), &st) != 0) continue;
        bool keep = (S_ISDIR(st.st_mode) && (both || (flags & WLIBC_ENUM_DIR))) ||
                    (S_ISREG(st.st_mode) && (both || (flags & WLIBC_ENUM_FILE)));
        if (!keep) continue;
        // The same flags word also chooses prefix, suffix or case-blind matching.
        if (pattern && !WLIBCFileLineMatch(name, pattern, flags)) continue;
        WLIBCSzListPush(pList, name);
    }
    // Counts the whole list, including items it held before the call.
    return (*pList)->nItem;
}
