/*
 * Rewrites a file through a temporary sibling that is renamed over the original. The calls go
 * create, writes to the stream, then finish; until the rename succeeds the old file keeps its
 * contents. A non-null tmp_ means a temporary is still pending, and the destructor removes it.
 */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kestcore_internal.h"

namespace kestcore {

FileReplacement::~FileReplacement() {
    out_.reset();
    if (tmp_) unlink(tmp_);
    free(tmp_);
}

int FileReplacement::create() {
    size_t len = strlen(path_);
    // The suffix goes onto the full path, so the temporary lies in the same directory and the
    // rename stays on one filesystem.
    tmp_ = static_cast<char *>(malloc(len + sizeof(".XXXXXX")));
    if (!tmp_) return WLIBC_ERR_OUT_OF_MEMORY;
    memcpy(tmp_, path_, len);
    memcpy(tmp_ + len, ".XXXXXX", sizeof(".XXXXXX"));
    int fd = mkstemp(tmp_);
    if (fd < 0) {
        // mkstemp made no file, so the name is cleared to keep the destructor from unlinking it.
        free(tmp_);
        tmp_ = nullptr;
        return WLIBC_ERR_OPEN;
    }
    out_.adopt(fdopen(fd, "w"));
    if (!out_) {
        close(fd);
        return WLIBC_ERR_OPEN;
    }
    return 0;
}

int FileReplacement::endLastLine() {
    if (lastLineEnded_) return 0;
    lastLineEnded_ = true;
    return fputc('\n', out_.get()) == EOF ? WLIBC_ERR_WRITE : 0;
}

int openSettingsFile(const char *path, File *in, struct stat *st) {
    in->adopt(fopen(path, "re"));
    if (!in->get()) return errno == ENOENT ? WLIBC_ERR_NOT_EXIST : WLIBC_ERR_OPEN;
    if (fstat(fileno(in->get()), st) != 0) return WLIBC_ERR_STAT;
    return S_ISDIR(st->st_mode) ? WLIBC_ERR_OPEN : 0;
}

int FileReplacement::finish(uid_t uid, gid_t gid, mode_t mode) {
    FILE *f = out_.get();
    // The order matters: fsync puts the data on disk before the rename exposes it, and fchown
    // precedes fchmod because a change of owner can clear the set-user-ID and set-group-ID bits.
    if (fflush(f) != 0 || ferror(f) || fsync(fileno(f)) != 0 || fchown(fileno(f), uid, gid) != 0 ||
        fchmod(fileno(f), mode & 0xfff) != 0 || out_.reset() != 0)
        return WLIBC_ERR_WRITE;
    if (rename(tmp_, path_) != 0) return WLIBC_ERR_RENAME;
    free(tmp_);
    tmp_ = nullptr;
    return 0;
}

}  // namespace kestcore
