#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kestcore/error.h"
#include "kestcore/platform_proc.h"

namespace {
const char kSource[] = "proc_pid_file_create";
}

// The pid goes into a temporary file that is renamed over the pid file, so a
// reader never sees it empty or half written.
int WLIBCProcPidFileCreate(const char *path) {
    if (path == nullptr || *path == '\0') {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, kSource, __LINE__);
        return -1;
    }
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        WLIBCErrSetEx(WLIBC_ERR_OPEN, kSource, __LINE__);
        return -1;
    }
    char text[32];
    int len = snprintf(text, sizeof(text), "%d\n", static_cast<int>(getpid()));
    bool written = fchmod(fd, 0644) == 0 && write(fd, text, len) == len;
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(temp.c_str());
        WLIBCErrSetEx(WLIBC_ERR_WRITE, kSource, __LINE__);
        return -1;
    }
    if (rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        WLIBCErrSetEx(WLIBC_ERR_RENAME, kSource, __LINE__);
        return -1;
    }
    return 0;
}
