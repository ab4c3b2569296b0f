// The commands without a replica: raw transfers driven by a token, the
// send-size estimate and the connection test. Each returns the run's result.
#pragma once

namespace KestBtrfsReplicaTool {

int HandleSnapReceive(const char *path);
int HandleSnapSend(int argc, char **argv);
int HandleSnapExport(int argc, char **argv);
// Reads its sub-options from optind on.
int HandleSnapImport(int argc, char **argv);
int HandleSnapDiff(int argc, char **argv);
// Reads its sub-options from optind on.
int HandleTestConnect(int argc, char **argv);

}  // namespace KestBtrfsReplicaTool
