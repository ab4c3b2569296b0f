/*
 * Turns results into messages and computes the checksum a command must carry. commandCrc() chains
 * three crc32c() calls, each continuing from the value of the one before.
 */
#include "stream_format.h"

#include "crc32c.h"

namespace TidewellBtrfs {

const char *describe(StreamResult result) {
    switch (result) {
        case StreamResult::Ok:
            return "ok";
        case StreamResult::EndOfInput:
            return "end of input";
        case StreamResult::ReadError:
            return "read error";
        case StreamResult::BadMagic:
            return "not a send stream";
        case StreamResult::BadVersion:
            return "unsupported stream version";
        case StreamResult::Truncated:
            return "truncated stream";
        case StreamResult::TooLong:
            return "command longer than the format allows";
        case StreamResult::BadCrc:
            return "command CRC mismatch";
        case StreamResult::UnknownCommand:
            return "unknown command";
        case StreamResult::BadAttribute:
            return "malformed attribute";
    }
    // Reached only by a value outside the enum.
    return "unknown result";
}

uint32_t commandCrc(const uint8_t *header, const uint8_t *payload, size_t payloadLength) {
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    // Six bytes are the le32 length and le16 command. The four zeros stand in for bytes 6 to 9, so
    // the caller can pass a header with its CRC still in place.
    uint32_t crc = crc32c(0, header, 6);
    crc = crc32c(crc, zeros, 4);
    return crc32c(crc, payload, payloadLength);
}

}  // namespace TidewellBtrfs
