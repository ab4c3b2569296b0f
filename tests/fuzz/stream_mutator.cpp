/*
 * Takes a send stream apart into header, commands and attributes, makes one random change to that
 * model and writes it back as bytes. The model stores no lengths or CRCs, so serializing has to
 * produce them anew from the changed contents. Bytes that form no whole command or attribute are
 * carried along, each at the end of its level. Whenever the structured path cannot be used, the
 * untouched input goes to LLVMFuzzerMutate instead.
 */
#include "stream_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "stream_format.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace TidewellFuzz {

namespace {

using namespace TidewellBtrfs;
using Attribute = TidewellBtrfsTest::Attr;

constexpr size_t kMaxValue = 0xffff;  // an attribute's length is a le16

struct Command {
    uint16_t type;
    std::vector<Attribute> attributes;
    std::string rest;  // payload bytes that hold no whole attribute
};

struct Stream {
    std::string header;
    std::vector<Command> commands;
    std::string tail;  // bytes after the last whole command
};

// A whole command: its header and the payload its length field gives.
Command parseCommand(const uint8_t *header) {
    // The length is not checked here: the caller must have made sure that the whole payload lies
    // inside the input.
    const size_t length = le32(header);
    const uint8_t *p = header + kCommandHeaderSize;
    Command command{le16(header + 4), {}, {}};
    command.attributes.reserve(8);  // more than most commands hold
    size_t at = 0;
    // at never passes length, because the check below admits only values that fit, so the unsigned
    // subtraction cannot wrap.
    while (length - at >= kAttributeHeaderSize) {
        size_t valueLength = le16(p + at + 2);
        if (valueLength > length - at - kAttributeHeaderSize) break;
        const char *value = reinterpret_cast<const char *>(p + at + kAttributeHeaderSize);
        command.attributes.push_back({le16(p + at), std::string(value, valueLength)});
        at += kAttributeHeaderSize + valueLength;
    }
    command.rest.assign(reinterpret_cast<const char *>(p + at), length - at);
    return command;
}

bool parse(const uint8_t *data, size_t size, Stream &out) {
    // The size is the sole test, the header's contents are not looked at. An input with a header
    // and no whole command still parses, and apply() then turns it down.
    if (size < kStreamHeaderSize) return false;
    out.header.assign(reinterpret_cast<const char *>(data), kStreamHeaderSize);
    size_t at = kStreamHeaderSize;
    while (size - at >= kCommandHeaderSize) {
        size_t length = le32(data + at);
        if (length > size - at - kCommandHeaderSize) break;
        out.commands.push_back(parseCommand(data + at));
        at += kCommandHeaderSize + length;
    }
    out.tail.assign(reinterpret_cast<const char *>(data + at), size - at);
    return true;
}

// Into out, whose capacity stays from one mutation to the next.
void serialize(const Stream &stream, std::string &out) {
    out = stream.header;
    std::string payload;
    for (const Command &command : stream.commands) {
        payload.clear();
        for (const Attribute &attribute : command.attributes)
            payload += TidewellBtrfsTest::encodeAttr(attribute);
        payload += command.rest;
        out += TidewellBtrfsTest::encodeCommand(command.type, payload);
    }
    out += stream.tail;
}

// Ends, starts and whole values of paths that readers of a path get wrong.
const char *const kPathEdits[] = {"/", "//", "/.", "/..", "../", "./", "", ".", "..", "/a"};

class Mutation {
public:
    Mutation(Stream &stream, unsigned seed) : stream_(stream), random_(seed) {}

    // false when the stream has nothing this mutation could change.
    bool apply() {
        if (stream_.commands.empty()) return false;
        // Of eight equally likely draws, two change a value and each other case gets one. The last
        // draw is split again between dropping and retyping a command.
        switch (random_() % 8) {
            case 0:
            case 1:
                return mutateValue();
            case 2:
                return editPath();
            case 3:
                return dropAttribute();
            case 4:
                return copyAttribute();
            case 5:
                return retypeAttribute();
            case 6:
                return copyCommand();
            default:
                return dropOrRetypeCommand();
        }
    }

private:
    // count must not be zero, as it is the divisor. Callers test for an empty list first or pass
    // size + 1 for an insert position; anyCommand() relies on the test in apply().
    size_t pick(size_t count) { return random_() % count; }
    Command &anyCommand() { return stream_.commands[pick(stream_.commands.size())]; }

    // Gives null when the chosen command has no attributes, even if another has some. The pointer
    // leads into that command's vector and lasts until the vector changes.
    Attribute *anyAttribute() {
        Command &command = anyCommand();
        if (command.attributes.empty()) return nullptr;
        return &command.attributes[pick(command.attributes.size())];
    }

    bool mutateValue() {
        Attribute *attribute = anyAttribute();
        if (attribute == nullptr) return false;
        std::string &value = attribute->value;
        if (value.empty()) value = "a";  // the fuzzer's mutation needs a byte
        // Growth is limited to 64 bytes a step and to what the length field can hold: 100 bytes
        // get room for 164, 65500 bytes get 65535. The string is first stretched to the room, so
        // that the fuzzer may write there, then cut to the size it returns.
        size_t room = std::min(kMaxValue, value.size() + 64);
        size_t size = value.size();
        value.resize(room);
        value.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t *>(&value[0]), size, room));
        return true;
    }

    bool editPath() {
        Attribute *attribute = anyAttribute();
        if (attribute == nullptr) return false;
        std::string &value = attribute->value;
        std::string edit = kPathEdits[pick(std::size(kPathEdits))];
        // With the edit "/..", the value "a/b" becomes "a/b/..", "/..a/b" or "/..".
        switch (pick(3)) {
            case 0:
                value += edit;
                break;
            case 1:
                value = edit + value;
                break;
            default:
                value = edit;
        }
        // The cut is made at the end, so an edit appended to a value of full length is lost again.
        if (value.size() > kMaxValue) value.resize(kMaxValue);
        return true;
    }

    bool dropAttribute() {
        Command &command = anyCommand();
        if (command.attributes.empty()) return false;
        command.attributes.erase(command.attributes.begin() + pick(command.attributes.size()));
        return true;
    }

    // Into any command, another's attribute included: a path where a
    // command holds a number, a second path, a clone source.
    bool copyAttribute() {
        Attribute *attribute = anyAttribute();
        if (attribute == nullptr) return false;
        Attribute copy = *attribute;
        Command &into = anyCommand();
        // The extra position allows insertion at the end, and position 0 in a command without
        // attributes.
        into.attributes.insert(into.attributes.begin() + pick(into.attributes.size() + 1), copy);
        return true;
    }

    bool retypeAttribute() {
        Attribute *attribute = anyAttribute();
        if (attribute == nullptr) return false;
        // Draws from 0 to kMaxAttribute + 1, so one type above that constant can occur, and so can
        // the type already there.
        attribute->type = static_cast<uint16_t>(pick(kMaxAttribute + 2));
        return true;
    }

    bool copyCommand() {
        Command copy = anyCommand();
        auto &commands = stream_.commands;
        commands.insert(commands.begin() + pick(commands.size() + 1), copy);
        return true;
    }

    bool dropOrRetypeCommand() {
        auto &commands = stream_.commands;
        size_t at = pick(commands.size());
        if (random_() % 2 == 0) {
            commands.erase(commands.begin() + at);
        } else {
            // The range reaches one past kMaxCommand. The attributes stay, so a command type can
            // meet a payload made for another.
            commands[at].type = static_cast<uint16_t>(pick(kMaxCommand + 2));
        }
        return true;
    }

    Stream &stream_;
    // Seeded afresh for every mutation: a generator that starts cheaply.
    std::minstd_rand random_;
};

}  // namespace

size_t mutateStream(uint8_t *data, size_t size, size_t maxSize, unsigned seed) {
    Stream stream;
    if (seed % 4 == 0 || !parse(data, size, stream)) return LLVMFuzzerMutate(data, size, maxSize);
    // Seeds divisible by four were used up above, so the quotient seeds the generator: 9 gives 9 %
    // 4 = 1 and starts it from 2.
    if (!Mutation(stream, seed / 4).apply()) return LLVMFuzzerMutate(data, size, maxSize);
    static std::string out;
    serialize(stream, out);
    // data is still the original input here, which the fallback needs. Copying comes after this
    // check because the buffer holds no more than maxSize bytes.
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace TidewellFuzz
