/*
 * Computes an MD5 over a byte range of an open file by moving one position, _next, from the start
 * of the range to _end. begin records the file's size and times, feed and advance move the
 * position forward in file order, and finish reads what is left, checks that the file still looks
 * the same and yields the hex text. A failure on the way abandons the digest, and a new begin is
 * then needed.
 */
#include "exportfile/running_digest.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "exportfile/core.h"
#include "kestbtrfsreplica/utils.h"
#include "send/signal_handler.h"

namespace KestBtrfsReplica {

namespace {

// Large pieces keep reading back what was skipped cheap.
constexpr size_t kCatchUpPiece = 1 << 20;

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

void RunningDigest::CtxFree::operator()(evp_md_ctx_st *ctx) const { EVP_MD_CTX_free(ctx); }

RunningDigest::RunningDigest() = default;
RunningDigest::~RunningDigest() = default;

bool RunningDigest::begin(int fd, uint64_t from, uint64_t size) {
    _ctx.reset(EVP_MD_CTX_new());
    struct stat st;
    if (fd < 0 || !_ctx || EVP_DigestInit_ex(_ctx.get(), EVP_md5(), nullptr) != 1 ||
        fstat(fd, &st) != 0) {
        abandon();
        return false;
    }
    _changed = st.st_ctim;
    _modified = st.st_mtim;
    _size = st.st_size;
    _fd = fd;
    _next = from;
    _end = from + size;
    return true;
}

void RunningDigest::abandon() {
    _fd = -1;
    _ctx.reset();
    _piece.clear();
    // clear alone would keep the memory of the piece, which advance sizes at 1 MiB.
    _piece.shrink_to_fit();
}

// Expects the bytes that start at _next: MD5 depends on order, so a gap or a repeat would change
// the result.
bool RunningDigest::update(const unsigned char *data, size_t n) {
    if (EVP_DigestUpdate(_ctx.get(), data, n) != 1) {
        abandon();
        return false;
    }
    _next += n;
    return true;
}

bool RunningDigest::advance(uint64_t upTo) {
    if (!active()) {
        return false;
    }
    upTo = std::min(upTo, _end);
    if (_next >= upTo) {
        return true;
    }
    std::vector<unsigned char> &piece = _piece;
    piece.resize(kCatchUpPiece);
    while (_next < upTo) {
        // A stopped import ends here rather than after reading the rest.
        if (SignalHandler::isStopRequested()) {
            abandon();
            return false;
        }
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), upTo - _next));
        // pread64 leaves the descriptor's file position alone, so other reads through the same
        // descriptor are not disturbed.
        ssize_t got = pread64(_fd, piece.data(), want, static_cast<off64_t>(_next));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            WLIBCErrSetEx(0x0B00, "snap_import_export_decorator", __LINE__);
            abandon();
            return false;
        }
        if (!update(piece.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
    return true;
}

bool RunningDigest::feed(uint64_t offset, const unsigned char *data, size_t n) {
    // Having no digest to feed is not an error for a caller that merely passes its bytes by.
    if (!active()) {
        return true;
    }
    if (offset > _next && !advance(offset)) {
        return false;
    }
    uint64_t stop = std::min(offset + n, _end);
    // Bytes already digested are skipped: with _next at 100, 50 bytes at offset 80 give stop 130,
    // and the 30 bytes from data + 20 are used. With _next at 130 nothing is left to do. _next is
    // still below offset here when the block starts past _end, where advance stops.
    if (_next < offset || _next >= stop) {
        return true;
    }
    return update(data + (_next - offset), static_cast<size_t>(stop - _next));
}

bool RunningDigest::unchanged() const {
    struct stat st;
    return fstat(_fd, &st) == 0 && st.st_size == _size && sameTime(st.st_ctim, _changed) &&
           sameTime(st.st_mtim, _modified);
}

bool RunningDigest::finish(std::string &hex) {
    if (!active() || !advance(_end)) {
        abandon();
        return false;
    }
    // Compared after the last read, so the check covers the whole time the digest was running.
    if (!unchanged()) {
        WLIBCErrSetEx(WLIBC_ERR_CHECKSUM_MISMATCH, "snap_import_export_decorator", __LINE__);
        abandon();
        return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    bool ok = EVP_DigestFinal_ex(_ctx.get(), md, &mdLen) == 1 && mdLen == 16;
    abandon();
    if (!ok) {
        return false;
    }
    std::unique_ptr<char, decltype(&free)> text(Utils::MD5ToString(md), &free);
    if (!text) {
        return false;
    }
    // Assigned on success alone; after a failure the caller's string is as it was.
    hex = text.get();
    return true;
}

}  // namespace KestBtrfsReplica
