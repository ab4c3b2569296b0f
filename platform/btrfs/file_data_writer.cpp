/*
 * Writes file data at given offsets, directly while the total is small and through one background
 * thread once it passes kStartAfter. The caller's side copies data into current_, submit moves
 * chunks to full_, and the worker writes them in order and returns them to free_. The mutex guards
 * these queues and the failure state, while current_ belongs to the caller's side alone. A
 * background error surfaces at a later write or drain, along with the command it belongs to. Runs
 * keep only the descriptor number, so a file must stay open until drain has returned.
 */
#include "file_data_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TidewellBtrfs {

namespace {

// Writes all of it; false with errno set, and `written` what went in.
bool pwriteAll(int fd, const uint8_t *data, size_t size, uint64_t offset, size_t &written) {
    written = 0;
    while (written < size) {
        ssize_t n =
            pwrite(fd, data + written, size - written, static_cast<off_t>(offset + written));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short write is no error by itself: the loop goes on from here, and the next call
        // reports a cause such as ENOSPC.
        written += static_cast<size_t>(n);
    }
    return true;
}

bool writeFailed(Failure &failure, int error, std::string_view path) {
    return fail(failure, error,
                "cannot write \"" + std::string(path) + "\": " + std::strerror(error));
}

}  // namespace

// Chunks still queued are not written, because the worker checks stop_ before it takes another;
// drain must come first to keep them.
FileDataWriter::~FileDataWriter() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool FileDataWriter::write(int fd, uint64_t offset, const uint8_t *data, size_t size,
                           std::string_view path, uint64_t command, Failure &failure) {
    if (!thread_.joinable()) {
        // seen_ includes this call, so the call that passes the limit goes to the thread whole.
        // Earlier data is already written by then, and free_ is filled before the thread exists,
        // so no lock is needed.
        seen_ += size;
        if (seen_ <= kStartAfter) return writeNow(fd, offset, data, size, path, command, failure);
        for (size_t i = 0; i < kChunks; ++i) {
            chunks_.push_back(std::make_unique<Chunk>());
            free_.push_back(chunks_.back().get());
        }
        thread_ = std::thread(&FileDataWriter::work, this);
    }
    while (size > 0) {
        if ((!current_ || current_->used == kChunkSize) && !submit(true, failure)) return false;
        const size_t n = std::min(size, kChunkSize - current_->used);
        append(fd, offset, data, n, path, command);
        data += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool FileDataWriter::writeNow(int fd, uint64_t offset, const uint8_t *data, size_t size,
                              std::string_view path, uint64_t command, Failure &failure) {
    size_t written;
    if (pwriteAll(fd, data, size, offset, written)) return true;
    failedCommand_ = command;
    return writeFailed(failure, errno, path);
}

void FileDataWriter::append(int fd, uint64_t offset, const uint8_t *data, size_t size,
                            std::string_view path, uint64_t command) {
    Chunk &chunk = *current_;
    std::memcpy(chunk.data.get() + chunk.used, data, size);
    // New bytes land right behind the last run in the chunk, so a run can grow in place: two
    // 4096-byte writes at offsets 0 and 4096 become one run of 8192.
    Run *last = chunk.runs.empty() ? nullptr : &chunk.runs.back();
    if (last && last->fd == fd && last->offset + last->size == offset && last->path == path)
        last->size += size;
    else
        chunk.runs.push_back(Run{fd, offset, chunk.used, size, std::string(path)});
    chunk.used += size;
    if (!chunk.commands.empty() && chunk.commands.back().command == command)
        chunk.commands.back().end = chunk.used;
    else
        chunk.commands.push_back(CommandEnd{command, chunk.used});
}

bool FileDataWriter::submit(bool next, Failure &failure) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_) {
        full_.push_back(current_);
        current_ = nullptr;
        changed_.notify_all();
    }
    if (next) {
        // Bounds memory to kChunks chunks: with none free, the caller sleeps until the worker
        // returns one or fails.
        changed_.wait(lock, [this] { return !free_.empty() || failed_; });
        if (!failed_) {
            current_ = free_.back();
            free_.pop_back();
        }
    }
    return !failed_ || takeFailure(failure);
}

bool FileDataWriter::drain(Failure &failure) {
    if (!thread_.joinable()) return true;
    if (current_ && !submit(false, failure)) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, since the worker takes a chunk off full_ before writing it;
    // busy_ covers that time.
    changed_.wait(lock, [this] { return full_.empty() && !busy_; });
    return !failed_ || takeFailure(failure);
}

bool FileDataWriter::takeFailure(Failure &failure) {
    // Called with the mutex held. What was queued after the failed write is
    // dropped with it, so the caller's next command starts on a known state.
    while (!full_.empty()) {
        Chunk *chunk = full_.front();
        full_.pop_front();
        chunk->used = 0;
        chunk->runs.clear();
        chunk->commands.clear();
        free_.push_back(chunk);
    }
    // Each failure is reported once, and the writer can be used again afterwards.
    failed_ = false;
    failedCommand_ = failureCommand_;
    failure = failure_;
    return false;
}

void FileDataWriter::work() {
    pthread_setname_np(pthread_self(), "data writer");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !full_.empty(); });
        if (stop_) return;
        Chunk *chunk = full_.front();
        full_.pop_front();
        busy_ = true;
        // After a failure, the chunks that follow are recycled unwritten until the caller's side
        // has collected it.
        const bool skip = failed_;
        lock.unlock();
        if (!skip) writeChunk(*chunk);
        chunk->used = 0;
        chunk->runs.clear();
        chunk->commands.clear();
        lock.lock();
        busy_ = false;
        free_.push_back(chunk);
        changed_.notify_all();
    }
}

void FileDataWriter::writeChunk(Chunk &chunk) {
    for (const Run &run : chunk.runs) {
        size_t written;
        if (pwriteAll(run.fd, chunk.data.get() + run.begin, run.size, run.offset, written))
            continue;
        const int error = errno;
        // The command whose bytes did not go in.
        const size_t at = run.begin + written;
        // Finds the first command whose exclusive end lies past the failed byte. If command 7 ends
        // at 100 and command 8 at 250, a run that begins at 100 and stops after 50 bytes gives
        // 150, hence command 8.
        auto it =
            std::upper_bound(chunk.commands.begin(), chunk.commands.end(), at,
                             [](size_t position, const CommandEnd &c) { return position < c.end; });
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        failureCommand_ = it != chunk.commands.end() ? it->command : chunk.commands.back().command;
        writeFailed(failure_, error, run.path);
        return;
    }
}

}  // namespace TidewellBtrfs
