// The volume-snapshot calls: the snapshot store over a volume's holder.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kest_volume_snapshot.h"
#include "names.h"
#include "snapshot/snap_store.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Gives each error raised in this file the same tag, so callers of ERR supply only the code.
#define ERR(code) KEST_STORAGE_ERR(code, "volume_snapshot")

// The kinds that KESTVolumeDeviceKindSet accepts. The first entry is also what
// KESTVolumeDeviceKindGet answers when none is stored, so "internal" must stay first and new kinds
// go after it.
const char *const kDeviceKinds[] = {"internal", "sd", "usb", "esata"};

// Runs use on the holder of volume: use's answer, or -1 for a bad volume.
template <typename Use>
int onVolume(const char *volume, Use use) {
    // The holder lives in this frame and is lent to use by reference, so use must not keep it
    // after returning.
    SnapHolder holder;
    // The volume is looked up before use runs, so checks made inside a lambda come second: with a
    // bad volume and a bad key, the volume's failure is the one met.
    if (!volumeHolder(volume, holder)) return -1;
    return use(holder);
}

}  // namespace

int KESTVolumeSnapList(const char *volume, PWLIBSZLIST *list) {
    // The caller must bring an existing list, since this call only appends to one. The test stands
    // outside the lambda and so comes before the volume lookup.
    if (list == nullptr || *list == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    return onVolume(volume, [&](const SnapHolder &holder) {
        std::vector<std::string> names;
        if (!listNames(holder, names)) return -1;
        // Pushing starts only after listNames has succeeded, so a failed listing adds nothing. A
        // push that fails midway leaves the earlier names in the caller's list.
        for (const std::string &n : names)
            if (WLIBCSzListPush(list, n.c_str()) < 0) return -1;
        return 0;
    });
}

// Reads the snapshot's whole attribute set into a local map, then copies out the one value under
// key. On failure buf is left as it was.
int KESTVolumeSnapAttrGet(const char *volume, const char *snap, const char *key, char *buf,
                          size_t size) {
    return onVolume(volume, [&](const SnapHolder &holder) {
        std::map<std::string, std::string> attrs;
        if (key == nullptr || buf == nullptr) {
            ERR(kErrBadArgument);
            return -1;
        }
        if (attributes(holder, snap, attrs) < 0) return -1;
        const auto found = attrs.find(key);
        if (found == attrs.end()) {
            ERR(kErrNotFound);
            return -1;
        }
        // Equal length is already too long because of the ending zero: a value of 4 characters
        // needs a size of 5. A size of 0 fails even for an empty value.
        if (found->second.size() >= size) {
            ERR(WLIBC_ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        memcpy(buf, found->second.c_str(), found->second.size() + 1);
        return 0;
    });
}

// Fills the caller's hash through attributesInto, without the local map that the single-key call
// searches.
int KESTVolumeSnapAttrList(const char *volume, const char *snap, PWLIBSZHASH *hash) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return attributesInto(holder, snap, hash); });
}

int KESTVolumeSnapGetSnapPath(const char *volume, const char *snap, char *buf, size_t size) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return snapPath(holder, snap, buf, size); });
}

int KESTVolumeSnapGetOrCreateSnapDir(const char *volume, char *buf, size_t size, int create) {
    return onVolume(
        volume, [&](const SnapHolder &holder) { return snapDirPath(holder, buf, size, create); });
}

// The three lock-changing calls differ only in the last argument to changeLock: 1 here, -1 to
// decrement and 0 to remove.
int KESTVolumeSnapSysLockIncrement(const char *volume, const char *snap, const char *owner) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, 1); });
}

int KESTVolumeSnapSysLockDecrement(const char *volume, const char *snap, const char *owner) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, -1); });
}

// The 0 is what marks a removal, so changeLock must not treat it as a change of nothing.
int KESTVolumeSnapSysLockRemove(const char *volume, const char *snap, const char *owner) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, 0); });
}

// A bad volume gives -1 in place of a count, so test for a negative result before using the
// number.
int KESTVolumeSnapSysLockCount(const char *volume, const char *snap, const char *owner) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return lockCount(holder, snap, owner); });
}

// The -1 for a bad volume is nonzero, so a plain truth test would take it for a yes.
int KESTVolumeSnapSysLockAny(const char *volume, const char *snap) {
    return onVolume(volume, [&](const SnapHolder &holder) { return anyLock(holder, snap); });
}

int KESTVolumeSnapCheckReachMaxSnapshot(const char *volume) {
    return onVolume(volume, [&](const SnapHolder &holder) { return reachMax(holder); });
}

int KESTVolumeSnapLimitSet(const char *volume, int limit) {
    return onVolume(volume, [&](const SnapHolder &holder) { return setLimit(holder, limit); });
}

int KESTVolumeSnapCheckSupport(const char *volume, int flags) {
    return onVolume(volume, [&](const SnapHolder &holder) {
        // No flags are defined here: any value but 0 is refused before checkSupport is asked.
        if (flags != 0) {
            ERR(kErrBadArgument);
            return -1;
        }
        return checkSupport(holder);
    });
}

// Needs no volume, so it is the one call here that does not go through onVolume.
int KESTVolumeSnapDefaultAttr(PWLIBSZHASH *hash) { return defaultAttributes(hash); }

int KESTVolumeSnapMetaSectionAdd(const char *volume, const char *snap, const WLIBSZHASH *hash) {
    return onVolume(volume, [&](const SnapHolder &holder) { return metaAdd(holder, snap, hash); });
}

int KESTVolumeSnapMetaSectionGet(const char *volume, const char *snap, PWLIBSZHASH *hash) {
    return onVolume(volume, [&](const SnapHolder &holder) { return metaGet(holder, snap, hash); });
}

int KESTVolumeSnapCreate(const char *volume, const char *name, char *taken, size_t size) {
    return onVolume(
        volume, [&](const SnapHolder &holder) { return takeSnapshot(holder, name, taken, size); });
}

int KESTVolumeSnapDelete(const char *volume, const char *snap) {
    return onVolume(volume, [&](const SnapHolder &holder) { return deleteSnapshot(holder, snap); });
}

int KESTVolumeSnapHide(const char *volume, const char *snap, int hide) {
    return onVolume(volume,
                    [&](const SnapHolder &holder) { return hideSnapshot(holder, snap, hide); });
}

int KESTVolumeDeviceKindSet(const char *volume, const char *kind) {
    return onVolume(volume, [&](const SnapHolder &holder) {
        bool known = false;
        // The match is exact, so "USB" is refused. A null kind matches no entry and ends as a bad
        // argument, without reaching strcmp.
        for (const char *k : kDeviceKinds)
            known = known || (kind != nullptr && strcmp(k, kind) == 0);
        if (!known) {
            ERR(kErrBadArgument);
            return -1;
        }
        // Runs only for a known kind, so a refused one leaves the settings alone. Just the
        // "device" member is assigned, and saveState's result becomes the call's answer.
        return withState(holder.stateDir, kSettingsFile, [&](StateFile &state) {
            state.value()["device"] = kind;
            return saveState(state);
        });
    });
}

int KESTVolumeDeviceKindGet(const char *volume, char *buf, size_t size) {
    return onVolume(volume, [&](const SnapHolder &holder) {
        const Json::Value device = readState(holder.stateDir, kSettingsFile)["device"];
        // A missing or non-string member reads as "internal". A stored string is returned as it
        // stands, without a check against kDeviceKinds.
        const std::string kind = device.isString() ? device.asString() : kDeviceKinds[0];
        // A short buffer is reported as a bad argument here, unlike in the attribute call.
        // "internal" is the longest kind in the table, so 9 bytes hold any of them.
        if (buf == nullptr || kind.size() >= size) {
            ERR(kErrBadArgument);
            return -1;
        }
        memcpy(buf, kind.c_str(), kind.size() + 1);
        return 0;
    });
}
