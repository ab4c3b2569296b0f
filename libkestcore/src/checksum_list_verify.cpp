#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "checksum_words.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

namespace {

constexpr size_t kMaxLine = 512;
constexpr size_t kMaxName = 255;
constexpr size_t kMaxNumber = 15;

struct Totals {
    long long sizes = 0;
    long long positions = 0;
    long long sums = 0;
    int entries = 0;
};

// A decimal field of the list: digits with an optional sign, nothing else.
bool parseNumber(const char *text, long *value) {
    if (strlen(text) > kMaxNumber) return false;
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *value = v;
    return true;
}

// A name stays inside the listed directory.
bool nameIsInside(const char *name) {
    if (name[0] == '/' || strlen(name) > kMaxName) return false;
    for (const char *part = name; part;) {
        const char *slash = strchr(part, '/');
        size_t len = slash ? static_cast<size_t>(slash - part) : strlen(part);
        if (len == 2 && part[0] == '.' && part[1] == '.') return false;
        part = slash ? slash + 1 : nullptr;
    }
    return true;
}

int checkEntry(const char *dir, char *line, Totals *totals) {
    char *f[5];
    if (kestcore::splitChecksumFields(line, f, 5) != 5) return WLIBC_ERR_CHECKSUM_MISMATCH;
    const char *crcField = f[0], *sizeField = f[1], *name = f[2];
    long size = 0, position = 0, spot = 0;
    if (strlen(crcField) > kMaxNumber || !parseNumber(sizeField, &size) ||
        !parseNumber(f[3], &position) || !parseNumber(f[4], &spot) || !nameIsInside(name))
        return WLIBC_ERR_CHECKSUM_MISMATCH;
    char path[PATH_MAX];
    if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
        return WLIBC_ERR_CHECKSUM_MISMATCH;

    struct stat st;
    if (lstat(path, &st) != 0) return WLIBC_ERR_STAT;
    kestcore::ChecksumWords words;
    int rc = kestcore::checksumWords(path, st, &words);
    if (rc != 0) return rc;

    totals->positions += position;
    long sum = 0, actualSize = 0;
    if (position < 0) return WLIBC_ERR_CHECKSUM_POSITION;  // never a request for a random spot
    rc = KESTFileSpotSum(path, &position, &sum, &actualSize);
    if (rc != 0) return rc;
    if (sum != spot || actualSize != size) return WLIBC_ERR_CHECKSUM_MISMATCH;
    totals->sums += sum;

    if (strcmp(words.crc, crcField) != 0 || strcmp(words.size, sizeField) != 0)
        return WLIBC_ERR_CHECKSUM_MISMATCH;
    totals->sizes += size;
    totals->entries++;
    return 0;
}

// The trailer: "#", optional blanks, "Kestcksum" and the three totals.
int checkTrailer(char *line, const Totals &totals) {
    char *f[4];
    long sizes = 0, positions = 0, sums = 0;
    if (kestcore::splitChecksumFields(line + 1, f, 4) != 4 || strcmp(f[0], "Kestcksum") != 0 ||
        !parseNumber(f[1], &sizes) || !parseNumber(f[2], &positions) || !parseNumber(f[3], &sums))
        return WLIBC_ERR_CHECKSUM_MISMATCH;
    if (sizes != totals.sizes || positions != totals.positions || sums != totals.sums)
        return WLIBC_ERR_CHECKSUM_MISMATCH;
    return totals.entries > 0 ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace

// A list without a trailer passes when all its entries match: the boot
// partitions' lists are rebuilt without one.
int KESTChecksumListVerify(const char *dir) {
    if (!dir || !*dir) return WLIBC_ERR_NO_DIRECTORY_GIVEN;
    char listPath[PATH_MAX];
    if (snprintf(listPath, sizeof(listPath), "%s/%s", dir, KEST_CHECKSUM_LIST_NAME) >=
        static_cast<int>(sizeof(listPath)))
        return WLIBC_ERR_OPEN;
    kestcore::File list(fopen(listPath, "re"));
    if (!list) return WLIBC_ERR_OPEN;

    Totals totals;
    kestcore::LineReader reader(list.get());
    while (char *line = reader.next()) {
        size_t len = static_cast<size_t>(reader.length());
        if (len >= kMaxLine || line[0] == '\n' || line[0] == '\0')
            return WLIBC_ERR_CHECKSUM_MISMATCH;
        if (line[0] == '#') return checkTrailer(line, totals);
        int rc = checkEntry(dir, line, &totals);
        if (rc != 0) return rc;
    }
    if (reader.failed()) return WLIBC_ERR_SHORT_READ;
    return totals.entries > 0 ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}
