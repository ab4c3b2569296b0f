// The send-stream codec of the btrfs tool: header, command framing, CRC,
// attribute layout and every typed attribute reader, on any bytes; also the
// size estimate of a command and the checkpoint record text, which a
// received tree could carry.
#include <cstddef>
#include <cstdint>
#include <string>

#include "checkpoint.h"
#include "fuzz_support.h"
#include "size_estimator.h"
#include "stream_input.h"
#include "stream_reader.h"

using namespace TidewellBtrfs;

namespace {

// Reads every attribute through every reader; a value must lie wholly inside
// the command (ASan checks each byte touched).
uint64_t readAll(const StreamCommand &command) {
    uint64_t sum = command.type() + fullStreamBytes(command);
    for (int attr = -1; attr <= kMaxAttribute + 1; ++attr) {
        uint64_t number = 0;
        uint8_t uuid[16];
        struct timespec time {};
        std::string_view text;
        const uint8_t *data = nullptr;
        size_t length = 0;
        if (command.has(attr)) ++sum;
        if (command.u64(attr, number)) sum += number;
        if (command.uuid(attr, uuid)) sum += uuid[0] + uuid[15];
        if (command.time(attr, time)) sum += static_cast<uint64_t>(time.tv_nsec);
        if (command.text(attr, text)) {
            for (char c : text) sum += static_cast<unsigned char>(c);
        }
        if (command.bytes(attr, data, length)) {
            if (length > command.size() || data < command.raw() ||
                data + length > command.raw() + command.size())
                TidewellFuzz::finding("attribute value outside its command");
            for (size_t i = 0; i < length; ++i) sum += data[i];
        }
    }
    return sum;
}

void readStream(const std::string &bytes) {
    TidewellFuzz::MemoryFile input(bytes.data(), bytes.size());
    StreamReader reader(input.fd(), 0);  // the smallest buffer: 2 commands
    StreamResult result = reader.readHeader();
    StreamCommand command;
    volatile uint64_t sink = 0;
    while (result == StreamResult::Ok && (result = reader.next(command)) == StreamResult::Ok)
        sink = sink + readAll(command);
    if (reader.consumed() > bytes.size()) TidewellFuzz::finding("reader consumed more than given");
    (void)describe(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string fixed = TidewellFuzz::withValidCrcs(data, size);
    readStream(fixed);
    // Each reader costs a fresh buffer (slow to fault in under the sanitizer),
    // so only one input in eight is also read with its CRCs as given: enough
    // to keep the CRC check itself tried.
    if (size % 8 == 0 && fixed.compare(0, size, reinterpret_cast<const char *>(data), size) != 0)
        readStream(std::string(reinterpret_cast<const char *>(data), size));
    Checkpoint::Record record;
    Checkpoint::decode(std::string(reinterpret_cast<const char *>(data), size), record);
    return 0;
}
