/*
 * Indexes the attributes of one command without copying them and decodes them on request. parse()
 * walks the payload once and notes where each value lies; the readers then go through value(),
 * which turns an absent or out-of-range attribute into null, and check the size before decoding. A
 * reader that fails leaves its output untouched.
 */
#include "stream_command.h"

#include <cstring>

namespace TidewellBtrfs {

StreamResult StreamCommand::parse(const uint8_t *raw, size_t size) {
    raw_ = raw;
    size_ = size;
    type_ = le16(raw + 4);
    // The same object is parsed into again and again; values left from the last command would
    // count as present and make valid attributes look repeated.
    for (Value &v : values_) v = Value{};
    if (type_ < BTRFS_SEND_C_SUBVOL || type_ > kMaxCommand) return StreamResult::UnknownCommand;
    const uint8_t *p = raw + kCommandHeaderSize;
    const uint8_t *end = raw + size;
    while (p < end) {
        if (static_cast<size_t>(end - p) < kAttributeHeaderSize) return StreamResult::BadAttribute;
        uint16_t attr = le16(p);
        uint16_t length = le16(p + 2);
        p += kAttributeHeaderSize;
        // The range test comes first because it guards the index into values_. A length of 0 is
        // accepted, even at the very end of the command.
        if (attr < 1 || attr > kMaxAttribute || values_[attr].present ||
            static_cast<size_t>(end - p) < length)
            return StreamResult::BadAttribute;
        values_[attr] = Value{p, length, true};
        p += length;
    }
    return StreamResult::Ok;
}

const StreamCommand::Value *StreamCommand::value(int attr) const {
    if (attr < 1 || attr > kMaxAttribute || !values_[attr].present) return nullptr;
    return &values_[attr];
}

bool StreamCommand::has(int attr) const { return value(attr) != nullptr; }

bool StreamCommand::u64(int attr, uint64_t &out) const {
    const Value *v = value(attr);
    if (!v || v->length != 8) return false;
    out = le64(v->data);
    return true;
}

bool StreamCommand::uuid(int attr, uint8_t out[16]) const {
    const Value *v = value(attr);
    if (!v || v->length != kUuidSize) return false;
    std::memcpy(out, v->data, kUuidSize);
    return true;
}

bool StreamCommand::time(int attr, struct timespec &out) const {
    const Value *v = value(attr);
    if (!v || v->length != kTimespecSize) return false;
    uint64_t seconds = le64(v->data);
    uint32_t nanoseconds = le32(v->data + 8);
    if (nanoseconds >= 1000000000u) return false;
    out.tv_sec = static_cast<time_t>(seconds);
    out.tv_nsec = static_cast<long>(nanoseconds);
    return true;
}

bool StreamCommand::text(int attr, std::string_view &out) const {
    const Value *v = value(attr);
    if (!v) return false;
    // An empty value is valid text, so the search for a NUL is skipped for it.
    if (v->length && std::memchr(v->data, 0, v->length)) return false;
    out = std::string_view(reinterpret_cast<const char *>(v->data), v->length);
    return true;
}

bool StreamCommand::bytes(int attr, const uint8_t *&data, size_t &length) const {
    const Value *v = value(attr);
    if (!v) return false;
    data = v->data;
    length = v->length;
    return true;
}

}  // namespace TidewellBtrfs
