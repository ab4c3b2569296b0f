// The option table of kestsharereplica: one command per option, and the two
// long-only entry points of outside callers (those return 0).
#pragma once

#include <getopt.h>

namespace KestShareReplicaTool {

extern const struct option long_options[];
extern const char kShortOptions[];

}  // namespace KestShareReplicaTool
