// Test helper: fills its working directory without end (until killed), as a
// user who keeps refilling a tree that root clears: files, and chains of
// directories with a file at each level. Works from inside the tree, so it
// follows the tree wherever root moves it.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int seed = atoi(argv[1]);
    for (unsigned n = 0;; n++) {
        char name[32];
        snprintf(name, sizeof name, "f%d.%u", seed, n % 2000);
        close(open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (n % 8) continue;
        snprintf(name, sizeof name, "d%d.%u", seed, n % 2000);
        mkdir(name, 0755);
        int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; fd >= 0 && level < 12; level++) {
            close(openat(fd, "g", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            mkdirat(fd, "d", 0755);
            int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            close(fd);
            fd = next;
        }
        if (fd >= 0) close(fd);
    }
}
