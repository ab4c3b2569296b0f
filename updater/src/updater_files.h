// Files the updater writes into a mounted partition, a volume or its own
// scratch space: reached below a directory descriptor without following a
// link at any step, so that nothing written lands outside that directory.
#pragma once

#include <sys/types.h>

#include <string>

namespace updt {

// Owns a descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

// Opens a directory without following a link (its last step included).
Fd openDir(const std::string &path);

// Opens rel below dirFd: no step may be a link, ".." never leaves dirFd.
// flags as for open(2); O_NOFOLLOW and O_CLOEXEC are added. -1 on failure.
int openBeneath(int dirFd, const std::string &rel, int flags, mode_t mode = 0);

// Makes the directories of rel below dirFd (as "mkdir -p"), none a link.
bool makeDirsBeneath(int dirFd, const std::string &rel);

// Renames from below fromFd to to below toFd, no step of either a link (the
// last steps themselves are renamed, not followed). False with errno set.
bool renameBeneath(int fromFd, const std::string &from, int toFd, const std::string &to);

// Removes the file rel below dirFd when it is there (a link is removed, not
// followed). False when something stands there that cannot be removed.
bool removeBeneath(int dirFd, const std::string &rel);

// Writes the whole content of the open file src as the file rel below dirFd:
// whatever stood at that name (a link included) is replaced, never written
// through. Synced before it returns. False on any failure (errno set).
bool copyInto(int src, int dirFd, const std::string &rel, mode_t mode);
// The same with content from memory.
bool writeInto(const std::string &content, int dirFd, const std::string &rel, mode_t mode);

// Writes all of data to fd, retrying short and interrupted writes. Every
// byte the updater copies goes through here.
bool writeAll(int fd, const void *data, size_t size);

// The updater's waits; the shipped program sleeps.
void sleepSeconds(unsigned seconds);

// Marks the end of one step of the staging for the next boot (named by what
// it staged); the shipped program does nothing there.
void stagingStepDone(const char *step);

}  // namespace updt
