// The command tools read a command's sub-options with further getopt_long
// calls over the rest of the command line, with the tool's own long-option
// table.
#pragma once

#include <getopt.h>

namespace KestBtrfsReplicaTool {

// Each known sub-option goes to take. False after one that take refuses
// (or getopt does not know).
template <typename Take>
bool readSubOptions(int argc, char **argv, const char *options, const struct option *longOptions,
                    Take take) {
    int opt;
    while ((opt = getopt_long(argc, argv, options, longOptions, nullptr)) != -1) {
        if (!take(opt)) return false;
    }
    return true;
}

}  // namespace KestBtrfsReplicaTool
