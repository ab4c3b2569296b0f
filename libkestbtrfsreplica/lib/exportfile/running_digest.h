// The MD5 of one byte range of a file, taken in file order while the range
// is read for other work: bytes a reader already holds can be fed as they
// pass, and the rest is read from the file when the digest gets to it. So an
// import digests each stream while "btrfs receive" reads the same bytes from
// the file, and the digest of the whole file is known when its last record
// has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace KestBtrfsReplica {

class RunningDigest {
public:
    RunningDigest();
    ~RunningDigest();
    RunningDigest(const RunningDigest &) = delete;
    RunningDigest &operator=(const RunningDigest &) = delete;

    // Starts the digest of the size bytes at offset from of the file behind
    // fd (which must stay open until the digest is finished).
    bool begin(int fd, uint64_t from, uint64_t size);
    // Whether a digest has begun and is not finished yet.
    bool active() const { return _fd >= 0; }
    // The n bytes at offset of the file, as the caller read them: what of
    // them is next in line is digested, after the file's bytes before them.
    bool feed(uint64_t offset, const unsigned char *data, size_t n);
    // Digests the file's bytes from the next one up to (not including) upTo,
    // reading them from the file; false when the file ends early or a stop
    // was asked for (the digest is then abandoned).
    bool advance(uint64_t upTo);
    // The offset of the next byte to digest, and the end of the range.
    uint64_t next() const { return _next; }
    uint64_t end() const { return _end; }
    // Digests the rest of the range from the file and ends the digest: true
    // with the digest as 32 lower-case hex characters. false when the file
    // ends early, was written to since the digest began (a program that
    // read it meanwhile may have seen other bytes), or a stop was asked for
    // (the core library's error records which).
    bool finish(std::string &hex);
    // Ends the digest without a result.
    void abandon();

private:
    struct CtxFree {
        void operator()(evp_md_ctx_st *ctx) const;
    };

    bool update(const unsigned char *data, size_t n);
    // Whether the file still looks as when the digest began.
    bool unchanged() const;

    std::unique_ptr<evp_md_ctx_st, CtxFree> _ctx;
    int _fd = -1;
    uint64_t _next = 0;
    uint64_t _end = 0;
    // The file as the digest began: a write changes its change time.
    struct timespec _changed = {};
    struct timespec _modified = {};
    int64_t _size = 0;
    // Where the bytes read back from the file go, kept for the whole digest.
    std::vector<unsigned char> _piece;
};

}  // namespace KestBtrfsReplica
