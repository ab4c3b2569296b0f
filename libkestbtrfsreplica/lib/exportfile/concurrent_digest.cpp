/*
 * Computes an MD5 on a worker thread while the reader goes on filling other buffers. Buffers
 * circulate by index: take() lends one from _free, feed() queues it in _handed, and work() digests
 * it and puts it back. _lock guards both lists and the flags, and _changed wakes whichever side
 * waits. The MD5 state has no lock: begin() sets it up before the thread starts, the worker alone
 * feeds it, and finish() or abandon() touch it after the join. _worker is unguarded too, so one
 * thread has to make these calls, and pieces must not outlive the object.
 */
#include "exportfile/concurrent_digest.h"

#include <pthread.h>

#include <csignal>
#include <utility>

#include "exportfile/core.h"

namespace KestBtrfsReplica {

namespace {

// Blocks the process's asynchronous signals for the thread that makes the
// digest's thread, which inherits the mask: a stop (SIGTERM) must reach the
// reader, whose blocking write it interrupts. Faults stay deliverable.
class AsyncSignalsBlocked {
public:
    AsyncSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS}) {
            sigdelset(&all, fault);
        }
        pthread_sigmask(SIG_BLOCK, &all, &_old);
    }
    ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &_old, nullptr); }
    AsyncSignalsBlocked(const AsyncSignalsBlocked &) = delete;
    AsyncSignalsBlocked &operator=(const AsyncSignalsBlocked &) = delete;

private:
    sigset_t _old;
};

}  // namespace

ConcurrentDigest::Piece::~Piece() { release(); }

ConcurrentDigest::Piece::Piece(Piece &&other) noexcept
    : _owner(std::exchange(other._owner, nullptr)), _index(other._index) {}

// The piece held so far goes back to the pool first, and the other's owner is cleared so that one
// index is not returned twice. Without the self check, release() would lose the piece.
ConcurrentDigest::Piece &ConcurrentDigest::Piece::operator=(Piece &&other) noexcept {
    if (this != &other) {
        release();
        _owner = std::exchange(other._owner, nullptr);
        _index = other._index;
    }
    return *this;
}

unsigned char *ConcurrentDigest::Piece::data() const {
    return _owner != nullptr ? _owner->_buffers[_index].get() : nullptr;
}

void ConcurrentDigest::Piece::release() {
    if (_owner != nullptr) {
        std::exchange(_owner, nullptr)->giveBack(_index);
    }
}

ConcurrentDigest::ConcurrentDigest() = default;

ConcurrentDigest::~ConcurrentDigest() { abandon(); }

bool ConcurrentDigest::begin(int fd, uint64_t from, uint64_t size) {
    // Joins an earlier worker, because assigning to a std::thread that is still joinable
    // terminates the process.
    abandon();
    if (!_md5.begin(fd, from, size)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> held(_lock);
        _ending = false;
        _drop = false;
        _failed = false;
    }
    AsyncSignalsBlocked blocked;
    _worker = std::thread(&ConcurrentDigest::work, this);
    return true;
}

void ConcurrentDigest::work() {
    std::unique_lock<std::mutex> held(_lock);
    for (;;) {
        _changed.wait(held, [this] { return !_handed.empty() || _ending; });
        // When ending without a drop, the queue is emptied before the loop stops; with a drop it
        // stops at once.
        if (_handed.empty() || _drop) {
            break;
        }
        Handed next = _handed.front();
        _handed.pop_front();
        // After a failure the remaining pieces are returned undigested. ok is true for them, so
        // the record of the first error is kept.
        bool skip = _failed;
        // Digesting without the lock lets the reader take and feed pieces meanwhile. The buffer
        // stays the worker's until its index is back in _free.
        held.unlock();
        bool ok = skip || _md5.feed(next.offset, _buffers[next.index].get(), next.n);
        held.lock();
        if (!ok) {
            _failed = true;
            _errorCode = WLIBCErrGet();
            _errorFile = WLIBCErrorGetFile();
            _errorLine = WLIBCErrorGetLine();
        }
        _free.push_back(next.index);
        _changed.notify_all();
    }
    // Pieces dropped unread go back to the pool.
    for (const Handed &dropped : _handed) {
        _free.push_back(dropped.index);
    }
    _handed.clear();
    _changed.notify_all();
}

ConcurrentDigest::Piece ConcurrentDigest::take() {
    std::unique_lock<std::mutex> held(_lock);
    if (_buffers.empty()) {
        for (size_t i = 0; i < kPieces; ++i) {
            _buffers.emplace_back(new unsigned char[kPieceSize]);
            _free.push_back(i);
        }
    }
    bool running = active();
    // A caller that holds all the pieces itself would wait here forever, as none is left to come
    // back.
    _changed.wait(held, [&] { return !_free.empty() || (running && _failed); });
    if (running && _failed) {
        return Piece();
    }
    size_t index = _free.back();
    _free.pop_back();
    return Piece(this, index);
}

bool ConcurrentDigest::feed(Piece piece, uint64_t offset, size_t n) {
    if (!piece || piece._owner != this) {
        return false;
    }
    if (!active()) {
        return true;
    }
    std::lock_guard<std::mutex> held(_lock);
    if (_failed) {
        return false;
    }
    _handed.push_back(Handed{piece._index, offset, n});
    // The queue owns the piece from here. On the earlier returns the parameter still owns it and
    // gives it back when destroyed, after held has released the _lock that giveBack() takes.
    piece._owner = nullptr;
    _changed.notify_all();
    return true;
}

void ConcurrentDigest::giveBack(size_t index) {
    std::lock_guard<std::mutex> held(_lock);
    _free.push_back(index);
    _changed.notify_all();
}

void ConcurrentDigest::end(bool drop) {
    if (!_worker.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> held(_lock);
        _ending = true;
        _drop = drop;
    }
    _changed.notify_all();
    _worker.join();
}

bool ConcurrentDigest::finish(std::string &hex) {
    if (!active()) {
        return false;
    }
    end(false);
    // Needs no lock, as end() has joined the worker.
    if (_failed) {
        _md5.abandon();
        WLIBCErrSetEx(_errorCode, _errorFile, _errorLine);
        return false;
    }
    return _md5.finish(hex);
}

void ConcurrentDigest::abandon() {
    end(true);
    _md5.abandon();
}

}  // namespace KestBtrfsReplica
