#include <sys/stat.h>

#include "checksum_words.h"
#include "kestcore/checksum_list.h"
#include "kestcore_internal.h"

namespace kestcore {

int checkChecksumEntryFd(int fd, const ChecksumEntry &entry) {
    struct stat st;
    if (fstat(fd, &st) != 0) return WLIBC_ERR_STAT;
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

}  // namespace kestcore
