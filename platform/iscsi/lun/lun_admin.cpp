// Making, changing and removing LUNs: what the operating system's iSCSI
// manager would do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lun_store.h"

using namespace KestISCSI;

namespace {

int fail(int code) {
    KEST_ISCSI_ERR(code, "lun_admin");
    return -1;
}

// Takes only the 8-4-4-4-12 form in lower-case hex, with the terminator exactly in the 37th byte.
// Upper case is refused, which matters because uuids are compared byte for byte.
bool isUuidText(const char *text) {
    if (strnlen(text, KEST_ISCSI_UUID_SIZE) != KEST_ISCSI_UUID_SIZE - 1) return false;
    for (int i = 0; i < KEST_ISCSI_UUID_SIZE - 1; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-'
                 : strchr("0123456789abcdef", text[i]) == nullptr || text[i] == '\0')
            return false;
    }
    return true;
}

bool newUuid(char *uuid) {
    const int fd = open("/proc/sys/kernel/random/uuid", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel gives a fresh uuid and a line end; asking for 36 bytes leaves the line end out.
    const ssize_t n = read(fd, uuid, KEST_ISCSI_UUID_SIZE - 1);
    close(fd);
    if (n != KEST_ISCSI_UUID_SIZE - 1) return false;
    uuid[KEST_ISCSI_UUID_SIZE - 1] = '\0';
    return isUuidText(uuid);
}

// The LUN file: the uuid and a line end, made new.
bool writeLunFile(const std::string &location, const char *path, const char *uuid) {
    if (!makeParents(location, path)) return false;
    // O_EXCL makes the open fail when the path exists, so the unlink below can only remove a file
    // made here.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::string text = std::string(uuid) + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (close(fd) != 0 || !written) {
        unlink(path);
        return false;
    }
    return true;
}

// Fills the defaults of a new LUN and checks what was given.
int prepare(LunStore &store, KESTISCSILUN &lun) {
    char resolved[PATH_MAX];
    struct stat st;
    if (!isNameComponent(lun.szName) || lun.szLocation[0] != '/' ||
        realpath(lun.szLocation, resolved) == nullptr || stat(resolved, &st) != 0 ||
        !S_ISDIR(st.st_mode) || strlen(resolved) >= sizeof lun.szLocation || lun.retentionId < 0)
        return fail(kErrBadArgument);
    // Storing the resolved path drops symbolic links and "..". The length test above guards this
    // copy: realpath may give 4095 characters, and szLocation has room for 4094.
    strcpy(lun.szLocation, resolved);
    if (lun.szUuid[0] == '\0' ? !newUuid(lun.szUuid) : !isUuidText(lun.szUuid))
        return fail(kErrBadArgument);
    if (lun.szDirName[0] == '\0') strcpy(lun.szDirName, lun.szUuid);
    if (lun.szBaseName[0] == '\0') strcpy(lun.szBaseName, lun.szName);
    // Both names become parts of the file path, so a slash or ".." in one could lead out of the
    // LUN's directory.
    if (!isNameComponent(lun.szDirName) || !isNameComponent(lun.szBaseName))
        return fail(kErrBadArgument);
    // The new lid is one above the highest readable one: lids 1, 2 and 5 give 6, an empty store
    // gives 1.
    int maxLid = 0;
    for (const Json::Value &json : store.luns()) {
        KESTISCSILUN other;
        if (!lunFromJson(json, other)) continue;
        if (strcmp(other.szUuid, lun.szUuid) == 0 || strcmp(other.szName, lun.szName) == 0)
            return fail(kErrExists);
        if (other.lid > maxLid) maxLid = other.lid;
    }
    if (maxLid == INT_MAX) return fail(kErrBadArgument);
    lun.lid = maxLid + 1;
    if (lun.retentionId == 0) lun.retentionId = lun.lid;
    lun.schedTaskId = -1;
    lun.appAware = 0;
    lun.snapshotsLoaded = 0;
    return 0;
}

// Index of the record of lid in the store, or -1.
int indexOf(LunStore &store, int lid, KESTISCSILUN &lun) {
    Json::Value &all = store.luns();
    for (Json::ArrayIndex i = 0; i < all.size(); ++i)
        if (lunFromJson(all[i], lun) && lun.lid == lid) return static_cast<int>(i);
    return -1;
}

}  // namespace

// The store stays locked from the uniqueness checks to save(), so two callers cannot get the same
// lid or name. The file is made before the record and removed again if the record cannot be saved;
// *lun changes only on success.
int KESTiSCSILunCreate(PKESTISCSILUN lun) {
    if (lun == nullptr) return fail(kErrBadArgument);
    LunStore store(true);
    if (!store.ok()) return fail(kErrOpen);
    KESTISCSILUN made = *lun;
    if (prepare(store, made) != 0) return -1;
    char path[KEST_ISCSI_PATH_SIZE];
    if (KESTiSCSILunFilePathGet(&made, path, sizeof path) != 0) return -1;
    if (path[0] != '\0' && !writeLunFile(made.szLocation, path, made.szUuid))
        return fail(errno == EEXIST ? kErrExists : kErrWrite);
    store.luns().append(lunToJson(made));
    if (!store.save()) {
        if (path[0] != '\0') unlink(path);
        return fail(kErrWrite);
    }
    *lun = made;
    return 0;
}

// Starts from the stored record and takes over four settings, so a different name, type or
// location in *lun has no effect.
int KESTiSCSILunUpdate(const KESTISCSILUN *lun) {
    if (lun == nullptr || lun->retentionId < 0) return fail(kErrBadArgument);
    LunStore store(true);
    if (!store.ok()) return fail(kErrOpen);
    KESTISCSILUN stored;
    const int i = indexOf(store, lun->lid, stored);
    if (i < 0) return fail(kErrNotFound);
    stored.appAware = lun->appAware != 0;
    stored.schedTaskId = lun->schedTaskId;
    stored.snapshotsLoaded = lun->snapshotsLoaded != 0;
    stored.retentionId = lun->retentionId;
    store.luns()[i] = lunToJson(stored);
    return store.save() ? 0 : fail(kErrWrite);
}

// The file goes first: if its removal fails, the record stays and the call can be repeated. A file
// already gone (ENOENT) is no failure, so a repeat after a failed save() gets through. The LUN's
// snapshots are not touched.
int KESTiSCSILunDelete(int lid) {
    LunStore store(true);
    if (!store.ok()) return fail(kErrOpen);
    KESTISCSILUN stored;
    const int i = indexOf(store, lid, stored);
    if (i < 0) return fail(kErrNotFound);
    char path[KEST_ISCSI_PATH_SIZE];
    if (KESTiSCSILunFilePathGet(&stored, path, sizeof path) == 0 && path[0] != '\0' &&
        unlink(path) != 0 && errno != ENOENT)
        return fail(kErrWrite);
    Json::Value removed;
    store.luns().removeIndex(static_cast<Json::ArrayIndex>(i), &removed);
    return store.save() ? 0 : fail(kErrWrite);
}
