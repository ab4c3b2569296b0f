/*
 * Cleans up after receive sessions that ended while their token was still locked, and ends
 * sessions that still run. A session is found by the processes that hold its token's hold file
 * open, as seen in /proc. Once they are killed, the clean-up takes the hold, picks the one resume
 * copy worth keeping, deletes the other received subvolumes and then unlocks or removes the token.
 * The order matters: the copy is chosen before anything is deleted, and the hold is given up last.
 */
#include "receive/receive_leftovers.h"

#include <dirent.h>
#include <json/json.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kest_btrfs.h"
#include "kestbtrfsreplica/receive_end.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/list.h"
#include "receive/snap_receive_internal.h"
#include "receive/token_hold.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {
namespace Receive {

namespace {

bool isSubvol(const std::string &path) {
    return !path.empty() && KESTBtrfsIsSubVol(path.c_str()) == 1;
}

// The resume copies in backupDir; hidden names are temporaries.
std::vector<std::string> checkpointsIn(const std::string &backupDir) {
    std::vector<std::string> found;
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(backupDir.c_str()), closedir);
    if (!dir) return found;
    while (struct dirent *e = readdir(dir.get())) {
        const std::string path = backupDir + "/" + e->d_name;
        if (e->d_name[0] != '.' && isSubvol(path)) found.push_back(path);
    }
    return found;
}

bool listSubvolumes(const std::string &volume, const std::string &dir,
                    std::vector<std::string> &out) {
    std::unique_ptr<WLIBSZLIST, void (*)(WLIBSZLIST *)> list(WLIBCSzListAlloc(1024),
                                                             WLIBCSzListFree);
    if (!list) return false;
    // The listing gets the pointer's address and may change it, so ownership is dropped for the
    // call and taken back from whatever raw holds afterwards, also when the listing failed.
    WLIBSZLIST *raw = list.release();
    const int found = KESTBtrfsListSubvol(volume.c_str(), dir.c_str(), &raw);
    list.reset(raw);
    if (found < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to list btrfs subvol in %s", forLog(dir).c_str());
        return false;
    }
    for (int i = 0; i < list->nItem; ++i) out.push_back(WLIBCSzListGet(list.get(), i));
    return true;
}

// Whether process pid holds a descriptor of the file at path.
bool holdsFile(const std::string &pid, const std::string &path) {
    // Compares link texts, so path must be spelled as the kernel shows it, with symbolic links
    // resolved. A process whose fd directory cannot be opened, for instance because it has just
    // ended, counts as not holding the file.
    const std::string fdDir = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(fdDir.c_str()), closedir);
    if (!dir) return false;
    while (struct dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        char target[4096];
        const ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // readlink adds no terminating NUL, so the text is built from the returned length.
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) return true;
    }
    return false;
}

// The processes holding the file at path.
std::vector<std::string> holdersOf(const std::string &path) {
    std::vector<std::string> pids;
    std::unique_ptr<DIR, int (*)(DIR *)> proc(opendir("/proc"), closedir);
    if (!proc) return pids;
    while (struct dirent *e = readdir(proc.get())) {
        const std::string name = e->d_name;
        // Only all-digit entries of /proc are processes; this also keeps std::stoi in killHolder()
        // from meeting other text.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The calling process is left out, so that it neither kills itself nor counts as a
        // remaining holder.
        if (std::to_string(getpid()) != name && holdsFile(name, path)) pids.push_back(name);
    }
    return pids;
}

// Kills pid through a descriptor of the process, taken before its hold on
// path is looked at again, so that a pid used anew is never signalled.
void killHolder(const std::string &pid, const std::string &path) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(pid), 0));
    if (pidfd < 0) return;
    if (holdsFile(pid, path) && syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0)
        ENGINE_PLOG(LOG_WARNING, "Ended receive process %s", pid.c_str());
    close(pidfd);
}

}  // namespace

// The path recorded with the token wins while it is still a subvolume. Otherwise backupDir must
// hold exactly one candidate: with two, nothing tells which one to resume from, and the result is
// empty.
std::string resumeCopyOf(const std::string &token, const std::string &backupDir) {
    std::string recorded;
    if (RecvToken::getRecvBkupPath(token, recorded) && isSubvol(recorded)) return recorded;
    if (backupDir.empty()) return "";
    const std::vector<std::string> found = checkpointsIn(backupDir);
    if (found.size() != 1) return "";
    // A copy that could not be recorded is reported as none, and releaseEndedSession() then
    // deletes it with the rest and removes the token.
    if (!RecvToken::setRecvBkupPath(token, found[0])) {
        ENGINE_PLOG(LOG_ERR, "Failed to set recv backup path (%s) to the token (%s).",
                    forLog(found[0]).c_str(), tokenForLog(token).c_str());
        return "";
    }
    return found[0];
}

// Deletes each listed subvolume except keep, going on after a failure so that one stuck subvolume
// does not spare the others; the result is false if anything failed. A directory that does not
// exist counts as cleared.
bool clearReceiveDir(const std::string &volume, const std::string &dir, const std::string &keep) {
    if (dir.empty() || !isDirectory(dir)) return true;
    std::vector<std::string> subvolumes;
    bool clean = listSubvolumes(volume, dir, subvolumes);
    for (const std::string &path : subvolumes) {
        // Compared as plain text: keep has to be spelled as the listing spells it. An empty keep
        // spares nothing.
        if (path == keep) continue;
        if (KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) != 0) {
            ENGINE_PLOG(LOG_ERR, "Failed to delete subvol:(%s)", forLog(path).c_str());
            clean = false;
        }
    }
    // With a copy kept, the directories stay for the resumed session.
    if (!keep.empty()) return clean;
    const std::string backupDir = dir + "/" + kBackupDir;
    // The inner directory goes first because rmdir takes only empty ones. It may never have been
    // made, so ENOENT is accepted for it but not for dir.
    if ((rmdir(backupDir.c_str()) != 0 && errno != ENOENT) || rmdir(dir.c_str()) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to remove dirs, err:(%s)", strerror(errno));
        clean = false;
    }
    return clean;
}

// A resumable token keeps its entry and is only unlocked, so a later session can use it again;
// otherwise the entry is removed.
void releaseToken(const std::string &token, bool resumable) {
    if (resumable) {
        if (!RecvToken::setTokenLocked(token, false))
            ENGINE_PLOG(LOG_ERR, "Failed to unlock token:(%s), err:(%s)",
                        tokenForLog(token).c_str(), strerror(errno));
    } else if (!RecvToken::removeRecvTokenAttr(token)) {
        ENGINE_PLOG(LOG_ERR, "Failed to remove token(%s), err:(%s)", tokenForLog(token).c_str(),
                    strerror(errno));
    }
}

void releaseEndedSession(const std::string &token) {
    if (!Utils::isUUIDText(token)) return;
    setLogToken(token);
    TokenHold hold;
    // Without the hold nothing is touched.
    if (!hold.take(token)) return;
    TokenClaim claim;
    Json::Value entry;
    // Only an entry whose lock is "yes" was left behind by a session; one already unlocked or
    // removed needs no clean-up.
    if (!claim.held() || !RecvToken::getRecvTokenAttr(token, entry) || !entry.isObject() ||
        !entry["lock"].isString() || entry["lock"].asString() != "yes") {
        hold.release();
        return;
    }
    ENGINE_PLOG(LOG_WARNING, "A session ended holding token (%s): releasing it",
                tokenForLog(token).c_str());
    std::string volume;
    if (RecvToken::getRecvVolPath(token, volume) && !volume.empty()) {
        const std::string dir = EnginePaths::receiveDirOf(volume, token);
        // Chosen before clearReceiveDir() runs, which deletes whatever is not named here. The same
        // value decides whether the token is unlocked or removed.
        const std::string keep = resumeCopyOf(token, dir + "/" + kBackupDir);
        clearReceiveDir(volume, dir, keep);
        releaseToken(token, !keep.empty());
    } else {
        releaseToken(token, false);
    }
    // Released last, after directory and token are settled.
    hold.release();
}

}  // namespace Receive

ReceiveResumePoint ResumePointOf(const std::string &token) {
    ReceiveResumePoint point;
    // Set before the token is checked, so even the answer for an unknown token carries the
    // interval; its other fields keep their defaults.
    point.every = Receive::configNumber("backup_snap_trigger_size", Receive::kDefaultTriggerSize);
    Json::Value entry;
    if (!Utils::isUUIDText(token) || !RecvToken::getRecvTokenAttr(token, entry) ||
        !entry.isObject() || entry.empty())
        return point;
    point.known = true;
    point.running = entry["lock"].isString() && entry["lock"].asString() == "yes";
    std::string backup;
    if (RecvToken::getRecvBkupPath(token, backup) && Receive::isSubvol(backup)) {
        const size_t slash = backup.rfind('/');
        // Only the last component is given: "/volume1/a/snap1" becomes "snap1".
        point.snapshot = slash == std::string::npos ? backup : backup.substr(slash + 1);
    }
    return point;
}

// True means that no process other than the caller holds the token's file any more. Failures while
// clearing directories or releasing the token are logged but do not change the result.
bool EndReceiveSessions(const std::string &token) {
    if (!Utils::isUUIDText(token)) return false;
    // As the kernel names the holders' descriptors (none: no session left).
    std::unique_ptr<char, void (*)(void *)> real(
        realpath(TokenHold::pathOf(token).c_str(), nullptr), free);
    if (!real) return true;
    const std::string path = real.get();
    for (const std::string &pid : Receive::holdersOf(path)) Receive::killHolder(pid, path);
    // Waits for the killed processes and does their clean-up.
    Receive::releaseEndedSession(token);
    // Looked up afresh, since a kill may have failed or a new process may have opened the file
    // since the first scan.
    return Receive::holdersOf(path).empty();
}

}  // namespace KestBtrfsReplica
