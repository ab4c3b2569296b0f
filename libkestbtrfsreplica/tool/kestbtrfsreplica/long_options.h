// The option table of kestbtrfsreplica: the replica commands and the
// long-only commands without a replica (those return 0).
#pragma once

#include <getopt.h>

namespace KestBtrfsReplicaTool {

extern const struct option long_options[];
extern const char kShortOptions[];

}  // namespace KestBtrfsReplicaTool
