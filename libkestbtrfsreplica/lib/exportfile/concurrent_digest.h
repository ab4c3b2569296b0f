// The file's MD5 taken on a thread of its own while the import feeds the
// same bytes to "btrfs receive". The reader fills a piece of a small pool,
// writes it to the receive and hands it to the digest, which gives it back
// to the pool once digested; so reading, receiving and digesting overlap and
// an import costs about one MD5 pass. The digest covers exactly the bytes
// the receive was given (what the reader skipped is read back from the file,
// as RunningDigest does).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exportfile/running_digest.h"

namespace KestBtrfsReplica {

class ConcurrentDigest {
public:
    // Large pieces keep the system calls per byte few; a few of them let the
    // reader run ahead of the digest while the receive works.
    static constexpr size_t kPieceSize = 1 << 20;
    static constexpr size_t kPieces = 4;

    // One piece of the pool, lent to the reader; back to the pool when it
    // goes out of scope unless handed to the digest.
    class Piece {
    public:
        Piece() = default;
        ~Piece();
        Piece(Piece &&other) noexcept;
        Piece &operator=(Piece &&other) noexcept;
        Piece(const Piece &) = delete;
        Piece &operator=(const Piece &) = delete;

        explicit operator bool() const { return _owner != nullptr; }
        unsigned char *data() const;

    private:
        friend class ConcurrentDigest;
        Piece(ConcurrentDigest *owner, size_t index) : _owner(owner), _index(index) {}
        void release();

        ConcurrentDigest *_owner = nullptr;
        size_t _index = 0;
    };

    ConcurrentDigest();
    // A digest still running is abandoned (its thread ended).
    ~ConcurrentDigest();
    ConcurrentDigest(const ConcurrentDigest &) = delete;
    ConcurrentDigest &operator=(const ConcurrentDigest &) = delete;

    // Starts the digest of the size bytes at offset from of the file behind
    // fd (open until the digest ends) and its thread.
    bool begin(int fd, uint64_t from, uint64_t size);
    // Whether a digest has begun and has not ended yet.
    bool active() const { return _worker.joinable(); }

    // A free piece of kPieceSize bytes, waiting for the digest to give one
    // back; an empty one once the digest has failed (a stop, an unreadable
    // file). Without an active digest the pool still lends its pieces.
    Piece take();
    // Hands over the piece holding the n bytes at offset of the file, to be
    // digested in turn (without an active digest it just goes back). false
    // when the digest has failed.
    bool feed(Piece piece, uint64_t offset, size_t n);

    // Digests what was handed over and the rest of the range, and ends the
    // digest: true with the digest as 32 lower-case hex characters; false
    // when it failed (the core library's error records why).
    bool finish(std::string &hex);
    // Ends the digest without a result; pieces handed over are dropped.
    void abandon();

private:
    struct Handed {
        size_t index;
        uint64_t offset;
        size_t n;
    };

    void work();
    void end(bool drop);
    void giveBack(size_t index);

    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::unique_ptr<unsigned char[]>> _buffers;
    std::vector<size_t> _free;
    std::deque<Handed> _handed;
    bool _ending = false;
    bool _drop = false;
    bool _failed = false;
    // The worker's error record, handed to the thread that finishes.
    int _errorCode = 0;
    const char *_errorFile = nullptr;
    int _errorLine = 0;
    RunningDigest _md5;
    std::thread _worker;
};

}  // namespace KestBtrfsReplica
