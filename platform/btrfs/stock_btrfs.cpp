/*
 * Starts the distribution's btrfs program in place of this process and builds the argument list
 * for its send command.
 */
#include "stock_btrfs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace TidewellBtrfs {

void execStock(char **argv) {
    argv[0] = const_cast<char *>(kStockBtrfs);
    // Returns only on failure. Status 127 is the shell's convention for a command that could not
    // be run.
    execv(kStockBtrfs, argv);
    std::fprintf(stderr, "ERROR: cannot run %s: %s\n", kStockBtrfs, std::strerror(errno));
    _exit(127);
}

std::vector<std::string> stockSendArgs(const std::string &subvolume, const std::string &parent,
                                       const std::vector<std::string> &clones,
                                       const std::vector<std::string> &extra) {
    std::vector<std::string> argv = {kStockBtrfs, "send"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // An empty parent gives no -p, which asks for a full stream.
    if (!parent.empty()) {
        argv.push_back("-p");
        argv.push_back(parent);
    }
    for (const std::string &c : clones) {
        argv.push_back("-c");
        argv.push_back(c);
    }
    argv.push_back(subvolume);
    return argv;
}

}  // namespace TidewellBtrfs
