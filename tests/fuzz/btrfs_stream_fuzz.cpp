// The send-stream codec of the btrfs tool: header, command framing, CRC,
// attribute layout and every typed attribute reader, on any bytes; the
// checks of the paths a stream names; also the size estimate of a command
// and the checkpoint record text, which a received tree could carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "checkpoint.h"
#include "confined_tree.h"
#include "fuzz_support.h"
#include "size_estimator.h"
#include "stream_input.h"
#include "stream_mutator.h"
#include "stream_reader.h"

using namespace TidewellBtrfs;

namespace {

// The path checks of the applier on a copy of exactly the text's size: in
// the reader's buffer, a read past the text's end would go unseen.
uint64_t checkPath(std::string_view text) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    std::copy(text.begin(), text.end(), copy.get());
    std::string_view path(copy.get(), text.size());
    return isConfinedPath(path, false) + isConfinedPath(path, true) + isPlainName(path);
}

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
            sum += checkPath(text);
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
    StreamReader reader(TidewellFuzz::inputFile(bytes), 0);  // the smallest cap: 2 commands
    StreamResult result = reader.readHeader();
    StreamCommand command;
    volatile uint64_t sink = 0;
    while (result == StreamResult::Ok && (result = reader.next(command)) == StreamResult::Ok)
        sink = sink + readAll(command);
    if (reader.consumed() > bytes.size()) TidewellFuzz::finding("reader consumed more than given");
    (void)describe(result);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    return TidewellFuzz::mutateStream(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string fixed = TidewellFuzz::withValidCrcs(data, size);
    readStream(fixed);
    // Only one input in eight is also read with its CRCs as given: enough to
    // keep the CRC check itself tried, without reading every input twice.
    if (size % 8 == 0 && fixed.compare(0, size, reinterpret_cast<const char *>(data), size) != 0)
        readStream(std::string(reinterpret_cast<const char *>(data), size));
    Checkpoint::Record record;
    Checkpoint::decode(std::string(reinterpret_cast<const char *>(data), size), record);
    return 0;
}
