/*
 * Keeps read-only snapshots of a share or a volume, together with their locks, metadata, count and
 * limit. shareHolder or volumeHolder first turns a share or volume into a SnapHolder, and the
 * other calls work from its paths without caring which kind it is. The snapshots themselves are
 * subvolumes under snapDir, which decides what exists; the state files in stateDir hold only what
 * is recorded about them. Changes to a state file run inside withState and end in saveState.
 * Deletion holds the locks file throughout, so that no lock can be taken between the check and the
 * removal.
 */
#include "snap_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "btrfs_subvol.h"
#include "kest_btrfs.h"
#include "kest_volume.h"
#include "names.h"
#include "state/state_file.h"
#include "storage_error.h"

namespace KestStorage {

#define ERR(code) KEST_STORAGE_ERR(code, "snap_store")

const char kShareSnapDirName[] = "@sharesnap";
const char kVolumeSnapDirName[] = "@volumesnap";

namespace {

int fail(int code) {
    ERR(code);
    return -1;
}

// The text has to be shorter than size to leave room for the NUL: 5 characters need a buffer of 6.
// When it does not fit, buf is left untouched.
bool copyOut(const std::string &text, char *buf, size_t size) {
    if (buf == nullptr || text.size() >= size) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

bool usableOwner(const char *owner) { return owner != nullptr && *owner != '\0'; }

// A stored member the callers' C-string tables can hold: a name with a NUL in
// it would read as a shorter name and hide that member's value.
bool isTextPair(const Json::Value &section, const std::string &key) {
    return key.find('\0') == std::string::npos && section[key].isString();
}

}  // namespace

// Accepts a record only if its path is exactly volume, slash and name, so the source and the
// snapshot directory are known to belong to the same share. For share docs on /volume1 the
// snapshots go to /volume1/@sharesnap/docs.
bool shareHolder(const KESTSHARE *share, SnapHolder &holder) {
    // The first character is tested before szVolume + 1 is used, so an empty volume is refused
    // without reading beyond its terminator.
    if (share == nullptr || !isShareName(share->szName) || share->szVolume[0] != '/' ||
        !isVolumeName(share->szVolume + 1) ||
        std::string(share->szPath) != std::string(share->szVolume) + "/" + share->szName) {
        ERR(kErrBadArgument);
        return false;
    }
    holder.stateDir = shareStateDir(share->szName);
    holder.volume = share->szVolume;
    holder.snapDir = holder.volume + "/" + kShareSnapDirName + "/" + share->szName;
    holder.source = share->szPath;
    return true;
}

// A volume is its own source, and its snapshots sit directly in @volumesnap, with no further level
// as shares have. An empty answer from mountedVolume is refused.
bool volumeHolder(const char *volume, SnapHolder &holder) {
    const std::string point = mountedVolume(volume);
    if (point.empty()) {
        ERR(kErrBadArgument);
        return false;
    }
    holder.stateDir = volumeStateDir(volume);
    holder.volume = point;
    holder.snapDir = point + "/" + kVolumeSnapDirName;
    holder.source = point;
    return true;
}

int snapDirPath(const SnapHolder &holder, char *buf, size_t size, int create) {
    if (buf == nullptr || size == 0) return fail(kErrBadArgument);
    if (create) {
        const std::string parent = holder.snapDir.substr(0, holder.snapDir.rfind('/'));
        // The parent comes first because mkdir makes one level only. For a share it is the common
        // @sharesnap directory; for a volume it is the mount point, where EEXIST is the expected
        // answer.
        for (const std::string &dir : {parent, holder.snapDir})
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return fail(kErrSystemCall);
    }
    if (!copyOut(holder.snapDir, buf, size)) return fail(WLIBC_ERR_BUFFER_TOO_SMALL);
    return 0;
}

// Answers 1 for an existing snapshot, 0 for none and -1 for an error. The name is checked before
// it is joined to snapDir. A null buf turns the call into a plain existence test, as hideSnapshot
// and deleteSnapshot use it.
int snapPath(const SnapHolder &holder, const char *snap, char *buf, size_t size) {
    if (!isComponent(snap)) return fail(kErrBadArgument);
    const std::string path = holder.snapDir + "/" + snap;
    const int found = KESTBtrfsIsSubVol(path.c_str());
    if (found < 0) return -1;
    if (found == 1 && buf != nullptr && !copyOut(path, buf, size))
        return fail(WLIBC_ERR_BUFFER_TOO_SMALL);
    return found;
}

// The two conditions report different codes: the volume has to be btrfs, and the source has to be
// a subvolume, since a plain directory cannot be snapshotted.
int checkSupport(const SnapHolder &holder) {
    if (KESTGetFSType(holder.volume.c_str(), 0) != FSTYPE_BTRFS) return fail(kErrNotBtrfs);
    if (KESTBtrfsIsSubVol(holder.source.c_str()) != 1) return fail(kErrSnapSupport);
    return 0;
}

// Locks are counted per owner. From a stored 2, delta -1 leaves 1; from 1 it leaves 0 and the
// owner's entry goes. Delta 0 clears the owner's count whatever it was, and a decrement without a
// lock stays at 0.
int changeLock(const SnapHolder &holder, const char *snap, const char *owner, int delta) {
    if (!isComponent(snap) || !usableOwner(owner)) return fail(kErrBadArgument);
    return withState(holder.stateDir, kLocksFile, [&](StateFile &state) {
        Json::Value &counts = state.value()[snap];
        if (!counts.isObject()) counts = Json::Value(Json::objectValue);
        // A damaged count below zero holds nothing, and one at the top
        // stays there: a lock taken always counts.
        const long long stored = counts[owner].isInt() ? std::max(0, counts[owner].asInt()) : 0;
        // The sum is made in long long, so INT_MAX plus 1 does not overflow before it is cut back
        // to INT_MAX.
        const int now =
            delta == 0
                ? 0
                : static_cast<int>(std::min<long long>(INT_MAX, std::max(0LL, stored + delta)));
        if (now == 0)
            counts.removeMember(owner);
        else
            counts[owner] = now;
        // The snapshot's entry goes with its last owner. This destroys the object counts refers
        // to, so counts must not be used after it.
        if (counts.empty()) state.value().removeMember(snap);
        return saveState(state);
    });
}

int lockCount(const SnapHolder &holder, const char *snap, const char *owner) {
    if (!isComponent(snap) || owner == nullptr) return fail(kErrBadArgument);
    return withState(holder.stateDir, kLocksFile, [&](StateFile &state) {
        // An entry of another shape holds no lock (and must not throw).
        const Json::Value &counts = state.value()[snap];
        // find looks the owner up without adding a member, and its result is null when there is
        // none.
        const Json::Value *count =
            counts.isObject() ? counts.find(owner, owner + strlen(owner)) : nullptr;
        return count != nullptr && count->isInt() ? count->asInt() : 0;
    });
}

namespace {

// The owners that hold a lock on snap, read under the locks' own lock.
std::vector<std::string> lockOwners(const Json::Value &locks, const std::string &snap) {
    std::vector<std::string> owners;
    // locks is const here, so looking up an unknown snapshot yields a null value and adds nothing
    // to the state.
    const Json::Value &counts = locks[snap];
    if (!counts.isObject()) return owners;
    for (const std::string &owner : counts.getMemberNames())
        if (counts[owner].isInt() && counts[owner].asInt() > 0) owners.push_back(owner);
    return owners;
}

bool isLocked(const Json::Value &locks, const std::string &snap) {
    return !lockOwners(locks, snap).empty();
}

}  // namespace

int anyLock(const SnapHolder &holder, const char *snap) {
    if (!isComponent(snap)) return fail(kErrBadArgument);
    return withState(holder.stateDir, kLocksFile,
                     [&](StateFile &state) { return isLocked(state.value(), snap) ? 1 : 0; });
}

namespace {

// ok tells a failed enumeration apart from an empty hash, as both return an empty object. Keys
// without a value are left out.
Json::Value sectionFromHash(const WLIBSZHASH *hash, bool &ok) {
    Json::Value section(Json::objectValue);
    PWLIBSZLIST keys = WLIBCSzListAlloc(1024);
    ok = keys != nullptr && WLIBCSzHashEnumKey(hash, &keys) >= 0;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys, i);
        const char *value = WLIBCSzHashGetValue(hash, key);
        if (value != nullptr) section[key] = value;
    }
    WLIBCSzListFree(keys);
    return section;
}

// Fields run from year to second with leading zeros, as in "GMT+00-2024.03.05-07.08.09", so
// sorting such names as text also sorts them by time. The resolution is one second: two calls
// within the same second give the same name.
std::string timeName() {
    char name[64];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(name, sizeof name, "GMT+00-%Y.%m.%d-%H.%M.%S", &utc);
    return name;
}

}  // namespace

// Stores the hash as the snapshot's entire section; earlier keys, including hide, do not survive
// unless they are in it. To change one key, use setMetaValue.
int metaAdd(const SnapHolder &holder, const char *snap, const WLIBSZHASH *hash) {
    if (!isComponent(snap) || hash == nullptr) return fail(kErrBadArgument);
    bool ok = false;
    // Converted before withState, so a failure here ends the call without the metadata file having
    // been opened for a change.
    const Json::Value section = sectionFromHash(hash, ok);
    if (!ok) return fail(kErrNoMemory);
    return withState(holder.stateDir, kMetaFile, [&](StateFile &state) {
        state.value()[snap] = section;
        return saveState(state);
    });
}

// Returns the stored section alone and fails with kErrNotFound when there is none. Members that do
// not fit a C-string table are passed over.
int metaGet(const SnapHolder &holder, const char *snap, PWLIBSZHASH *hash) {
    if (!isComponent(snap) || hash == nullptr || *hash == nullptr) return fail(kErrBadArgument);
    const Json::Value section = readState(holder.stateDir, kMetaFile)[snap];
    if (!section.isObject()) return fail(kErrNotFound);
    for (const std::string &key : section.getMemberNames())
        if (isTextPair(section, key) &&
            WLIBCSzHashSetValue(hash, key.c_str(), section[key].asCString()) < 0)
            return -1;
    return 0;
}

int setMetaValue(const SnapHolder &holder, const char *snap, const char *key, const char *value) {
    if (!isComponent(snap) || key == nullptr || value == nullptr) return fail(kErrBadArgument);
    // Reading, changing and saving happen inside one withState call, and the section's other keys
    // are kept.
    return withState(holder.stateDir, kMetaFile, [&](StateFile &state) {
        Json::Value &section = state.value()[snap];
        if (!section.isObject()) section = Json::Value(Json::objectValue);
        section[key] = value;
        return saveState(state);
    });
}

bool listNames(const SnapHolder &holder, std::vector<std::string> &names) {
    DIR *dir = opendir(holder.snapDir.c_str());
    if (dir == nullptr) {
        // The directory is made with the first snapshot, so its absence means an empty list and
        // not an error.
        if (errno == ENOENT) return true;
        ERR(kErrOpen);
        return false;
    }
    while (struct dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Only subvolumes count as snapshots; stray files and plain directories are ignored.
        if (KESTBtrfsIsSubVol((holder.snapDir + "/" + name).c_str()) == 1) names.push_back(name);
    }
    closedir(dir);
    // readdir gives no useful order. Sorting puts names made by timeName from oldest to newest.
    std::sort(names.begin(), names.end());
    return true;
}

// Stored metadata comes first and is then completed. ruuid is overwritten with the subvolume's
// real one, while snap_size and hide are filled in only when not stored.
int attributes(const SnapHolder &holder, const char *snap,
               std::map<std::string, std::string> &out) {
    char path[4096];
    const int found = snapPath(holder, snap, path, sizeof path);
    if (found < 0) return -1;
    if (found == 0) return fail(kErrNotFound);
    const Json::Value section = readState(holder.stateDir, kMetaFile)[snap];
    if (section.isObject())
        for (const std::string &key : section.getMemberNames())
            if (isTextPair(section, key)) out[key] = section[key].asString();
    std::vector<std::pair<std::string, std::string>> info;
    if (!subvolumeAttributes(path, info)) return fail(kErrSystemCall);
    for (const auto &i : info)
        if (i.first == "ruuid") out["ruuid"] = i.second;
    // Measuring walks the whole snapshot, which can be slow on a large one, so a stored size is
    // preferred. The measured size is not written back, and the next call walks again.
    if (out.find("snap_size") == out.end()) {
        unsigned long long size = 0;
        if (!apparentSize(path, size)) return fail(kErrStat);
        out["snap_size"] = std::to_string(size);
    }
    // emplace leaves an existing value alone, so a stored "true" from hideSnapshot stays.
    out.emplace("hide", "false");
    return 0;
}

int attributesInto(const SnapHolder &holder, const char *snap, PWLIBSZHASH *hash) {
    if (hash == nullptr || *hash == nullptr) return fail(kErrBadArgument);
    std::map<std::string, std::string> attrs;
    if (attributes(holder, snap, attrs) < 0) return -1;
    for (const auto &a : attrs)
        if (WLIBCSzHashSetValue(hash, a.first.c_str(), a.second.c_str()) < 0) return -1;
    return 0;
}

int defaultAttributes(PWLIBSZHASH *hash) {
    static const char *const defaults[][2] = {{"desc", ""}, {"lock", "false"}};
    if (hash == nullptr || *hash == nullptr) return fail(kErrBadArgument);
    // Only missing keys are set; a value the caller already put in the hash is kept.
    for (const auto &d : defaults)
        if (WLIBCSzHashGetValue(*hash, d[0]) == nullptr &&
            WLIBCSzHashSetValue(hash, d[0], d[1]) < 0)
            return -1;
    return 0;
}

// Compares the snapshots really present, not the stored snap_count, with the limit. With a limit
// of 3, two snapshots answer 0 and three fail with kErrSnapLimit.
int reachMax(const SnapHolder &holder) {
    const Json::Value settings = readState(holder.stateDir, kSettingsFile);
    const int limit =
        settings["snap_limit"].isInt() ? settings["snap_limit"].asInt() : kDefaultSnapLimit;
    std::vector<std::string> names;
    if (!listNames(holder, names)) return -1;
    if (static_cast<long>(names.size()) >= limit) return fail(kErrSnapLimit);
    return 0;
}

int updateCount(const SnapHolder &holder, int delta) {
    return withState(holder.stateDir, kSettingsFile, [&](StateFile &state) {
        Json::Value &count = state.value()["snap_count"];
        // A count that is missing or not an integer starts from 0, and the result never goes below
        // 0: a stored 0 with delta -1 stays 0.
        count = std::max(0, (count.isInt() ? count.asInt() : 0) + delta);
        return saveState(state);
    });
}

// Only records the limit; existing snapshots beyond it stay. 0 is allowed and makes reachMax
// report the limit as reached even without snapshots.
int setLimit(const SnapHolder &holder, int limit) {
    if (limit < 0) return fail(kErrBadArgument);
    return withState(holder.stateDir, kSettingsFile, [&](StateFile &state) {
        state.value()["snap_limit"] = limit;
        return saveState(state);
    });
}

int takeSnapshot(const SnapHolder &holder, const char *name, char *taken, size_t size) {
    const std::string snap = name == nullptr ? timeName() : name;
    if (!isComponent(snap.c_str())) return fail(kErrBadArgument);
    // Checked before snapDirPath so that an unsupported source does not leave an empty snapshot
    // directory behind.
    if (checkSupport(holder) < 0) return -1;
    char dir[4096];
    if (snapDirPath(holder, dir, sizeof dir, 1) < 0) return -1;
    const std::string path = holder.snapDir + "/" + snap;
    if (!takeOwnReadOnlySnapshot(holder.source, path)) return -1;
    // The result is not examined: the snapshot exists by now, and reachMax does not depend on this
    // count.
    updateCount(holder, 1);
    if (taken != nullptr && !copyOut(snap, taken, size)) return fail(WLIBC_ERR_BUFFER_TOO_SMALL);
    return 0;
}

// Hiding only changes metadata; the subvolume stays in place and is still listed. Existence is
// checked first because setMetaValue would create a section for any valid name.
int hideSnapshot(const SnapHolder &holder, const char *snap, int hide) {
    const int found = snapPath(holder, snap, nullptr, 0);
    if (found < 0) return -1;
    if (found == 0) return fail(kErrNotFound);
    return setMetaValue(holder, snap, "hide", hide ? "true" : "false");
}

namespace {

// Deletes one snapshot's subvolume and what the state keeps of it; the
// caller holds the locks file.
int deleteUnlocked(const SnapHolder &holder, const std::string &snap, StateFile &locks) {
    const std::string path = holder.snapDir + "/" + snap;
    // The subvolume goes first. If that fails, the state still describes a snapshot that exists.
    if (KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) < 0) return -1;
    // Changed in memory only; the caller has to save the locks, which lets deleteAllSnapshots do
    // it once for many snapshots.
    locks.value().removeMember(snap);
    // The metadata file is taken while the locks file is already held. Code that needs both has to
    // keep this order, or two processes could wait for each other.
    withState(holder.stateDir, kMetaFile, [&](StateFile &meta) {
        meta.value().removeMember(snap);
        return saveState(meta);
    });
    updateCount(holder, -1);
    return 0;
}

}  // namespace

int deleteSnapshot(const SnapHolder &holder, const char *snap, std::vector<std::string> *owners) {
    const int found = snapPath(holder, snap, nullptr, 0);
    if (found < 0) return -1;
    if (found == 0) return fail(kErrNotFound);
    return withState(holder.stateDir, kLocksFile, [&](StateFile &locks) {
        // Checked under the same hold on the locks file as the deletion, so changeLock cannot add
        // a lock in between. The holding owners are handed out only when the answer is kErrBusy.
        const std::vector<std::string> holding = lockOwners(locks.value(), snap);
        if (!holding.empty()) {
            if (owners != nullptr) *owners = holding;
            return fail(kErrBusy);
        }
        if (deleteUnlocked(holder, snap, locks) < 0) return -1;
        return saveState(locks);
    });
}

int deleteAllSnapshots(const SnapHolder &holder) {
    std::vector<std::string> names;
    if (!listNames(holder, names)) return -1;
    return withState(holder.stateDir, kLocksFile, [&](StateFile &locks) {
        // All snapshots are checked before the first is deleted, so one locked snapshot leaves the
        // whole set in place.
        for (const std::string &snap : names)
            if (isLocked(locks.value(), snap)) return fail(kErrBusy);
        for (const std::string &snap : names)
            if (deleteUnlocked(holder, snap, locks) < 0) {
                // Some snapshots may already be gone, so their removed lock entries are saved
                // before the failure is returned.
                saveState(locks);
                return -1;
            }
        // ENOENT is accepted because a holder that never had a snapshot has no directory to
        // remove.
        if (rmdir(holder.snapDir.c_str()) != 0 && errno != ENOENT) return fail(kErrSystemCall);
        return saveState(locks);
    });
}

}  // namespace KestStorage
