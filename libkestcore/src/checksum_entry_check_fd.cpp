#include <sys/stat.h>

#include "checksum_words.h"
#include "kestcore/checksum_list.h"
#include "kestcore_internal.h"

namespace kestcore {

namespace {

// Whether the file is the same, unchanged, as when st was taken: a write
// landing while it was summed changes its times or size.
bool sameFile(int fd, const struct stat &st) {
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
           now.st_size == st.st_size && now.st_mtim.tv_sec == st.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == st.st_mtim.tv_nsec && now.st_ctim.tv_sec == st.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
}

int sumsMatch(int fd, const struct stat &st, const ChecksumEntry &entry) {
    if (!S_ISREG(st.st_mode)) return WLIBC_ERR_CHECKSUM_MISMATCH;
    if (entry.position < 0) return WLIBC_ERR_CHECKSUM_POSITION;
    long size = static_cast<long>(st.st_size);
    long spot = entry.position, sum = 2767;  // an empty file's fixed sum
    if (size == 0) {
        spot = 0;
    } else {
        int rc = spotSumOfRegularFile(fd, size, &spot, &sum);
        if (rc != 0) return rc;
    }
    if (sum != entry.spot || size != entry.sizeValue) return WLIBC_ERR_CHECKSUM_MISMATCH;
    ChecksumWords words;
    int rc = checksumWordsOfFd(fd, &words);
    if (rc != 0) return rc;
    if (entry.crc != words.crc || entry.size != words.size) return WLIBC_ERR_CHECKSUM_MISMATCH;
    return 0;
}

}  // namespace

int checkChecksumEntryFd(int fd, const ChecksumEntry &entry) {
    // The identity is taken before the sums and compared after them, so what
    // counts as checked is what was summed.
    struct stat st;
    if (fstat(fd, &st) != 0) return WLIBC_ERR_STAT;
    int rc = sumsMatch(fd, st, entry);
    if (rc != 0) return rc;
    return sameFile(fd, st) ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace kestcore
