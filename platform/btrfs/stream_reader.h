// Reads a send stream from a descriptor through one buffer: the stream
// header, then one verified command at a time. The buffer starts small and
// doubles while the stream keeps filling it, up to a cap, so a short stream
// costs little and a long one is read in large pieces; memory stays bounded
// whatever the stream's size. The reader never waits for more bytes than the
// command in hand needs, so it stops right after the end command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_command.h"
#include "stream_format.h"

namespace TidewellBtrfs {

class StreamReader {
public:
    // The buffer grows up to bufferSize, and never less than two whole
    // commands.
    explicit StreamReader(int fd, size_t bufferSize = 1 << 20);

    StreamResult readHeader();
    // The next command, CRC checked and parsed; valid until the next call.
    StreamResult next(StreamCommand &command);

    // Bytes taken from the stream so far (header and whole commands).
    uint64_t consumed() const { return consumed_; }
    int lastErrno() const { return errno_; }
    // Bytes read from the descriptor but not yet handed out; next() must not
    // be called after the caller took them.
    const uint8_t *pending() const { return buffer_.data() + begin_; }
    size_t pendingSize() const { return end_ - begin_; }
    size_t bufferSize() const { return buffer_.size(); }

private:
    // Makes `count` bytes available at begin_; false at the end of input
    // (atEnd tells whether nothing at all was left) or on a read error.
    bool fill(size_t count, bool &atEnd);
    // Moves the pending bytes to the front of the buffer, which doubles
    // first while below its cap.
    void makeRoom();

    int fd_;
    size_t cap_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    uint64_t consumed_ = 0;
    int errno_ = 0;
    bool readError_ = false;
};

}  // namespace TidewellBtrfs
