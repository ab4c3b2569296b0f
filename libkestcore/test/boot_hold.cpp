// Test helper: mounts the boot partition under the boot lock, says
// "mounted", holds it for the given seconds and unmounts.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "kestcore/boot.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    if (KESTBootPartition2Mount() != 0) return 1;
    printf("mounted\n");
    fflush(stdout);
    sleep(static_cast<unsigned>(atoi(argv[1])));
    return KESTBootPartition2Umount() == 0 ? 0 : 1;
}
