// The commands of kestsharereplica, one per run. Each returns the run's
// result: the replica operation's code (0 success), -1 for the tool's own
// refusals, -255 after the usage. Those given argc and argv read their
// sub-options from optind on.
#pragma once

#include <string>

namespace KestShareReplicaTool {

// replica_commands.cpp: the records and the writable side.
int CreateReplica(int argc, char **argv);
int CreateLocalReplica(int argc, char **argv);
int GetReplica(const std::string &id);
int ListReplicas();
int DeleteReplica(const std::string &id, int argc, char **argv);
int DemoteReplica(const std::string &id, int argc, char **argv);
int PromoteReplica(const std::string &id, int argc, char **argv);

// transfer_commands.cpp: sends, exports, imports and their state.
int SendSnap(const std::string &id, int argc, char **argv);
int SendLocalSnap(const std::string &id, int argc, char **argv);
int StopSync(const std::string &id);
int PauseSync(const std::string &id);
// The transfer state (0..5), or the operation's code.
int ShowProgress(const std::string &id);
int ExportSnap(const std::string &id, int argc, char **argv);
int ImportSnaps(const std::string &id, int argc, char **argv);

// snap_commands.cpp: snapshots and what the next send would carry.
int ListSnaps(const std::string &id, int argc, char **argv);
int FindUnsynced(const std::string &id);
int ShareUnsyncedSize(const std::string &id);
int SnapUnsyncedSize(const std::string &id, int argc, char **argv);

// hook_commands.cpp: after a shared folder's settings changed. The share
// as replicas know it, then argv[3..5]: its new name and the two values
// that tell whether anything changed.
int ShareSetHook(const std::string &share, int argc, char **argv);

}  // namespace KestShareReplicaTool
