// Writes the file data of a stream. The first few MiB go straight to the
// files; after that the data is copied into a few large chunks that one
// background thread writes, so that the copy into the page cache overlaps
// reading and checking the next commands, and runs of writes to one file at
// consecutive offsets leave as one pwrite. Memory stays bounded: the writer
// waits for a free chunk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "failure.h"

namespace TidewellBtrfs {

class FileDataWriter {
public:
    // Data seen before the thread starts: tiny streams never start it.
    static constexpr uint64_t kStartAfter = 4 << 20;
    static constexpr size_t kChunkSize = 256 << 10;
    static constexpr size_t kChunks = 8;

    FileDataWriter() = default;
    // Drops what is still queued; the caller drains first to see it written.
    ~FileDataWriter();
    FileDataWriter(const FileDataWriter &) = delete;
    FileDataWriter &operator=(const FileDataWriter &) = delete;

    // Writes data of command number `command` at offset of fd, which must
    // stay open until the next drain(). A failure may belong to an earlier
    // write: failedCommand() tells which.
    bool write(int fd, uint64_t offset, const uint8_t *data, size_t size, std::string_view path,
               uint64_t command, Failure &failure);
    // Returns once everything written so far is in the files; false with
    // the first write that failed (forgotten once reported).
    bool drain(Failure &failure);
    uint64_t failedCommand() const { return failedCommand_; }

private:
    struct Run {
        int fd;
        uint64_t offset;
        size_t begin;  // in the chunk
        size_t size;
        std::string path;
    };
    struct CommandEnd {
        uint64_t command;
        size_t end;  // in the chunk
    };
    struct Chunk {
        std::unique_ptr<uint8_t[]> data{new uint8_t[kChunkSize]};
        size_t used = 0;
        std::vector<Run> runs;
        std::vector<CommandEnd> commands;
    };

    bool writeNow(int fd, uint64_t offset, const uint8_t *data, size_t size, std::string_view path,
                  uint64_t command, Failure &failure);
    void append(int fd, uint64_t offset, const uint8_t *data, size_t size, std::string_view path,
                uint64_t command);
    // Hands the chunk being filled to the thread; takes a free one when
    // `next` (waiting for it) and gives the first failure seen so far.
    bool submit(bool next, Failure &failure);
    bool takeFailure(Failure &failure);
    void work();
    void writeChunk(Chunk &chunk);

    uint64_t seen_ = 0;
    uint64_t failedCommand_ = 0;
    Chunk *current_ = nullptr;  // being filled by the caller

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Chunk>> chunks_;
    std::deque<Chunk *> full_;
    std::vector<Chunk *> free_;
    bool busy_ = false;  // the thread holds a chunk
    bool stop_ = false;
    bool failed_ = false;
    Failure failure_;
    uint64_t failureCommand_ = 0;
    std::thread thread_;
};

}  // namespace TidewellBtrfs
