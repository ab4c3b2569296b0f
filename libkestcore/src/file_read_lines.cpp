/*
 * Loads a text file into the caller's string list, in file order. Each line is copied into a
 * NUL-terminated buffer and pushed, and a line too long for the buffer becomes several entries. A
 * failed push ends the walk with -1, and nothing here takes back the pieces already pushed.
 */
#include <string.h>

#include "file_lines.h"
#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_read_lines";

// Pushes the file in pieces of at most 1023 bytes, line feeds kept.
int WLIBCFileReadLines(const char *path, PWLIBSZLIST *pList) {
    if (!path || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::LinesEnd end = kestcore::forEachFileLine(path, [&](char *line, size_t len) {
        char piece[1024];
        // A 2500-byte line gives pieces of 1023, 1023 and 454 bytes.
        for (size_t at = 0; at < len; at += sizeof(piece) - 1) {
            size_t n = len - at < sizeof(piece) - 1 ? len - at : sizeof(piece) - 1;
            memcpy(piece, line + at, n);
            piece[n] = '\0';
            if (WLIBCSzListPush(pList, piece) < 0) return kestcore::LineStep::Fail;
        }
        return kestcore::LineStep::Next;
    });
    if (end == kestcore::LinesEnd::OpenFailed) KC_ERR(WLIBC_ERR_OPEN);
    return end == kestcore::LinesEnd::Done ? 0 : -1;
}
