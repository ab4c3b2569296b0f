// The CRC that the stock checksum program prints by default (the POSIX
// cksum algorithm): CRC-32 over the bytes and then the length's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TidewellTools {

class PosixCrc {
public:
    void update(const unsigned char *data, size_t len);
    // The CRC of everything given so far.
    uint32_t value() const;
    uint64_t length() const { return length_; }

private:
    uint32_t crc_ = 0;
    uint64_t length_ = 0;
};

// CRC and length of a file's bytes; false with errno set when it cannot be read.
bool crcOfFile(const std::string &path, uint32_t *crc, uint64_t *length);

}  // namespace TidewellTools
