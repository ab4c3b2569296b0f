// For programs running inside a unit: a pseudo-terminal whose slave is bound
// over a serial device's name (such as "/dev/ttyS1"), so that what a program
// writes to that device is read from the master. The slave is kept open as
// well, so the line keeps its settings between the program's opens.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace TidewellTest {

class PtyDevice {
public:
    explicit PtyDevice(const std::string &path) : path_(path) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        close(fd);
        if (mount(ptsname(master_), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        bound_ = true;
        slave_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PtyDevice() {
        if (slave_ >= 0) close(slave_);
        if (bound_) umount(path_.c_str());
        if (master_ >= 0) close(master_);
    }
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    bool ok() const { return slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }

private:
    std::string path_;
    int master_ = -1;
    int slave_ = -1;
    bool bound_ = false;
};

}  // namespace TidewellTest
