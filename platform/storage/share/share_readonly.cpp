// Read-only registrations of shares. While any owner holds one, the share's
// subvolume carries the read-only flag, so every write fails with EROFS.
#include <cstdlib>
#include <cstring>
#include <string>

#include "btrfs_subvol.h"
#include "kest_btrfs.h"
#include "kest_share.h"
#include "names.h"
#include "share/share_readonly_state.h"
#include "share/share_record.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

#define ERR(code) KEST_STORAGE_ERR(code, "share_readonly")

int fail(int code) {
    ERR(code);
    return -1;
}

bool usableOwner(const char *owner) { return owner != nullptr && *owner != '\0'; }

// Runs change on the registrations of the existing share name without
// waiting: another process working on them answers 0x0400.
int changeRegistrations(const char *name,
                        const std::function<int(PKESTSHARE, Json::Value &)> &change) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return -1;
    const int rc = withState(
        shareStateDir(name), kRegistrationFile,
        [&](StateFile &state) {
            Json::Value &owners = state.value()["owners"];
            if (!owners.isObject()) owners = Json::Value(Json::objectValue);
            if (change(share, owners) < 0) return -1;
            if (applyReadOnly(share->szPath, !owners.empty()) < 0) return -1;
            return saveState(state);
        },
        false);
    KESTShareFree(share);
    return rc;
}

Json::Value registrationsOf(const char *name) {
    const Json::Value owners = readState(shareStateDir(name), kRegistrationFile)["owners"];
    return owners.isObject() ? owners : Json::Value(Json::objectValue);
}

}  // namespace

namespace KestStorage {

int applyReadOnly(const char *path, bool readOnly) {
    // Only a subvolume carries the flag; a directory share on another file
    // system keeps its registrations as state.
    if (KESTBtrfsIsSubVol(path) != 1) return 0;
    if (KESTBtrfsSubvolSetReadOnly(path, readOnly ? 1 : 0) < 0) return -1;
    // A writable share takes new data: its snapshots are its own, never
    // the copy of a peer's snapshot it may have been restored from.
    if (!readOnly && !forgetReceivedUuid(path)) {
        ERR(kErrSystemCall);
        return -1;
    }
    return 0;
}

bool isRegistered(const char *name) { return !registrationsOf(name).empty(); }

}  // namespace KestStorage

int KESTShareAttrReadOnlyIsRegBy(const char *name, const char *owner) {
    if (!isShareName(name) || !usableOwner(owner)) return fail(kErrBadArgument);
    if (!shareExists(name)) return -1;
    return registrationsOf(name).isMember(owner) ? 1 : 0;
}

int KESTShareAttrReadOnlyCanReg(const char *name, int flags, char **reason) {
    if (!isShareName(name) || flags != 0) return fail(kErrBadArgument);
    if (!shareExists(name)) return -1;
    const Json::Value owners = registrationsOf(name);
    if (owners.empty()) return 1;
    if (reason != nullptr) {
        std::string text = "registered read-only by";
        for (const std::string &owner : owners.getMemberNames()) text += " " + owner;
        *reason = strdup(text.c_str());
    }
    return 0;
}

int KESTShareAttrReadOnlyReg(const char *name, const char *owner, const char *messageKey) {
    if (!isShareName(name) || !usableOwner(owner)) return fail(kErrBadArgument);
    return changeRegistrations(name, [&](PKESTSHARE, Json::Value &owners) {
        owners[owner] = messageKey == nullptr ? "" : messageKey;
        return 0;
    });
}

int KESTShareAttrReadOnlyUnreg(const char *name, const char *owner) {
    if (!isShareName(name) || !usableOwner(owner)) return fail(kErrBadArgument);
    return changeRegistrations(name, [&](PKESTSHARE, Json::Value &owners) {
        owners.removeMember(owner);
        return 0;
    });
}
