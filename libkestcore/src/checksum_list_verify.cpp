#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "checksum_words.h"
#include "kestcore/checksum_list.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

namespace {

// One entry's sums against the file of its name whose status is st.
int sumsMatchByPath(const std::string &path, const struct stat &st,
                    const kestcore::ChecksumEntry &entry) {
    kestcore::ChecksumWords words;
    int rc = kestcore::checksumWords(path.c_str(), st, &words);
    if (rc != 0) return rc;
    long position = entry.position, sum = 0, size = 0;
    if (position < 0) return WLIBC_ERR_CHECKSUM_POSITION;  // never a request for a random spot
    rc = KESTFileSpotSum(path.c_str(), &position, &sum, &size);
    if (rc != 0) return rc;
    if (sum != entry.spot || size != entry.sizeValue) return WLIBC_ERR_CHECKSUM_MISMATCH;
    if (entry.crc != words.crc || entry.size != words.size) return WLIBC_ERR_CHECKSUM_MISMATCH;
    return 0;
}

// One entry against the file of its name, links not followed: fifos,
// devices and links carry fixed words and spots. The name's status is taken
// before the sums and again after them, so that a write or a swap in
// between leaves the entry unchecked.
int checkByPath(const std::string &dir, const kestcore::ChecksumEntry &entry) {
    std::string path = dir + "/" + entry.name;
    if (path.size() >= PATH_MAX) return WLIBC_ERR_CHECKSUM_MISMATCH;
    struct stat before, after;
    if (lstat(path.c_str(), &before) != 0) return WLIBC_ERR_STAT;
    int rc = sumsMatchByPath(path, before, entry);
    if (rc != 0) return rc;
    if (lstat(path.c_str(), &after) != 0) return WLIBC_ERR_STAT;
    return kestcore::sameFileUnchanged(before, after) ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace

// A list without a trailer passes when all its entries match: the boot
// partitions' lists are rebuilt without one.
int KESTChecksumListVerify(const char *dir) {
    if (!dir || !*dir) return WLIBC_ERR_NO_DIRECTORY_GIVEN;
    std::string base(dir);
    if (base.size() + sizeof("/" KEST_CHECKSUM_LIST_NAME) > PATH_MAX) return WLIBC_ERR_OPEN;
    return kestcore::walkChecksumList(
        base, [&](const kestcore::ChecksumEntry &entry) { return checkByPath(base, entry); });
}
