/*
 * Computes a checksum one byte at a time through a table built at start-up. crcOfFile reads a file
 * in blocks and feeds them to a PosixCrc, whose value mixes in the length at the end.
 */
#include "posix_crc.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace TidewellTools {

namespace {

std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

const std::array<uint32_t, 256> kTable = makeTable();

uint32_t step(uint32_t crc, unsigned char byte) { return (crc << 8) ^ kTable[(crc >> 24) ^ byte]; }

}  // namespace

void PosixCrc::update(const unsigned char *data, size_t len) {
    for (size_t i = 0; i < len; i++) crc_ = step(crc_, data[i]);
    length_ += len;
}

uint32_t PosixCrc::value() const {
    uint32_t crc = crc_;
    // The length goes in lowest byte first, without leading zero bytes: 300 feeds 0x2C, then 0x01.
    // The work is on a copy, so update may go on afterwards.
    for (uint64_t n = length_; n != 0; n >>= 8)
        crc = step(crc, static_cast<unsigned char>(n & 0xFF));
    return ~crc;
}

bool crcOfFile(const std::string &path, uint32_t *crc, uint64_t *length) {
    // "-" is read through a duplicate, so the close below leaves standard input itself open.
    int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    PosixCrc sum;
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, and the caller needs the read's error.
            int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) break;
        sum.update(buf, static_cast<size_t>(n));
    }
    close(fd);
    *crc = sum.value();
    *length = sum.length();
    return true;
}

}  // namespace TidewellTools
