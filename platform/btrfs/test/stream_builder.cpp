/*
 * Serialises send-stream commands into one growing string. An attribute becomes type, length and
 * value, a command gets a header with a CRC over header and payload, and StreamBuilder appends
 * both after the stream's magic and version. A damaged CRC is made by changing bytes already
 * appended, so breakLastCrc() needs an earlier add().
 */
#include "stream_builder.h"

#include "stream_format.h"

namespace TidewellBtrfsTest {

using namespace TidewellBtrfs;

namespace {

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

}  // namespace

Attr attrText(uint16_t type, const std::string &value) { return Attr{type, value}; }
Attr attrU64(uint16_t type, uint64_t value) { return Attr{type, le(value, 8)}; }
Attr attrUuid(uint16_t type, uint8_t fill) {
    return Attr{type, std::string(16, static_cast<char>(fill))};
}
Attr attrTime(uint16_t type, uint64_t seconds, uint32_t nanoseconds) {
    return Attr{type, le(seconds, 8) + le(nanoseconds, 4)};
}

std::string encodeAttr(const Attr &attr) {
    // The length field has 16 bits, so a value must stay below 65536 bytes.
    return le(attr.type, 2) + le(attr.value.size(), 2) + attr.value;
}

std::string encodeCommand(uint16_t type, std::initializer_list<Attr> attrs) {
    std::string payload;
    for (const Attr &a : attrs) payload += encodeAttr(a);
    return encodeCommand(type, payload);
}

std::string encodeCommand(uint16_t type, const std::string &payload) {
    // The length counts the payload alone. The CRC is computed with its own field as zeros, which
    // the real value then replaces.
    std::string header = le(payload.size(), 4) + le(type, 2) + le(0, 4);
    uint32_t crc = commandCrc(reinterpret_cast<const uint8_t *>(header.data()),
                              reinterpret_cast<const uint8_t *>(payload.data()), payload.size());
    return header.substr(0, 6) + le(crc, 4) + payload;
}

StreamBuilder::StreamBuilder(uint32_t version, const std::string &magic) {
    bytes_ = magic + std::string(1, '\0') + le(version, 4);
}

StreamBuilder &StreamBuilder::add(uint16_t type, std::initializer_list<Attr> attrs) {
    lastCommand_ = bytes_.size();
    bytes_ += encodeCommand(type, attrs);
    return *this;
}

StreamBuilder &StreamBuilder::raw(const std::string &bytes) {
    bytes_ += bytes;
    return *this;
}

StreamBuilder &StreamBuilder::breakLastCrc() {
    // The CRC follows 4 length bytes and 2 type bytes, hence + 6. A second call flips the bit
    // back.
    bytes_[lastCommand_ + 6] = static_cast<char>(bytes_[lastCommand_ + 6] ^ 1);
    return *this;
}

}  // namespace TidewellBtrfsTest
