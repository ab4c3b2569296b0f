#include "updater_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestcore/proc.h"

namespace updt {

int run(const char *path, const std::vector<const char *> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *a : args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    return WLIBCProcForkExec(path, argv.data(), 1);
}

int grepInto(const char *name, const char *list, const std::string &out, bool append) {
    // The name is a fixed word, not a pattern: "updater" must not pick the
    // line of "updater_manutil".
    FILE *in = WLIBCPopen("/bin/grep", "r", "-i", "-F", "-w", "--", name, list,
                          static_cast<const char *>(nullptr));
    if (!in) return -1;
    std::string lines;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0) lines.append(buf, n);
    int status = WLIBCPclose(in);
    if (status == -1 || !WIFEXITED(status)) return -1;
    int fd =
        open(out.c_str(),
             O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return -1;
    bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    close(fd);
    if (!written) return -1;
    return WEXITSTATUS(status);
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool isRegular(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ScratchDir::ScratchDir() {
    char templ[] = "/tmp/updater.XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) run("/bin/rm", {"-rf", path_.c_str()});
}

}  // namespace updt
