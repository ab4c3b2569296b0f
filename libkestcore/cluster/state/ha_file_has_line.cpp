/*
 * Looks for a line that equals the text after trimming; a file that cannot be opened counts as
 * having none.
 */
#include <string.h>

#include "cluster_internal.h"
#include "kestcore/str.h"

int HAFileHasLine(const char *path, const char *text) {
    if (!path || !text) return 0;
    kestcore::File in(fopen(path, "re"));
    if (!in) return 0;
    char line[1024];
    // A line over 1023 bytes arrives in pieces, each compared alone.
    while (fgets(line, sizeof(line), in.get())) {
        if (WLIBCStrTrim(line, nullptr, nullptr) <= 0) continue;
        if (strcmp(line, text) == 0) return 1;
    }
    return 0;
}
