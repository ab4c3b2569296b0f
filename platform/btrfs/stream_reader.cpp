#include "stream_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TidewellBtrfs {

namespace {

// Most streams a test or a fuzzer makes, and the first commands of any, fit.
constexpr size_t kStartSize = 4096;

}  // namespace

StreamReader::StreamReader(int fd, size_t bufferSize)
    : fd_(fd),
      cap_(std::max(bufferSize, 2 * kMaxCommandSize)),
      buffer_(std::min(kStartSize, cap_)) {}

void StreamReader::makeRoom() {
    const size_t pending = end_ - begin_;
    if (buffer_.size() < cap_) {
        // The stream has filled the buffer: it is not a short one.
        std::vector<uint8_t> grown(std::min(2 * buffer_.size(), cap_));
        std::memcpy(grown.data(), buffer_.data() + begin_, pending);
        buffer_.swap(grown);
    } else {
        std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
    }
    begin_ = 0;
    end_ = pending;
}

bool StreamReader::fill(size_t count, bool &atEnd) {
    atEnd = false;
    if (end_ - begin_ >= count) return true;
    if (begin_ + count > buffer_.size()) makeRoom();
    while (end_ - begin_ < count) {
        // A command longer than the buffer: it grows only once the bytes
        // are there, so a length field that lies costs no memory.
        if (end_ == buffer_.size()) makeRoom();
        ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            readError_ = true;
            return false;
        }
        if (n == 0) {
            atEnd = end_ == begin_;
            return false;
        }
        end_ += static_cast<size_t>(n);
    }
    return true;
}

StreamResult StreamReader::readHeader() {
    bool atEnd;
    if (!fill(kStreamHeaderSize, atEnd)) {
        if (readError_) return StreamResult::ReadError;
        return atEnd ? StreamResult::EndOfInput : StreamResult::Truncated;
    }
    const uint8_t *p = buffer_.data() + begin_;
    if (std::memcmp(p, kStreamMagic, kMagicSize) != 0) return StreamResult::BadMagic;
    if (le32(p + kMagicSize) != kStreamVersion) return StreamResult::BadVersion;
    begin_ += kStreamHeaderSize;
    consumed_ += kStreamHeaderSize;
    return StreamResult::Ok;
}

StreamResult StreamReader::next(StreamCommand &command) {
    bool atEnd;
    if (!fill(kCommandHeaderSize, atEnd)) {
        if (readError_) return StreamResult::ReadError;
        return atEnd ? StreamResult::EndOfInput : StreamResult::Truncated;
    }
    const uint8_t *header = buffer_.data() + begin_;
    uint32_t length = le32(header);
    // Bounded before anything is read or kept for it.
    if (length > kMaxPayload) return StreamResult::TooLong;
    size_t size = kCommandHeaderSize + length;
    if (!fill(size, atEnd)) return readError_ ? StreamResult::ReadError : StreamResult::Truncated;
    header = buffer_.data() + begin_;
    if (commandCrc(header, header + kCommandHeaderSize, length) != le32(header + 6))
        return StreamResult::BadCrc;
    StreamResult parsed = command.parse(header, size);
    if (parsed != StreamResult::Ok) return parsed;
    begin_ += size;
    consumed_ += size;
    return StreamResult::Ok;
}

}  // namespace TidewellBtrfs
