/*
 * Lists a replica's snapshots, works out which local ones the next send has yet to cover, and
 * estimates how much data that is. The listing commands query a ShareReplica and print names. The
 * two size commands start a calculation on an UnsyncedSize, get a task id back and share one
 * polling routine that prints each size until the task ends.
 */
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "common/estimate_watch.h"
#include "kestsharereplica/commands.h"
#include "kestsharereplica/replica.h"
#include "kestsharereplica/tool_options.h"
#include "kestsharereplica/unsynced_size.h"
#include "kestsharereplica/usage.h"

namespace KestShareReplicaTool {

using KestShareReplica::ShareReplica;
using KestShareReplica::UnsyncedSize;

namespace {

constexpr unsigned kEstimatePollMs = 300;

// Removes one entry at most and leaves the list alone when the name is absent, so a parent that
// also appears among the clones does no harm.
void eraseFirst(std::vector<std::string> &names, const std::string &name) {
    const auto at = std::find(names.begin(), names.end(), name);
    if (at != names.end()) names.erase(at);
}

// Polls a started estimate to its end, printing the size of each poll.
int printEstimate(UnsyncedSize &estimate, const std::string &taskId) {
    // Lives outside the callback so that the value of the last poll is still there after polling
    // ends.
    int error = 0;
    // The callback's result separates a failed query, which is returned to the caller, from 0 for
    // a size that was read. GetSize updates running through the reference.
    const int ret = KestBtrfsReplicaTool::pollEstimate(taskId, kEstimatePollMs, [&](bool &running) {
        uint64_t size = 0;
        const int got = estimate.GetSize(taskId, size, running, error);
        if (got != 0) {
            std::cout << "Failed to get scalculate size. err: " << got << std::endl;
            return got;
        }
        std::cout << "unsyned size = " << size << std::endl;
        return 0;
    });
    if (ret != 0) return ret;
    // An error of the calculation itself is printed, but the command still returns 0; only a
    // failed poll gives a nonzero result.
    if (error != 0) std::cout << "calculatiion err: " << error << std::endl;
    return 0;
}

int startFailed(int ret) {
    std::cout << "Failed to start calculate. err: " << ret << std::endl;
    return ret;
}

}  // namespace

int ListSnaps(const std::string &id, int argc, char **argv) {
    bool peer = false;
    // When both -s and -d are given the last one wins; with neither, the local side is listed. The
    // string lets -p take its argument, yet the callback rejects it and the usage follows.
    const bool known = readSubOptions(argc, argv, "p:sd", [&](int opt) {
        switch (opt) {
            case 's':
                peer = false;
                return true;
            case 'd':
                peer = true;
                return true;
            default:
                return false;  // -p included
        }
    });
    if (!known) return Usage();
    std::cout << "List " << (peer ? "dest" : "local") << std::endl;
    std::vector<std::string> names;
    const int ret = ShareReplica(id).ListSnaps(names, peer);
    if (ret != 0) {
        std::cout << "Failed to list snapshot of conf(" << id << "), errno: " << ret << std::endl;
        return ret;
    }
    std::cout << "snapshot list:" << std::endl;
    for (const std::string &name : names) std::cout << name << std::endl;
    return ret;
}

int FindUnsynced(const std::string &id) {
    const ShareReplica replica(id);
    std::string parent;
    std::vector<std::string> clones;
    int ret = replica.FindParentAndCloneSrcSnap(parent, clones);
    if (ret != 0) {
        std::cout << "Failed to find parent and clonesrc. err: " << ret << std::endl;
        return ret;
    }
    std::vector<std::string> unsynced;
    ret = replica.ListSnaps(unsynced, false);
    if (ret != 0) {
        std::cout << "Failed to list local snaps. err: " << ret << std::endl;
        return ret;
    }
    // Starts from all local snapshots and takes out those the send builds on. With a, b, c and d
    // on this side, parent b and clone source c, the list keeps a and d and the count printed is
    // 2.
    eraseFirst(unsynced, parent);
    for (const std::string &clone : clones) eraseFirst(unsynced, clone);
    std::cout << unsynced.size() << " unsynced snaps:\n";
    for (const std::string &name : unsynced) std::cout << name << "\n";
    std::cout << "\nparent: " << parent << std::endl;
    std::cout << "\nclonesrc:\n";
    for (const std::string &clone : clones) std::cout << clone << "\n";
    return 0;
}

int ShareUnsyncedSize(const std::string &id) {
    UnsyncedSize estimate(id);
    std::string taskId;
    const int ret = estimate.StartCalculateShareSize(taskId);
    // The estimate object that started the task is also the one polled, so it has to stay alive
    // until printEstimate returns.
    return ret != 0 ? startFailed(ret) : printEstimate(estimate, taskId);
}

int SnapUnsyncedSize(const std::string &id, int argc, char **argv) {
    std::string snapshot;
    const bool known = readSubOptions(argc, argv, "s:", [&](int opt) {
        if (opt != 's') return false;
        snapshot = optarg;
        return true;
    });
    // Unlike the share command, this one needs a snapshot name: a missing -s or an empty value
    // ends in the usage before a calculation is started.
    if (!known || snapshot.empty()) return Usage();
    UnsyncedSize estimate(id);
    std::string taskId;
    const int ret = estimate.StartCalculateSnapSize(snapshot, taskId);
    return ret != 0 ? startFailed(ret) : printEstimate(estimate, taskId);
}

}  // namespace KestShareReplicaTool
