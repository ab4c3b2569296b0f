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

std::string dirOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ExportOutputFile::ExportOutputFile(std::string path, std::string token, TransferFileScope scope)
    : path_(std::move(path)), token_(std::move(token)), scope_(scope) {}

ExportOutputFile::~ExportOutputFile() {
    if (dir_ >= 0) close(dir_);
}

std::string ExportOutputFile::partName(const std::string &token) {
    return ".export-" + token + ".part";
}

FILE *ExportOutputFile::open(const char *mode) {
    if (dir_ < 0) dir_ = OpenTransferDir(path_, scope_, name_);
    if (token_.empty() || token_.find('/') != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    if (dir_ < 0) return nullptr;
    struct stat64 st;
    const bool exists = fstatat64(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return nullptr;
    int fd = -1;
    if (exists &&
        (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || scope_ == TransferFileScope::NoLinks)) {
        // Never through a link at the output's name, never over a directory,
        // and a peer's export never over any file.
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return nullptr;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        inPlace_ = true;
        writing_ = path_;
        fd = openat(dir_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE);
    } else {
        writing_ = dirOf(path_) + "/" + partName(token_);
        fd = openat(dir_, partName(token_).c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE, kExportMode);
        partMade_ = fd >= 0;
    }
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

bool ExportOutputFile::commit() {
    if (inPlace_) return true;
    if (!partMade_) {
        errno = ENOENT;
        return false;
    }
    // A peer's export takes a free name only: a file that appeared there
    // meanwhile stays as it is.
    const unsigned int flags = scope_ == TransferFileScope::NoLinks ? RENAME_NOREPLACE : 0;
    if (renameat2(dir_, partName(token_).c_str(), dir_, name_.c_str(), flags) != 0) return false;
    partMade_ = false;
    return true;
}

void ExportOutputFile::discard() {
    if (!partMade_) return;
    unlinkat(dir_, partName(token_).c_str(), 0);
    partMade_ = false;
}

void ExportOutputFile::removePart(const std::string &path, const std::string &token,
                                  TransferFileScope scope) {
    std::string name;
    if (token.empty() || token.find('/') != std::string::npos) return;
    const int dir = OpenTransferDir(path, scope, name);
    if (dir < 0) return;
    unlinkat(dir, partName(token).c_str(), 0);
    close(dir);
}

}  // namespace KestBtrfsReplica
