// One command of a send stream (format version 1), parsed in place: the
// attribute values point into the reader's buffer and stay valid until the
// reader moves on.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stream_format.h"

namespace TidewellBtrfs {

class StreamCommand {
public:
    // Checks the attribute layout of one command (header included) whose
    // CRC has been verified. Fails on unknown commands or attributes,
    // repeated attributes and values that overrun the command.
    StreamResult parse(const uint8_t *raw, size_t size);

    uint16_t type() const { return type_; }
    const uint8_t *raw() const { return raw_; }
    size_t size() const { return size_; }

    bool has(int attr) const;
    // Each reader fails when the attribute is missing or has the wrong size.
    bool u64(int attr, uint64_t &out) const;
    bool uuid(int attr, uint8_t out[16]) const;
    bool time(int attr, struct timespec &out) const;
    // Text without NUL bytes (paths, names, link targets).
    bool text(int attr, std::string_view &out) const;
    bool bytes(int attr, const uint8_t *&data, size_t &length) const;

private:
    struct Value {
        const uint8_t *data = nullptr;
        uint16_t length = 0;
        bool present = false;
    };
    const Value *value(int attr) const;

    uint16_t type_ = 0;
    const uint8_t *raw_ = nullptr;
    size_t size_ = 0;
    Value values_[kMaxAttribute + 1];
};

}  // namespace TidewellBtrfs
