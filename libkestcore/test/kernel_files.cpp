// Unit provisioning: adds the maker's kernel files that this machine's kernel
// lacks to "/proc/sys/kernel" without hiding any real entry. A tmpfs holding
// a bind mount of every real entry, plus the new plain files, is moved over
// the directory. Usage: kestcore-kernel-files NAME=CONTENT...
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kKernel[] = "/proc/sys/kernel";

int fail(const std::string &what) {
    perror(what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    char stage[] = "/run/tidewell-kernel.XXXXXX";
    if (!mkdtemp(stage)) return fail("mkdtemp");
    if (mount("tidewell-kernel", stage, "tmpfs", 0, "mode=0555") != 0) return fail("mount tmpfs");
    DIR *dir = opendir(kKernel);
    if (!dir) return fail(kKernel);
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        std::string real = std::string(kKernel) + "/" + e->d_name;
        std::string place = std::string(stage) + "/" + e->d_name;
        struct stat st;
        if (stat(real.c_str(), &st) != 0) continue;
        int rc = S_ISDIR(st.st_mode) ? mkdir(place.c_str(), 0555)
                                     : close(open(place.c_str(), O_WRONLY | O_CREAT, 0444));
        if (rc != 0 || mount(real.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return fail("bind " + real);
    }
    closedir(dir);
    for (int i = 1; i < argc; i++) {
        const char *sign = strchr(argv[i], '=');
        if (!sign) continue;
        std::string place = std::string(stage) + "/" + std::string(argv[i], sign - argv[i]);
        FILE *f = fopen(place.c_str(), "w");
        if (!f || fprintf(f, "%s\n", sign + 1) < 0 || fclose(f) != 0) return fail(place);
        chmod(place.c_str(), 0444);
    }
    if (mount(stage, kKernel, nullptr, MS_MOVE, nullptr) != 0) return fail("move");
    rmdir(stage);
    return 0;
}
