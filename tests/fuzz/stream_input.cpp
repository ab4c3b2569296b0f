#include "stream_input.h"

#include "stream_format.h"

namespace TidewellFuzz {

std::string withValidCrcs(const uint8_t *data, size_t size) {
    using namespace TidewellBtrfs;
    std::string bytes(reinterpret_cast<const char *>(data), size);
    auto *p = reinterpret_cast<uint8_t *>(&bytes[0]);
    size_t at = kStreamHeaderSize;
    while (at + kCommandHeaderSize <= size) {
        size_t length = le32(p + at);
        if (length > size - at - kCommandHeaderSize) break;
        putLe32(p + at + 6, commandCrc(p + at, p + at + kCommandHeaderSize, length));
        at += kCommandHeaderSize + length;
    }
    return bytes;
}

}  // namespace TidewellFuzz
