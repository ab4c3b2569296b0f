#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_read_lines";

// Pushes the file in pieces of at most 1023 bytes, line feeds kept.
int WLIBCFileReadLines(const char *path, PWLIBSZLIST *pList) {
    if (!path || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::File in(fopen(path, "re"));
    if (!in) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    char piece[1024];
    while (fgets(piece, sizeof(piece), in.get())) {
        if (WLIBCSzListPush(pList, piece) < 0) return -1;
    }
    return ferror(in.get()) ? -1 : 0;
}
