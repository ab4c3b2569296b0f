#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checksum_words.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

namespace {

// Files without bytes to sample carry fixed spots and sums.
struct FixedSpot {
    long position;
    long sum;
};

bool fixedSpotOf(const struct stat &st, FixedSpot *spot) {
    if (S_ISBLK(st.st_mode))
        *spot = {117, 2552};
    else if (S_ISCHR(st.st_mode))
        *spot = {130, 1814};
    else if (S_ISFIFO(st.st_mode))
        *spot = {51, 1824};
    else if (S_ISREG(st.st_mode) && st.st_size == 0)
        *spot = {0, 2767};
    else
        return false;
    return true;
}

// The spot that a requested position names: random when negative, else the
// position field less the size.
int requestedSpot(long requested, long size, long *spot) {
    if (requested < 0) {
        *spot = size > 0 ? random() % size : 0;
        return 0;
    }
    *spot = requested - size;
    return *spot < 0 ? WLIBC_ERR_CHECKSUM_POSITION : 0;
}

// Four bytes from the spot must fit: a spot too near the end moves back.
long spotWithinRegularFile(long spot, long size) {
    if (spot + 3 < size) return spot;
    if (spot > 3) return spot - 4;
    return size >= 4 ? size - 4 : 0;
}

// The sum of min(size, 4) bytes at spot of the open file.
int sumBytesAt(int fd, long spot, long size, long *sum) {
    unsigned char bytes[4];
    size_t want = size < 4 ? static_cast<size_t>(size) : 4;
    if (lseek(fd, spot, SEEK_SET) != spot) return WLIBC_ERR_SEEK;
    if (read(fd, bytes, want) != static_cast<ssize_t>(want)) return WLIBC_ERR_SHORT_READ;
    *sum = 0;
    for (size_t i = 0; i < want; i++) *sum += bytes[i];
    return 0;
}

}  // namespace

namespace kestcore {

int spotSumOfRegularFile(int fd, long size, long *pos, long *sum) {
    long spot = 0;
    int rc = requestedSpot(*pos, size, &spot);
    if (rc != 0) return rc;
    spot = spotWithinRegularFile(spot, size);
    rc = sumBytesAt(fd, spot, size, sum);
    if (rc == 0) *pos = spot;
    return rc;
}

}  // namespace kestcore

int KESTFileSpotSum(const char *path, long *pos, long *sum, long *size) {
    if (!path || !pos || !sum || !size) return WLIBC_ERR_BAD_PARAMETERS;
    struct stat st;
    if (lstat(path, &st) != 0) return WLIBC_ERR_STAT;
    FixedSpot fixed;
    if (fixedSpotOf(st, &fixed)) {
        *pos = fixed.position;
        *sum = fixed.sum;
        *size = 0;
        return 0;
    }
    long length = static_cast<long>(st.st_size);
    long spot = 0;
    int rc = requestedSpot(*pos, length, &spot);
    if (rc != 0) return rc;
    long bytes = spot;  // a link's sum is its spot
    if (!S_ISLNK(st.st_mode)) {
        kestcore::Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) return WLIBC_ERR_OPEN;
        if (S_ISREG(st.st_mode)) spot = spotWithinRegularFile(spot, length);
        rc = sumBytesAt(fd.get(), spot, length, &bytes);
        if (rc != 0) return rc;
    }
    *pos = spot;
    *sum = bytes;
    *size = length;
    return 0;
}
