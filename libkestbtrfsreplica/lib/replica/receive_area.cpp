/*
 * Decides which directories belong to the receive area, tells what stands under a name in them,
 * and deletes received snapshots. holderOf is the gate: it accepts a directory only if it is the
 * very snapshot directory the storage layer names for a share or a volume, and yields that holder.
 * Lock checks and deletion then go through the holder, while isReceivedSnapshot reads the
 * subvolume's own data. Nothing is cached, so each call looks at the disk afresh.
 */
#include "kestbtrfsreplica/receive_area.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "kest_btrfs.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace ERR;

namespace {

const char kShareSnapDir[] = "@sharesnap";
const char kVolumeSnapDir[] = "@volumesnap";
const size_t kPathSize = 4096;

// Whose snapshot directory a path of the area is.
struct Holder {
    // holderOf fills exactly one of the two; an empty share is later read as "this is a volume".
    std::string share;   // the share's name, or
    std::string volume;  // the volume's name ("volumeN")
};

struct ShareHandle {
    PKESTSHARE share = nullptr;
    ~ShareHandle() { KESTShareFree(share); }
};

// The components of an absolute path written plainly; false for anything
// else ("//", ".", "..", a trailing "/").
bool splitPlain(const std::string &path, std::vector<std::string> &parts) {
    if (path.size() < 2 || path[0] != '/') return false;
    size_t start = 1;
    // The <= lets a trailing "/" give one last, empty part, which is refused: "/a/" yields "a" and
    // then "" at 3, its size, while "/a" stops after "a".
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!Utils::isPathComponent(part)) return false;
        parts.push_back(part);
        start = end + 1;
    }
    return true;
}

// No component of path is a link or anything but a directory; a missing
// tail is made later by the storage layer itself.
bool reachedWithoutLinks(const std::vector<std::string> &parts) {
    std::string prefix;
    for (const std::string &part : parts) {
        prefix += "/" + part;
        struct stat st;
        // lstat looks at a link itself, where stat would follow it. Nothing can stand below a
        // missing component, so the walk ends there with true; another error counts as not
        // reached.
        if (lstat(prefix.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

bool sameText(const std::string &dir, const char *buf) { return dir == buf; }

bool holderOf(const std::string &dir, Holder &holder) {
    std::vector<std::string> parts;
    if (!splitPlain(dir, parts) || !reachedWithoutLinks(parts)) return false;
    char buf[kPathSize] = {};
    // For "/volume1/@sharesnap/photo" the share "photo" is looked up and its snapshot directory
    // must read exactly like dir. If that share lives on volume2, the texts differ and the
    // directory is refused.
    if (parts.size() == 3 && parts[1] == kShareSnapDir) {
        ShareHandle share;
        if (KESTShareGet(parts[2].c_str(), &share.share) < 0 ||
            KESTShareSnapGetOrCreateSnapDir(share.share, buf, sizeof buf, 0) < 0 ||
            !sameText(dir, buf))
            return false;
        holder.share = parts[2];
        return true;
    }
    if (parts.size() == 2 && parts[1] == kVolumeSnapDir) {
        if (KESTVolumeSnapGetOrCreateSnapDir(parts[0].c_str(), buf, sizeof buf, 0) < 0 ||
            !sameText(dir, buf))
            return false;
        holder.volume = parts[0];
        return true;
    }
    return false;
}

// A subvolume directly at path that was received: its received UUID
// ("ruuid") differs from its own; read-only too when sealed is asked.
bool isReceivedSnapshot(const std::string &path, bool sealed = true) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (KESTBtrfsIsSubVol(path.c_str()) != 1) return false;
    std::unique_ptr<WLIBSZHASH, void (*)(WLIBSZHASH *)> hash(WLIBCSzHashAlloc(1024),
                                                             WLIBCSzHashFree);
    if (!hash) return false;
    // The call gets the table's address and could put another table there, so ownership is given
    // up before it and taken back after it, also when it failed.
    WLIBSZHASH *raw = hash.release();
    const int filled = KESTSnapFillSubvolInfoWithPath(path.c_str(), &raw);
    hash.reset(raw);
    if (filled < 0) return false;
    const char *readOnly = WLIBCSzHashGetValue(hash.get(), "readonly");
    const char *uuid = WLIBCSzHashGetValue(hash.get(), "uuid");
    const char *ruuid = WLIBCSzHashGetValue(hash.get(), "ruuid");
    return (!sealed || (readOnly != nullptr && strcmp(readOnly, "1") == 0)) && uuid != nullptr &&
           ruuid != nullptr && *ruuid != '\0' && strcmp(uuid, ruuid) != 0;
}

// 1 when a lock of the storage layer holds name in the holder's directory,
// 0 when none does, -1 when that cannot be read.
int lockedIn(const Holder &holder, const std::string &name) {
    if (holder.share.empty()) return KESTVolumeSnapSysLockAny(holder.volume.c_str(), name.c_str());
    ShareHandle share;
    if (KESTShareGet(holder.share.c_str(), &share.share) < 0) return -1;
    return KESTShareSnapSysLockAny(share.share, name.c_str());
}

}  // namespace

ReceiveArea::Standing ReceiveArea::standingOf(const std::string &dir, const std::string &name) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // Only a missing entry is Free; another lstat error must not make the name look unused.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Standing::Free : Standing::NotASnapshot;
    if (!S_ISDIR(st.st_mode) || KESTBtrfsIsSubVol(path.c_str()) != 1) return Standing::NotASnapshot;
    Holder holder;
    // Asked before the received test, so a locked snapshot is Locked even if it was received. An
    // unreadable lock state (-1) counts as locked too. Outside the area there is no holder to ask.
    if (holderOf(dir, holder) && lockedIn(holder, name) != 0) return Standing::Locked;
    return isReceivedSnapshot(path) ? Standing::Received : Standing::TakenHere;
}

// Unlike standingOf, this also takes a received subvolume that is still writable; one that is
// locked, or whose lock state cannot be read, is no leftover.
bool ReceiveArea::isLeftover(const std::string &dir, const std::string &name) {
    Holder holder;
    return isReceivedSnapshot(dir + "/" + name, false) &&
           !(holderOf(dir, holder) && lockedIn(holder, name) != 0);
}

const char *ReceiveArea::describe(Standing standing) {
    switch (standing) {
        case Standing::Free:
            return "nothing";
        case Standing::Received:
            return "a received snapshot";
        case Standing::Locked:
            return "a locked snapshot";
        case Standing::TakenHere:
            return "a snapshot this unit took";
        case Standing::NotASnapshot:
            break;
    }
    return "something that is not a snapshot";
}

bool ReceiveArea::contains(const std::string &dir) {
    Holder holder;
    return holderOf(dir, holder);
}

// ERR_SNAPSHOT_INVALID means a check refused and no delete was tried, ERR_SNAPSHOT_DELETE that the
// storage layer failed. The name must be a plain component, as "../x" joined to dir would lead out
// of the directory just accepted.
int ReceiveArea::deleteReceivedSnap(const std::string &dir, const std::string &name) {
    Holder holder;
    if (!holderOf(dir, holder)) {
        ENGINE_LOG(LOG_ERR, "Refused to delete a snapshot outside the receive area: %s",
                   dir.c_str());
        return ERR_SNAPSHOT_INVALID;
    }
    if (!Utils::isPathComponent(name) || !isReceivedSnapshot(dir + "/" + name)) {
        ENGINE_LOG(LOG_ERR, "Refused to delete [%s] in %s: no received snapshot", name.c_str(),
                   dir.c_str());
        return ERR_SNAPSHOT_INVALID;
    }
    int deleted;
    if (!holder.share.empty()) {
        ShareHandle share;
        // A share that cannot be opened becomes -1 and takes the same path as a failed delete.
        deleted = KESTShareGet(holder.share.c_str(), &share.share) < 0
                      ? -1
                      : KESTShareSnapDelete(share.share, name.c_str());
    } else {
        deleted = KESTVolumeSnapDelete(holder.volume.c_str(), name.c_str());
    }
    if (deleted < 0) {
        ENGINE_LOG(LOG_ERR, "Failed to delete subvol: %s/%s[0x%04X %s:%d]", dir.c_str(),
                   name.c_str(), ENGINE_CORE_ERR);
        return ERR_SNAPSHOT_DELETE;
    }
    return ERR_SUCCESS;
}

}  // namespace KestBtrfsReplica
