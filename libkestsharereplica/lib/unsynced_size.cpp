/*
 * Measures how much data a sync would still have to send, either for the live share or for one
 * existing snapshot. Each start method finds the base snapshots, creates a background difference
 * task and returns its id; GetSize is then polled with that id. For the live share a temporary
 * read-only snapshot is taken at a path built from the task id, so GetSize can find and delete it
 * without any other record. That cleanup happens in the GetSize call that sees the task finished.
 */
#include "kestsharereplica/unsynced_size.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "handles.h"
#include "kest_btrfs.h"
#include "kest_share.h"
#include "kest_volume.h"
#include "kestbtrfsreplica/snap_diff_calculator.h"
#include "kestbtrfsreplica/utils.h"
#include "kestsharereplica/error_code.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

const char kDeletedSubvolDir[] = "@deleted_subvol";

// The volume's area of deleted subvolumes. Only root may reach into it,
// since it holds whole copies of shares.
bool deletedSubvolDir(const std::string &volume, std::string &dir) {
    dir = volume + "/" + kDeletedSubvolDir;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        // EEXIST is accepted because another process may create the directory between the two
        // calls. The second lstat then puts whatever is there through the same checks.
        if (errno != ENOENT || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) return false;
        if (lstat(dir.c_str(), &st) != 0) return false;
    }
    // Never a link or a directory of someone else: the task's path below it
    // is deleted as a subvolume.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // The mask covers the set-id and sticky bits too, so both 0755 and 01700 lead to a chmod to
    // 0700.
    return (st.st_mode & 07777) == 0700 || chmod(dir.c_str(), 0700) == 0;
}

// "<volume of the share>/@deleted_subvol/<task id>"; only a UUID names a
// task, so no id can point elsewhere.
bool tempSnapPath(const KESTSHARE *share, const std::string &taskId, std::string &path) {
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    if (VolumePathParseEx(share->szPath, volume) < 0) {
        SHARE_LOG(LOG_ERR, "No volume info from path [%s]", share->szPath);
        return false;
    }
    std::string dir;
    if (!deletedSubvolDir(volume, dir)) {
        SHARE_LOG(LOG_ERR, "Failed to create del subvol dir [%s]", dir.c_str());
        return false;
    }
    if (!KestBtrfsReplica::Utils::isUUIDText(taskId)) return false;
    path = dir + "/" + taskId;
    return true;
}

// Failure is only logged: callers already have their result by now, and a leftover subvolume does
// not change it.
void deleteSubvol(const std::string &path) {
    if (KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0)
        SHARE_LOG(LOG_ERR, "Failed to delete subvol [%s] [0x%04X %s:%d]", path.c_str(),
                  SHARE_CORE_ERR);
}

bool getShare(const std::string &name, detail::Share &share) {
    if (KESTShareGet(name.c_str(), share.ptr()) < 0 || !share) {
        SHARE_LOG(LOG_ERR, "KESTShareGet failed. share=%s. [0x%04X %s:%d]", name.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    return true;
}

// The parent first, then the clone sources, as paths in the source directory.
int baseSnaps(const ShareReplica &replica, std::vector<std::string> &paths) {
    std::string parent;
    std::vector<std::string> clones;
    // Having no base is not an error: with no parent and no clones, paths is simply empty and the
    // snapshot is measured against nothing.
    const int err = replica.FindParentAndCloneSrcSnap(parent, clones);
    if (err != 0) {
        SHARE_LOG(LOG_ERR, "Failed to list parent and cloneSrc. err: %d, replicaID: %s", err,
                  replica.getConf().getID().c_str());
        SHARE_LOG(LOG_ERR, "Failed to find base snaps. err: %d.", err);
        return ERR::ERR_BASE_SNAPSHOTS;
    }
    const std::string &src = replica.getConf().getSrcPath();
    paths.clear();
    // An empty parent must be skipped, or the source directory itself would be listed as a base.
    // With source "/x", parent "p" and clone "c" the result is "/x/p", "/x/c".
    if (!parent.empty()) paths.push_back(src + "/" + parent);
    for (const std::string &clone : clones) paths.push_back(src + "/" + clone);
    return ERR::ERR_SUCCESS;
}

int startTask(KestBtrfsReplica::SnapDiffCalculator &task, const std::string &snapshot,
              const std::vector<std::string> &bases) {
    const int err = task.Start({snapshot}, "", bases);
    if (err != 0)
        SHARE_LOG(LOG_ERR, "Failed to start task, id: %s, err: %d", task.GetTaskID().c_str(),
                  err);
    return err;
}

}  // namespace

UnsyncedSize::UnsyncedSize(const std::string &replicaId) : _replica(replicaId) {}

int UnsyncedSize::StartCalculateShareSize(std::string &taskId) {
    if (!_replica.isValid()) return ERR::ERR_REPLICA_INVALID;
    detail::Share share;
    if (!getShare(_replica.getSrcShare(), share)) return ERR::ERR_SHARE_GET;
    std::vector<std::string> bases;
    // Done before the task and the temporary snapshot exist, so a failure here leaves nothing
    // behind.
    if (const int err = baseSnaps(_replica, bases)) return err;
    KestBtrfsReplica::SnapDiffCalculator task;
    if (!KestBtrfsReplica::SnapDiffCalculator::CreateTask(task)) return ERR::ERR_SIZE_TASK_CREATE;
    taskId = task.GetTaskID();
    std::string temp;
    if (!tempSnapPath(share.get(), taskId, temp)) return ERR::ERR_TEMP_SNAP_DIR;
    // The live share keeps changing, so the task is given a frozen copy to compare with the bases.
    if (KESTBtrfsReadOnlySnapshotTake(share->szPath, temp.c_str()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to create subvol. err:%s , taskId: %s", strerror(errno),
                  taskId.c_str());
        return ERR::ERR_SNAP_TAKE_TEMP;
    }
    if (startTask(task, temp, bases) != 0) {
        // The task never ran, so the snapshot is removed at once instead of being left for
        // GetSize.
        deleteSubvol(temp);
        return ERR::ERR_SIZE_TASK_START;
    }
    return ERR::ERR_SUCCESS;
}

// Measures a snapshot that already exists, so no temporary copy is made. One that the remote side
// already has is refused.
int UnsyncedSize::StartCalculateSnapSize(const std::string &snapshot, std::string &taskId) {
    const std::string path = _replica.getConf().getSrcPath() + "/" + snapshot;
    if (!_replica.isValid()) return ERR::ERR_REPLICA_INVALID;
    if (_replica.isRemoteHasSnap(snapshot)) return ERR::ERR_SNAPSHOT_REMOTE_EXIST;
    std::vector<std::string> bases;
    if (const int err = baseSnaps(_replica, bases)) return err;
    KestBtrfsReplica::SnapDiffCalculator task;
    if (!KestBtrfsReplica::SnapDiffCalculator::CreateTask(task)) return ERR::ERR_SIZE_TASK_CREATE;
    taskId = task.GetTaskID();
    return startTask(task, path, bases) != 0 ? ERR::ERR_SIZE_TASK_START : ERR::ERR_SUCCESS;
}

// The return value tells whether the query worked; the outcome of the calculation itself arrives
// in error.
int UnsyncedSize::GetSize(const std::string &taskId, uint64_t &size, bool &running, int &error) {
    KestBtrfsReplica::SnapDiffCalculator task(taskId);
    const int err = task.Get(size, running, error);
    if (err != 0) {
        SHARE_LOG(LOG_ERR, "Failed to get calculation size. err: %d, taskId: %s", err,
                  taskId.c_str());
        return ERR::ERR_UNKNOWN;
    }
    // The task may still be reading the temporary snapshot, so it must not be deleted yet.
    if (running) return ERR::ERR_SUCCESS;
    detail::Share share;
    if (!getShare(_replica.getSrcShare(), share)) return ERR::ERR_SHARE_GET;
    std::string temp;
    if (!tempSnapPath(share.get(), taskId, temp)) return ERR::ERR_TEMP_SNAP_DIR;
    // A task started for an existing snapshot has no temporary one, and an earlier call may
    // already have removed it, so its absence is normal.
    if (KESTBtrfsIsSubVol(temp.c_str()) == 1) deleteSubvol(temp);
    return ERR::ERR_SUCCESS;
}

}  // namespace KestShareReplica
