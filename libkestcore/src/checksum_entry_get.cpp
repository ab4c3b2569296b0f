#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "checksum_words.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

// The entry has the checksum program's words, the name as the list holds
// it (relative to dir), the size plus the spot, and the spot's sum.
int KESTChecksumEntryGet(const char *dir, const char *name, char *line, int size) {
    if (!dir || !name || !*name || !line || size <= 0 || strpbrk(name, " \t\r\n"))
        return WLIBC_ERR_BAD_PARAMETERS;
    char path[PATH_MAX];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
        return WLIBC_ERR_BAD_PARAMETERS;
    struct stat st;
    if (lstat(path, &st) != 0) return WLIBC_ERR_STAT;
    kestcore::ChecksumWords words;
    int rc = kestcore::checksumWords(path, st, &words);
    if (rc != 0) return rc;
    long spot = -1, sum = 0, length = 0;
    rc = KESTFileSpotSum(path, &spot, &sum, &length);
    if (rc != 0) return rc;
    int n = snprintf(line, static_cast<size_t>(size), "%s %s %s %ld %ld\n", words.crc, words.size,
                     name, length + spot, sum);
    return n < size ? 0 : WLIBC_ERR_BUFFER_TOO_SMALL;
}
