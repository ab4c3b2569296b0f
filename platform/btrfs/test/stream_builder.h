// Builds send streams byte by byte for the tests, including broken ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace TidewellBtrfsTest {

struct Attr {
    uint16_t type;
    std::string value;
};

Attr attrText(uint16_t type, const std::string &value);
Attr attrU64(uint16_t type, uint64_t value);
Attr attrUuid(uint16_t type, uint8_t fill);
Attr attrTime(uint16_t type, uint64_t seconds, uint32_t nanoseconds);

class StreamBuilder {
public:
    explicit StreamBuilder(uint32_t version = 1, const std::string &magic = "btrfs-stream");
    // Appends one command with a correct length and CRC.
    StreamBuilder &add(uint16_t type, std::initializer_list<Attr> attrs);
    // Appends raw bytes (a hand-made header, a cut command).
    StreamBuilder &raw(const std::string &bytes);
    // Flips a bit of the last command's CRC.
    StreamBuilder &breakLastCrc();
    const std::string &bytes() const { return bytes_; }

private:
    std::string bytes_;
    size_t lastCommand_ = 0;
};

// A command with its header and CRC, as add() makes it.
std::string encodeCommand(uint16_t type, std::initializer_list<Attr> attrs);
// One attribute as a command's payload holds it.
std::string encodeAttr(const Attr &attr);
// A command with its header and CRC around a payload as given: whole
// attributes, or bytes that hold none.
std::string encodeCommand(uint16_t type, const std::string &payload);

}  // namespace TidewellBtrfsTest
