#include "exportfile/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace KestBtrfsReplica {

namespace {

// An export file holds a whole snapshot's data: only its owner may read it.
const mode_t kExportMode = 0600;

// What stands at name in dir now: 0 with st filled, or errno (ENOENT: nothing).
int standing(int dir, const std::string &name, struct stat64 &st) {
    return fstatat64(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// The node at name that is written where it is (a device): opened as itself
// and tested before it is opened for writing through that descriptor, so
// that a file another user swaps in at the name meanwhile is never written.
int openInPlace(int dir, const std::string &name) {
    const int node = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) return -1;
    struct stat64 st;
    int fd = -1;
    if (fstat64(node, &st) == 0) {
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
            errno = ESTALE;  // no longer what was found there
        } else {
            const std::string self = "/proc/self/fd/" + std::to_string(node);
            fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_LARGEFILE);
        }
    }
    const int err = errno;
    close(node);
    errno = err;
    return fd;
}

}  // namespace

ExportOutputFile::ExportOutputFile(TransferFileRef file, std::string token)
    : file_(std::move(file)), token_(std::move(token)) {}

bool ExportOutputFile::validToken(const std::string &token) {
    return !token.empty() && token.find('/') == std::string::npos && token != "." && token != "..";
}

std::string ExportOutputFile::partName(const std::string &token) {
    return ".export-" + token + ".part";
}

FILE *ExportOutputFile::open(const char *mode) {
    if (!file_ || file_->access() != TransferAccess::Write || !validToken(token_)) {
        errno = EINVAL;
        return nullptr;
    }
    const int dir = file_->dir();
    const std::string &name = file_->name();
    struct stat64 st;
    const int found = standing(dir, name, st);
    if (found != 0 && found != ENOENT) {
        errno = found;
        return nullptr;
    }
    if (found == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || !file_->replacesFile())) {
        // Never through a link at the output's name, never over a directory,
        // and a DR plan's export never over anything.
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return nullptr;
    }
    int fd = -1;
    if (found == 0 && !S_ISREG(st.st_mode)) {
        inPlace_ = true;
        fd = openInPlace(dir, name);
    } else {
        fd = openat(dir, partName(token_).c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE, kExportMode);
        partMade_ = fd >= 0;
        struct stat64 made;
        if (partMade_ && fstat64(fd, &made) == 0) written_ = {made.st_dev, made.st_ino};
    }
    if (fd < 0) return nullptr;
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
}

bool ExportOutputFile::commit() {
    if (inPlace_) return true;
    if (!partMade_) {
        errno = ENOENT;
        return false;
    }
    const int dir = file_->dir();
    const std::string &name = file_->name();
    unsigned int flags = RENAME_NOREPLACE;
    if (file_->replacesFile()) {
        // Root's tools replace a regular file at the name, never a link or
        // a directory that appeared there meanwhile; the rename stays inside
        // the held directory whatever stands there.
        struct stat64 st;
        const int found = standing(dir, name, st);
        if (found == 0 && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))) {
            errno = S_ISLNK(st.st_mode) ? ELOOP : EISDIR;
            return false;
        }
        if (found == 0) flags = 0;
    }
    // Another user who may write the directory sees the part file and may
    // put a file of theirs at its name: only the file written takes the
    // output's name, and the export is done only while the name holds it.
    if (!holdsWritten(partName(token_))) {
        errno = ESTALE;
        return false;
    }
    if (renameat2(dir, partName(token_).c_str(), dir, name.c_str(), flags) != 0) return false;
    partMade_ = false;
    if (!holdsWritten(name)) {
        errno = ESTALE;
        return false;
    }
    return true;
}

bool ExportOutputFile::holdsWritten(const std::string &name) const {
    struct stat64 st;
    return standing(file_->dir(), name, st) == 0 && S_ISREG(st.st_mode) &&
           std::make_pair(st.st_dev, st.st_ino) == written_;
}

void ExportOutputFile::discard() {
    if (!partMade_) return;
    unlinkat(file_->dir(), partName(token_).c_str(), 0);
    partMade_ = false;
}

void ExportOutputFile::removePart(const TransferFile &file, const std::string &token) {
    if (file.access() != TransferAccess::Write || !validToken(token)) return;
    unlinkat(file.dir(), partName(token).c_str(), 0);
}

}  // namespace KestBtrfsReplica
