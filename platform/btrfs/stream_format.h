// The documented send-stream format, version 1: numbers from <btrfs/send.h>,
// little-endian helpers and the bounds every reader of a peer's stream keeps.
#pragma once

#include <btrfs/send.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace TidewellBtrfs {

constexpr char kStreamMagic[] = BTRFS_SEND_STREAM_MAGIC;  // with its NUL: 13 bytes
constexpr size_t kMagicSize = sizeof(kStreamMagic);
constexpr size_t kStreamHeaderSize = kMagicSize + 4;
constexpr uint32_t kStreamVersion = 1;
constexpr size_t kCommandHeaderSize = 10;   // le32 len, le16 cmd, le32 crc
constexpr size_t kAttributeHeaderSize = 4;  // le16 type, le16 len
// A version 1 sender fills at most 64 KiB per command, header included.
constexpr size_t kMaxCommandSize = BTRFS_SEND_BUF_SIZE;
constexpr size_t kMaxPayload = kMaxCommandSize - kCommandHeaderSize;
constexpr int kMaxCommand = BTRFS_SEND_C_UPDATE_EXTENT;  // last command of version 1
constexpr int kMaxAttribute = BTRFS_SEND_A_CLONE_LEN;    // last attribute of version 1
constexpr size_t kUuidSize = 16;
constexpr size_t kTimespecSize = 12;  // le64 seconds, le32 nanoseconds

enum class StreamResult {
    Ok,
    EndOfInput,  // no more bytes where a command could begin
    ReadError,   // errno is kept by the reader
    BadMagic,
    BadVersion,
    Truncated,
    TooLong,
    BadCrc,
    UnknownCommand,
    BadAttribute,
};

const char *describe(StreamResult result);

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t le64(const uint8_t *p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}
inline void putLe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putLe64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// CRC of one command as the format defines it: over the header with its CRC
// field taken as zero, then the payload.
uint32_t commandCrc(const uint8_t *header, const uint8_t *payload, size_t payloadLength);

}  // namespace TidewellBtrfs
