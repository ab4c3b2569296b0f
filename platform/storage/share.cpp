// Shares, and the files that keep their snapshots' system locks and metadata.
#include <fcntl.h>
#include <json/json.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kest_share.h"
#include "mount_table.h"
#include "storage_error.h"

namespace {

// Finds the mounted volume that holds a share's directory, and keeps per-share JSON files for
// snapshot lock counts and snapshot metadata. The snapshot calls that touch those files check
// their arguments, then run a callback through withState, which builds a ShareState: that makes
// the directories, takes the lock, parses the file, and drops the lock when it goes out of scope.
// Changes are made to the JSON in memory and reach the disk only through saveState.
#define ERR(code) KEST_STORAGE_ERR(code, "share")

const char kShareStateRoot[] = "/var/lib/kestshare";
const int kErrNoShare = 0x1400;
const int kErrNotFound = 0x2000;
const int kErrWrite = 0x0B00;

// Names that pass become one directory level or one JSON key. A slash or ".." would let stateDir
// point outside the share's own directory, and 255 bytes is the usual Linux limit for one file
// name.
bool isComponent(const char *name) {
    return name != nullptr && *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr && strlen(name) < 256;
}

// regex_match must cover the whole text: "/volume1" passes, "/volume" and "/volume1/docs" do not.
bool isVolumePoint(const std::string &point) {
    static const std::regex volume("/volume[0-9]+");
    return std::regex_match(point, volume);
}

std::string stateDir(const KESTSHARE *share) {
    return std::string(kShareStateRoot) + "/" + share->szName;
}

// One state file of a share, a JSON object, read and replaced whole under an
// exclusive lock of the share's state directory.
class ShareState {
public:
    // Each early return leaves _lock at -1, which ok() reports as failure. The root is made before
    // the share's directory because mkdir creates one level at a time; EEXIST is the normal case
    // after the first use.
    ShareState(const KESTSHARE *share, const char *file) {
        if (share == nullptr || !isComponent(share->szName)) return;
        const std::string dir = stateDir(share);
        if ((mkdir(kShareStateRoot, 0755) != 0 && errno != EEXIST) ||
            (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST))
            return;
        _path = dir + "/" + file;
        // The lock sits on its own file because save() replaces the state file by rename, and a
        // lock on the replaced file would no longer exclude anyone who opens the new one. All
        // state files of a share use this one lock.
        _lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // flock waits for the current holder. A signal only repeats the wait; another error closes
        // the descriptor and sets -1, which also ends the loop.
        while (_lock >= 0 && flock(_lock, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(_lock);
                _lock = -1;
            }
        }
        if (_lock < 0) return;
        // Read only once the lock is held, so a later save() cannot overwrite a change made by
        // another holder in between.
        std::ifstream in(_path);
        std::stringstream text;
        text << in.rdbuf();
        // A file that is missing, does not parse or holds no object counts as empty, so value()
        // can be indexed by name at once.
        if (!JsonExt::fromString(text.str(), _value) || !_value.isObject())
            _value = Json::Value(Json::objectValue);
    }
    // Closing the descriptor releases the flock.
    ~ShareState() {
        if (_lock >= 0) close(_lock);
    }
    // A copy would close the same descriptor a second time and drop the lock early.
    ShareState(const ShareState &) = delete;
    ShareState &operator=(const ShareState &) = delete;

    bool ok() const { return _lock >= 0; }
    Json::Value &value() { return _value; }
    // Writes a temporary file beside the target and renames it over, so a reader sees the old
    // content or the new, not a half-written file. The fixed temporary name relies on the lock
    // being held.
    bool save() {
        const std::string temp = _path + ".tmp";
        {
            // The inner block closes the stream before the rename; a failed flush returns early
            // and leaves the old state file in place.
            std::ofstream out(temp, std::ios::trunc);
            out << JsonExt::toString(_value);
            if (!out.flush()) return false;
        }
        return rename(temp.c_str(), _path.c_str()) == 0;
    }

private:
    std::string _path;
    int _lock = -1;
    Json::Value _value;
};

// Runs use on the share's state file under its lock: use's answer, or -1
// with the failure recorded when the file cannot be opened.
int withState(const KESTSHARE *share, const char *file,
              const std::function<int(ShareState &state)> &use) {
    // Lives until use has returned, so reading, changing and saving happen under one hold of the
    // lock. The callback must not open the same share's state again: it would wait for itself.
    ShareState state(share, file);
    if (!state.ok()) {
        ERR(KestStorage::kErrOpen);
        return -1;
    }
    return use(state);
}

// Replaces the state file by what use made of it: 0, or -1 with the failure recorded.
int saveState(ShareState &state) {
    if (!state.save()) {
        ERR(kErrWrite);
        return -1;
    }
    return 0;
}

// Adds delta to the owner's count for the snapshot, never below 0, and drops entries that reach 0.
// With a count of 1, a delta of -1 removes the owner, and the snapshot too if no other owner is
// left. Decrementing an owner without a count succeeds and stores nothing for it.
int changeLock(const KESTSHARE *share, const char *snap, const char *owner, int delta) {
    if (!isComponent(snap) || owner == nullptr || *owner == '\0') {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    return withState(share, "snap_lock", [&](ShareState &state) {
        // Indexing inserts a null for an unknown snapshot, hence the object check. The reference
        // points into the state, so it must not be used after the snapshot's entry is removed
        // below.
        Json::Value &counts = state.value()[snap];
        if (!counts.isObject()) counts = Json::Value(Json::objectValue);
        int now = counts[owner].isInt() ? counts[owner].asInt() : 0;
        now = std::max(0, now + delta);
        if (now == 0)
            counts.removeMember(owner);
        else
            counts[owner] = now;
        if (counts.empty()) state.value().removeMember(snap);
        return saveState(state);
    });
}

}  // namespace

// Takes the first volume in mount order that has a directory of this name. On success the caller
// owns the record and releases it with KESTShareFree; on failure *share is left untouched.
int KESTShareGet(const char *name, PKESTSHARE *share) {
    if (share == nullptr || !isComponent(name)) {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    std::vector<KestStorage::Mount> mounts;
    if (!KestStorage::readMounts(mounts)) {
        ERR(KestStorage::kErrOpen);
        return -1;
    }
    for (const KestStorage::Mount &m : mounts) {
        struct stat st;
        const std::string path = m.point + "/" + name;
        // lstat does not follow links, so a symbolic link to a directory is not taken for a share.
        if (!isVolumePoint(m.point) || lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        PKESTSHARE found = new (std::nothrow) KESTSHARE();
        if (found == nullptr) {
            ERR(KestStorage::kErrNoMemory);
            return -1;
        }
        snprintf(found->szName, sizeof(found->szName), "%s", name);
        snprintf(found->szVolume, sizeof(found->szVolume), "%s", m.point.c_str());
        snprintf(found->szPath, sizeof(found->szPath), "%s", path.c_str());
        *share = found;
        return 0;
    }
    ERR(kErrNoShare);
    return -1;
}

void KESTShareFree(PKESTSHARE share) { delete share; }

int KESTShareSnapSysLockIncrement(const KESTSHARE *share, const char *snap, const char *owner) {
    return changeLock(share, snap, owner, 1);
}

int KESTShareSnapSysLockDecrement(const KESTSHARE *share, const char *snap, const char *owner) {
    return changeLock(share, snap, owner, -1);
}

// Returns 0 when the owner has no count, and -1 only on failure. Indexing may add null entries in
// memory, but nothing is saved here.
int KESTShareSnapSysLockCount(const KESTSHARE *share, const char *snap, const char *owner) {
    if (!isComponent(snap) || owner == nullptr) {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    return withState(share, "snap_lock", [&](ShareState &state) {
        const Json::Value &count = state.value()[snap][owner];
        return count.isInt() ? count.asInt() : 0;
    });
}

int KESTShareSnapDefaultAttr(PWLIBSZHASH *hash) {
    static const char *const defaults[][2] = {{"desc", ""}, {"lock", "false"}};
    if (hash == nullptr || *hash == nullptr) {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    // Only keys that are absent get a default, so values the caller has already set survive.
    for (const auto &d : defaults)
        if (WLIBCSzHashGetValue(*hash, d[0]) == nullptr &&
            WLIBCSzHashSetValue(hash, d[0], d[1]) < 0)
            return -1;
    return 0;
}

// Replaces the snapshot's whole section instead of merging: a key stored earlier but absent from
// hash is gone afterwards.
int KESTShareSnapMetaSectionAdd(const KESTSHARE *share, const char *snap, const WLIBSZHASH *hash) {
    if (!isComponent(snap) || hash == nullptr) {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    PWLIBSZLIST keys = WLIBCSzListAlloc(1024);
    if (keys == nullptr || WLIBCSzHashEnumKey(hash, &keys) < 0) {
        WLIBCSzListFree(keys);
        ERR(KestStorage::kErrNoMemory);
        return -1;
    }
    // The section is complete before the lock is taken, which keeps the locked part down to one
    // assignment and the save.
    Json::Value section(Json::objectValue);
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = WLIBCSzListGet(keys, i);
        const char *value = WLIBCSzHashGetValue(hash, key);
        if (value != nullptr) section[key] = value;
    }
    WLIBCSzListFree(keys);
    return withState(share, "snap_meta", [&](ShareState &state) {
        state.value()[snap] = section;
        return saveState(state);
    });
}

// Copies the stored strings into the caller's hash and skips members of other types. A snapshot
// without a section fails with kErrNotFound; if setting a value fails, the keys copied before it
// stay in the hash.
int KESTShareSnapMetaSectionGet(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash) {
    if (!isComponent(snap) || hash == nullptr || *hash == nullptr) {
        ERR(KestStorage::kErrBadArgument);
        return -1;
    }
    return withState(share, "snap_meta", [&](ShareState &state) {
        const Json::Value &section = state.value()[snap];
        if (!section.isObject()) {
            ERR(kErrNotFound);
            return -1;
        }
        for (const std::string &key : section.getMemberNames())
            if (section[key].isString() &&
                WLIBCSzHashSetValue(hash, key.c_str(), section[key].asCString()) < 0)
                return -1;
        return 0;
    });
}
