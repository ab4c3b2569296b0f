/*
 * Checks an open file against one entry of a checksum list. checkChecksumEntryFd takes the file's
 * status, has sumsMatch compare the sums, then takes the status again; a match stands only if both
 * statuses agree. The work goes through the descriptor, so a name reused meanwhile does not change
 * which file is summed.
 */
#include <sys/stat.h>

#include "checksum_words.h"
#include "kestcore/checksum_list.h"
#include "kestcore_internal.h"

namespace kestcore {

// The change time is compared too, because a program can set the modification time back after a
// write; a mere chmod therefore also counts as a change.
bool sameFileUnchanged(const struct stat &before, const struct stat &after) {
    return after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
           after.st_size == before.st_size && after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
           after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

namespace {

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
    // These numbers are compared first, as the words below cost a run of the checksum program.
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
    struct stat after;
    if (fstat(fd, &after) != 0) return WLIBC_ERR_STAT;
    return sameFileUnchanged(st, after) ? 0 : WLIBC_ERR_CHECKSUM_MISMATCH;
}

}  // namespace kestcore
