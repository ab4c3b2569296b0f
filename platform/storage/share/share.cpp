// Share records: opening, creating, storing, renaming and deleting shares.
#include <btrfsutil.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kest_btrfs.h"
#include "kest_share.h"
#include "kest_volume_snapshot.h"
#include "kestcore/platform_mresult.h"
#include "mount_table.h"
#include "names.h"
#include "share/share_record.h"
#include "snapshot/snap_store.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Turns share names into records and carries out changes to a share's directory, snapshots and
// stored settings. A lookup finds the volume through the mount table, then newRecord adds the
// settings kept under the share's name. Changing calls get the source, snapshot and state paths
// from shareHolder. Creation makes the directory before it stores settings, and deletion works
// from the snapshots to the directory to the state, so an interrupted deletion can still find the
// share by its directory.
#define ERR(code) KEST_STORAGE_ERR(code, "share")

// Lets a caller record the error and leave in a single return statement.
int fail(int code) {
    ERR(code);
    return -1;
}

// A fresh record of name on the volume mounted at point, settings from the
// share's state.
PKESTSHARE newRecord(const char *name, const std::string &point) {
    // The caller owns the record. State is looked up by name alone, without the volume, which is
    // why a name may be used only once across volumes.
    PKESTSHARE record = new (std::nothrow) KESTSHARE();
    if (record == nullptr) {
        ERR(kErrNoMemory);
        return nullptr;
    }
    snprintf(record->szName, sizeof record->szName, "%s", name);
    snprintf(record->szVolume, sizeof record->szVolume, "%s", point.c_str());
    snprintf(record->szPath, sizeof record->szPath, "%s/%s", point.c_str(), name);
    settingsToRecord(readState(shareStateDir(name), kSettingsFile), *record);
    return record;
}

// The "/volumeN" that holds the existing share of that name, or "".
std::string volumeOfShare(const char *name) {
    const auto mounts = currentMounts();
    if (mounts == nullptr) return "";
    for (const Mount &m : *mounts) {
        struct stat st;
        // The length test keeps "/" out and makes the + 1 meaningful: it drops the slash, so
        // "/volume1" is tested as "volume1".
        if (m.point.size() < 2 || !isVolumeName(m.point.c_str() + 1)) continue;
        // lstat keeps a symbolic link to a directory from counting as a share.
        if (lstat((m.point + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return m.point;
    }
    return "";
}

// On btrfs, new files inherit this flag from their directory, while files that already hold data
// are not converted. It therefore has to be set while the share is still empty.
bool setNoCow(const char *path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first and the new one is added to them. If reading fails, the &&
    // below skips the write, which would otherwise clear the other flags.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_NOCOW_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// The value is passed without its terminating zero, as the length comes from strlen; the 0 flag
// creates the attribute or replaces it.
bool setCompression(const char *path) {
    static const char kAlgorithm[] = "zstd";
    return setxattr(path, "btrfs.compression", kAlgorithm, strlen(kAlgorithm), 0) == 0;
}

// Makes the share's directory: a subvolume on btrfs with its data options.
int makeShareDirectory(const KESTSHARE &share, const KESTSHAREARGS *args) {
    // Without btrfs the share is a plain directory, and args has no effect on it.
    if (KESTGetFSType(share.szVolume, 0) != FSTYPE_BTRFS) {
        if (mkdir(share.szPath, 0755) != 0) return fail(kErrSystemCall);
        return 0;
    }
    if (btrfs_util_create_subvolume(share.szPath, 0, nullptr, nullptr) != BTRFS_UTIL_OK)
        return fail(kErrSystemCall);
    // btrfs compresses only copy-on-write data: a share without it has no
    // compression either.
    if (args != nullptr &&
        ((args->nodatacow && !setNoCow(share.szPath)) ||
         (args->compression && !args->nodatacow && !setCompression(share.szPath)))) {
        // Removes the new subvolume again, so a failed creation does not leave the path occupied
        // for the next attempt.
        KESTBtrfsDeleteSubvolFaultTolerant(share.szPath);
        return fail(kErrSystemCall);
    }
    return 0;
}

// Returns 0 or the recorded error code, not -1, because KESTShareDelete stores the code for each
// name. Each step runs only if the one before succeeded: while the directory exists the name still
// resolves and the deletion can be repeated.
int deleteOne(const char *name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return WLIBCErrGet();
    SnapHolder holder;
    int rc = shareHolder(share, holder) ? deleteAllSnapshots(holder) : -1;
    if (rc == 0) {
        const bool removed = KESTBtrfsIsSubVol(share->szPath) == 1
                                 ? KESTBtrfsDeleteSubvolFaultTolerant(share->szPath) == 0
                                 : removeTree(share->szPath);
        if (!removed) rc = fail(kErrSystemCall);
    }
    // The state goes last. If this fails the directory is already gone, and KESTShareCreate clears
    // the leftover when the name is used again.
    if (rc == 0 && !removeStateDir(holder.stateDir)) rc = fail(kErrWrite);
    KESTShareFree(share);
    return rc == 0 ? 0 : WLIBCErrGet();
}

}  // namespace

namespace KestStorage {

// A plain "no" records an error as well: kErrNoShare for an unused name, kErrBadArgument for one
// that is not a share name.
bool shareExists(const char *name) {
    if (!isShareName(name)) {
        ERR(kErrBadArgument);
        return false;
    }
    if (!volumeOfShare(name).empty()) return true;
    ERR(kErrNoShare);
    return false;
}

}  // namespace KestStorage

// On success the caller frees the record with KESTShareFree. *share is untouched when the name is
// refused or not found, and null when memory runs out.
int KESTShareGet(const char *name, PKESTSHARE *share) {
    if (share == nullptr || !isShareName(name)) return fail(kErrBadArgument);
    const std::string point = volumeOfShare(name);
    if (point.empty()) return fail(kErrNoShare);
    *share = newRecord(name, point);
    return *share == nullptr ? -1 : 0;
}

void KESTShareFree(PKESTSHARE share) { delete share; }

// Builds a record for a share that need not exist yet; nothing is created on disk. The path must
// be exactly the volume, a slash and the name: for "docs" on "/volume1" that is "/volume1/docs",
// and a trailing slash is refused.
int KESTShareDefaultGet(const char *name, const char *path, PKESTSHARE *share) {
    if (share == nullptr || !isNewShareName(name) || path == nullptr) return fail(kErrBadArgument);
    char volume[KEST_VOLUME_PATH_SIZE];
    if (VolumePathParseEx(path, volume) < 0 || std::string(volume) + "/" + name != path)
        return fail(kErrBadArgument);
    PKESTSHARE record = newRecord(name, volume);
    if (record == nullptr) return -1;
    // newRecord has applied whatever is stored under this name; an empty settings object is now
    // applied on top of it.
    settingsToRecord(Json::Value(Json::objectValue), *record);
    *share = record;
    return 0;
}

int KESTShareVolPathGet(const KESTSHARE *share, char *buf, size_t size) {
    // The terminating zero needs room too: "/volume1" has 8 characters and takes a buffer of at
    // least 9.
    if (share == nullptr || buf == nullptr || strlen(share->szVolume) >= size)
        return fail(kErrBadArgument);
    memcpy(buf, share->szVolume, strlen(share->szVolume) + 1);
    return 0;
}

PKESTSHAREARGS KESTShareArgsAlloc(void) {
    PKESTSHAREARGS args = new (std::nothrow) KESTSHAREARGS();
    if (args == nullptr) ERR(kErrNoMemory);
    return args;
}

void KESTShareArgsFree(PKESTSHAREARGS args) { delete args; }

int KESTShareArgsSetNodatacow(PKESTSHAREARGS args, int on) {
    if (args == nullptr) return fail(kErrBadArgument);
    args->nodatacow = on ? 1 : 0;
    return 0;
}

int KESTShareArgsSetCompression(PKESTSHAREARGS args, int on) {
    if (args == nullptr) return fail(kErrBadArgument);
    args->compression = on ? 1 : 0;
    return 0;
}

// Checks come first, then leftover state is cleared, the directory made and the settings stored.
// Clearing must follow the existence check, or it would wipe the state of a live share.
int KESTShareCreate(PKESTSHARE share, const KESTSHAREARGS *args) {
    if (share == nullptr || !isNewShareName(share->szName)) return fail(kErrBadArgument);
    SnapHolder holder;
    if (!shareHolder(share, holder)) return -1;
    struct stat st;
    // A share name is one share of the unit: the same name on another volume
    // owns the state and snapshots that a leftover would be cleared of.
    if (lstat(share->szPath, &st) == 0 || !volumeOfShare(share->szName).empty())
        return fail(kErrExists);
    if (!removeStateDir(holder.stateDir)) return fail(kErrWrite);  // a leftover of no share
    if (makeShareDirectory(*share, args) < 0) return -1;
    if (args != nullptr) {
        // Mirrors what makeShareDirectory applied: with nodatacow and compression both 1, the
        // record gets cow 0 and compression 0. Without args the record keeps the values it came
        // with.
        share->cow = args->nodatacow ? 0 : 1;
        share->compression = args->compression && !args->nodatacow ? 1 : 0;
    }
    if (KESTShareUpdate(share) < 0) {
        // Takes back the directory just made, so no share remains whose settings were never
        // stored.
        deleteOne(share->szName);
        return -1;
    }
    return 0;
}

// Writes settings only. A changed cow or compression value is stored but not applied to the
// directory.
int KESTShareUpdate(const KESTSHARE *share) {
    SnapHolder holder;
    if (!shareHolder(share, holder)) return -1;
    return withState(holder.stateDir, kSettingsFile, [&](StateFile &state) {
        recordToSettings(*share, state.value());
        return saveState(state);
    });
}

// Carries on after a failure, so one bad name does not stop the rest. If the second of three names
// fails, the other two are still deleted and the result items read 0, its error, 0. Names beyond
// nAlloc are deleted without an item.
int KESTShareDelete(const WLIBSZLIST *names, int count, WLIBCMRESULT *result) {
    if (names == nullptr || count < 0 || count > names->nItem) return fail(kErrBadArgument);
    int first = 0;
    for (int i = 0; i < count; ++i) {
        const int err = deleteOne(WLIBCSzListGet(names, i));
        if (result != nullptr && i < result->nAlloc) {
            result->pItems[i].err = err;
            result->nItem = i + 1;
        }
        if (err != 0 && first == 0) first = err;
    }
    // Records the first error again, since later deletions may have recorded another.
    if (first != 0) return fail(first);
    return 0;
}

int KESTShareRename(const char *name, const char *newName) {
    if (!isNewShareName(newName)) return fail(kErrBadArgument);
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return -1;
    SnapHolder from;
    shareHolder(share, from);
    const std::string path = std::string(share->szVolume) + "/" + newName;
    // Keeps everything up to and including the last slash and swaps the final component, so a
    // snapshot directory "/x/old" becomes "/x/new" for the new name "new".
    const std::string snapDir = from.snapDir.substr(0, from.snapDir.rfind('/') + 1) + newName;
    const std::string stateDir = shareStateDir(newName);
    KESTShareFree(share);
    struct stat st;
    // The new name must be free as a share on every volume, as a path on this one and as a state
    // directory. lstat also notices a plain file or a dangling link at the path.
    if (volumeOfShare(newName) != "" || lstat(path.c_str(), &st) == 0 ||
        lstat(stateDir.c_str(), &st) == 0)
        return fail(kErrExists);
    // The share's directory moves first; if that fails, nothing has changed yet.
    if (rename(from.source.c_str(), path.c_str()) != 0) return fail(kErrSystemCall);
    // ENOENT is accepted because a share may have no snapshot directory or no state directory.
    if ((rename(from.snapDir.c_str(), snapDir.c_str()) != 0 && errno != ENOENT) ||
        (rename(from.stateDir.c_str(), stateDir.c_str()) != 0 && errno != ENOENT))
        return fail(kErrSystemCall);
    return 0;
}

namespace {

// A failed lookup of the share or of its device kind also answers false. The + 1 passes the volume
// name without its slash.
bool shareOnDevice(const char *name, const char *kind) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return false;
    char found[32] = "";
    const bool on = KESTVolumeDeviceKindGet(share->szVolume + 1, found, sizeof found) == 0 &&
                    strcmp(found, kind) == 0;
    KESTShareFree(share);
    return on;
}

}  // namespace

int KESTShareIsSdShare(const char *name) { return shareOnDevice(name, "sd"); }
int BlShareIIsUsbSection(const char *name) { return shareOnDevice(name, "usb"); }
int BlShareIIsSATASection(const char *name) { return shareOnDevice(name, "esata"); }

int KESTQuotaShareQuotaSet(PKESTSHARE share, unsigned long long quota) {
    if (share == nullptr) return fail(kErrBadArgument);
    // The caller's record keeps the new quota even when storing it fails.
    share->quota = quota;
    return KESTShareUpdate(share);
}
