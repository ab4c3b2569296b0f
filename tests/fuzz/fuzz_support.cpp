/*
 * Gives fuzz targets input files, scratch space and ways to stop a run. Setup failures and
 * findings both abort the process, the first with the text of errno and the second with a
 * "FINDING:" line, so a log tells them apart. The scratch directory is made once, on first use,
 * and the same recursive emptying that targets call on their own directories clears it at exit.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TidewellFuzz {

namespace {

[[noreturn]] void die(const char *what) {
    fprintf(stderr, "fuzz target setup: %s: %s\n", what, strerror(errno));
    abort();
}

// A short write carries on from where it stopped and EINTR is retried; a write of zero bytes
// counts as failure, since trying again could loop forever.
bool writeAll(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void mustSucceed(bool ok, const char *what) {
    if (!ok) die(what);
}

MemoryFile::MemoryFile(const void *data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) die("memfd_create");
    // Writing leaves the offset at the end, so it goes back to 0 for readers of fd().
    if (!writeAll(fd_, data, size) || lseek(fd_, 0, SEEK_SET) != 0) die("memfd write");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() { close(fd_); }

void writeFileOrDie(const std::string &path, const void *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) die(path.c_str());
    if (!writeAll(fd, data, size)) die(path.c_str());
    close(fd);
}

const std::string &processScratchDir() {
    static std::string path = [] {
        // Memory backed where there is one: the writers under test sync.
        char templ[] = "/dev/shm/tidewell-fuzz.XXXXXX";
        if (mkdtemp(templ) == nullptr) die("mkdtemp");
        std::string made = templ;
        // The handler needs its own string: path is finished only after atexit is called, so it is
        // destroyed before the handler runs, while removeAtExit, built earlier, outlives it.
        static std::string removeAtExit = made;
        atexit([] {
            int fd = open(removeAtExit.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return;
            emptyDirectory(fd);
            close(fd);
            rmdir(removeAtExit.c_str());
        });
        return made;
    }();
    return path;
}

void emptyDirectory(int dirFd) {
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate goes in and the
    // caller's dirFd stays open.
    int fd = dup(dirFd);
    if (fd < 0) die("dup");
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) die("fdopendir");
    // Removing entries while listing may hide others: list again until empty.
    for (bool removed = true; removed;) {
        removed = false;
        // The duplicate shares its offset with dirFd, so even the first pass has to rewind.
        rewinddir(dir);
        while (struct dirent *entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            struct stat st;
            if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) die(entry->d_name);
            if (S_ISDIR(st.st_mode)) {
                int child =
                    openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) die(entry->d_name);
                emptyDirectory(child);
                close(child);
                if (unlinkat(dirFd, entry->d_name, AT_REMOVEDIR) != 0) die(entry->d_name);
            } else if (unlinkat(dirFd, entry->d_name, 0) != 0) {
                die(entry->d_name);
            }
            removed = true;
        }
    }
    closedir(dir);
}

void finding(const std::string &what) {
    fprintf(stderr, "FINDING: %s\n", what.c_str());
    abort();
}

}  // namespace TidewellFuzz
