/*
 * Checks a patch directory against its checksum list and remembers the identity of each file that
 * passed, so later use can be tied to the same file. CheckedDir::check opens the directory, walks
 * the list and stores device, inode, size and times per entry; open, isSame and treeIsChecked
 * compare against those values without computing sums again. One process-wide CheckedDir holds the
 * patch. checkedPatch returns it while the working directory is still the one checked, and
 * otherwise checks afresh.
 */
#include "updater_checked.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/error.h"

static const char kSource[] = "updater.c";

#define CHECK_ERR(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, kSource, __LINE__, ##__VA_ARGS__)

namespace updt {

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Any write to a file moves its change time, and a replaced file has another inode, so equal
// values mean the same unchanged file.
bool sameIdentity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

// Deeper trees than this are not a patch's.
const int kMaxTreeDepth = 8;

bool walkTree(const CheckedDir &list, int baseFd, const std::string &rel,
              const std::string &listedAs, int depth) {
    // Each level opens a single step below the parent's descriptor, so no long path is resolved
    // again. The depth starts at 0, so eight levels of subdirectories pass and a ninth fails the
    // walk, which also bounds the descriptors held open.
    Fd dirFd(openBeneath(baseFd, rel, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0 || depth > kMaxTreeDepth) {
        CHECK_ERR("%s (%s) is not a directory reached without a link", rel.c_str(),
                  listedAs.c_str());
        return false;
    }
    DIR *d = fdopendir(dirFd.release());
    if (!d) return false;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        // The name grows along with the descent: with listedAs "a", the file c in subdirectory b
        // is looked up as "a/b/c", which must be its exact spelling in the list.
        std::string name = listedAs + "/" + e->d_name;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            // The call stands before "&& ok" so that a subdirectory is walked even after an
            // earlier failure, and each unlisted file gets its log line.
            ok = walkTree(list, dirfd(d), e->d_name, name, depth + 1) && ok;
        } else if (!list.isSame(name, st, false)) {
            CHECK_ERR("%s/%s is not a file that the checksum list of %s vouches for", rel.c_str(),
                      e->d_name, list.dir().c_str());
            ok = false;
        }
    }
    closedir(d);
    return ok;
}

std::string workingDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

int openRegularBeneath(int dirFd, const std::string &rel) {
    // O_PATH gives a handle without really opening the file, so a fifo cannot block and a device
    // driver is not triggered before the type is known.
    Fd path(openBeneath(dirFd, rel, O_PATH));
    struct stat st;
    if (path.get() < 0 || fstat(path.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ENOEXEC;
        return -1;
    }
    // Reopened through the descriptor: the very file whose type was seen.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", path.get());
    // Opening through /proc/self/fd needs /proc to be mounted. It leads to the inode held by path,
    // even if the name has been given to another file by now.
    return ::open(self, O_RDONLY | O_CLOEXEC);
}

int CheckedDir::check(const std::string &dir) {
    // Cleared first, so a failing check cannot leave the result of an earlier one in force.
    // Pointers that find returned before this call are no longer valid after it.
    checked_ = false;
    files_.clear();
    dir_ = dir;
    dirFd_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd_.get() < 0) {
        CHECK_ERR("%s cannot be opened: %m", dir.c_str());
        return WLIBC_ERR_OPEN;
    }
    // The list too is read in the directory that was opened.
    std::string opened = "/proc/self/fd/" + std::to_string(dirFd_.get());
    int rc = kestcore::walkChecksumList(opened, [&](const kestcore::ChecksumEntry &entry) {
        Fd fd(openRegularBeneath(dirFd_.get(), entry.name));
        if (fd.get() < 0) {
            // openBeneath forbids links and mount crossings, which the kernel reports as ELOOP and
            // EXDEV; ENOEXEC is set by openRegularBeneath itself.
            const char *cause = errno == ENOEXEC                   ? "not a regular file"
                                : errno == ELOOP || errno == EXDEV ? "reached through a link"
                                : errno == ENOENT                  ? "missing"
                                                                   : strerror(errno);
            CHECK_ERR("%s/%s is listed but %s", dir.c_str(), entry.name.c_str(), cause);
            return errno == ENOENT ? static_cast<int>(WLIBC_ERR_STAT)
                                   : static_cast<int>(WLIBC_ERR_CHECKSUM_MISMATCH);
        }
        // The identity is taken before the sums and compared after them: a
        // write landing in between never counts as checked.
        struct stat st, after;
        int code = fstat(fd.get(), &st) == 0 ? kestcore::checkChecksumEntryFd(fd.get(), entry)
                                             : static_cast<int>(WLIBC_ERR_STAT);
        if (code == 0 && fstat(fd.get(), &after) != 0) code = WLIBC_ERR_STAT;
        if (code == 0 && !sameIdentity(st, after)) {
            CHECK_ERR("%s/%s changed while it was checked", dir.c_str(), entry.name.c_str());
            code = WLIBC_ERR_CHECKSUM_MISMATCH;
        }
        if (code != 0) {
            CHECK_ERR("%s/%s does not match its list entry [0x%04X]", dir.c_str(),
                      entry.name.c_str(), code);
            return code;
        }
        CheckedFile f;
        f.entry = entry;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
        f.ctime = st.st_ctim;
        files_.push_back(f);
        return 0;
    });
    if (rc != 0) {
        CHECK_ERR("%s does not match its checksum list [0x%04X]", dir.c_str(), rc);
        // Entries that passed before the failure are dropped too, so find and open refuse every
        // name after a failed check.
        files_.clear();
        return rc;
    }
    checked_ = true;
    return 0;
}

const CheckedFile *CheckedDir::find(const std::string &name) const {
    for (const CheckedFile &f : files_)
        if (f.entry.name == name) return &f;
    return nullptr;
}

bool CheckedDir::isSame(const std::string &name, const struct stat &st, bool renamed) const {
    const CheckedFile *f = find(name);
    // A rename changes the change time but not the modification time, so renamed leaves out only
    // the former. Without it, even a chmod or a new hard link makes the file count as changed.
    return f && S_ISREG(st.st_mode) && st.st_dev == f->dev && st.st_ino == f->ino &&
           st.st_size == f->size && sameTime(st.st_mtim, f->mtime) &&
           (renamed || sameTime(st.st_ctim, f->ctime));
}

int CheckedDir::open(const std::string &name) const {
    if (!find(name)) {
        CHECK_ERR("%s/%s is not named in its checksum list", dir_.c_str(), name.c_str());
        return -1;
    }
    Fd fd(openRegularBeneath(dirFd_.get(), name));
    struct stat st;
    // Compared on the descriptor that is returned, so swapping the name afterwards does not affect
    // the caller.
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !isSame(name, st, false)) {
        CHECK_ERR("%s/%s is not the file that was checked", dir_.c_str(), name.c_str());
        return -1;
    }
    return fd.release();
}

namespace {

CheckedDir &patchStore() {
    static CheckedDir patch;
    return patch;
}

}  // namespace

const CheckedDir *checkPatch(const std::string &dir) {
    // Each check refills the same object. A CheckedDir pointer from an earlier call therefore
    // keeps its address but describes the newest directory.
    return patchStore().check(dir) == 0 ? &patchStore() : nullptr;
}

bool CheckedDir::treeIsChecked(int baseFd, const std::string &rel,
                               const std::string &listedAs) const {
    return walkTree(*this, baseFd, rel, listedAs, 0);
}

const CheckedDir *checkedPatch() {
    const CheckedDir &patch = patchStore();
    struct stat here, there;
    // Compared by device and inode, not by path, so another spelling of the same directory does
    // not cause a new check. A failed check leaves checked() false and is thus repeated on the
    // next call.
    bool current = patch.checked() && stat(".", &here) == 0 && fstat(patch.dirFd(), &there) == 0 &&
                   here.st_dev == there.st_dev && here.st_ino == there.st_ino;
    return current ? &patch : checkPatch(workingDir());
}

}  // namespace updt
