// The commands on a replica record of this unit. Each returns the run's
// result: the engine's code, -1 for the tool's own refusals, -255 after the
// usage (a sub-option the command does not take).
#pragma once

#include <string>

namespace KestBtrfsReplicaTool {

// These read their sub-options from optind on.
int CreateReplica(int argc, char **argv);
int ListSnaps(const std::string &id, int argc, char **argv);
int SendSnap(const std::string &id, int argc, char **argv);
int ImportSnaps(const std::string &id, int argc, char **argv);
int ExportSnap(const std::string &id, int argc, char **argv);

int DeleteReplica(const std::string &id);
int GetReplica(const std::string &id);
int ListReplicas();
// The transfer state (0..5), or the engine's code.
int ShowProgress(const std::string &id);
int StopTransfer(const std::string &id);
int PauseSend(const std::string &id);

}  // namespace KestBtrfsReplicaTool
