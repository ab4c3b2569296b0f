// How much data the next send of a share replica would carry: for the
// share's current content (through a temporary read-only snapshot of the
// share) or for one snapshot. The estimate runs as a task of the engine that
// the caller polls with GetSize until it no longer runs; the poll that sees
// the end removes the temporary snapshot.
#pragma once

#include <cstdint>
#include <string>

#include "kestsharereplica/replica.h"

namespace KestShareReplica {

class UnsyncedSize {
public:
    explicit UnsyncedSize(const std::string &replicaId);

    int StartCalculateShareSize(std::string &taskId);
    int StartCalculateSnapSize(const std::string &snapshot, std::string &taskId);
    // The result is about the poll; the estimate's own error is in error.
    int GetSize(const std::string &taskId, uint64_t &size, bool &running, int &error);

private:
    ShareReplica _replica;
};

}  // namespace KestShareReplica
