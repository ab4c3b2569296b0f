// Stand-in of the partition tool, installed inside units only: for
//   sfdisk -l -uS -N<n> /dev/<disk>
// it prints one line for that partition, "DEVICE START END SIZE ID", with
// the facts configured in /etc/sfdisk.partitions, one partition a line:
//   <disk> <n> <start sector> <size in sectors> <hex id>
// Any other use, or a partition not configured, exits 1 with no output.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kConfig[] = "/etc/sfdisk.partitions";

int usage() {
    fprintf(stderr, "usage: sfdisk -l -uS -N<n> /dev/<disk>\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5 || strcmp(argv[1], "-l") != 0 || strcmp(argv[2], "-uS") != 0 ||
        strncmp(argv[3], "-N", 2) != 0 || strncmp(argv[4], "/dev/", 5) != 0)
        return usage();
    const std::string number = argv[3] + 2;
    const std::string disk = argv[4] + 5;
    std::ifstream config(kConfig);
    std::string line;
    while (std::getline(config, line)) {
        std::istringstream words(line);
        std::string d, n, id;
        unsigned long long start = 0, size = 0;
        if (!(words >> d >> n >> start >> size >> id) || d != disk || n != number) continue;
        unsigned long long end = size ? start + size - 1 : start;
        printf("/dev/%s%s %llu %llu %llu %s Linux\n", disk.c_str(), number.c_str(), start, end,
               size, id.c_str());
        return 0;
    }
    fprintf(stderr, "sfdisk: no partition %s on /dev/%s\n", number.c_str(), disk.c_str());
    return 1;
}
