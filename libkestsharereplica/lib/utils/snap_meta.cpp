// A snapshot's metadata: gathered as JSON on the sending side, stored into
// the receiving share's snapshot metadata.
#include <unistd.h>

#include "handles.h"
#include "kest_share_snapshot.h"
#include "kest_snapshot.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"

namespace KestShareReplica {

using namespace detail;

// Collects the snapshot's own attributes and the members of extra in one hash, then turns that
// into JSON, so numbers and bools from extra come out as strings.
bool Utils::getSnapMeta(const std::string &shareName, const std::string &snap,
                        const Json::Value &extra, Json::Value &out) {
    Hash hash(WLIBCSzHashAlloc(1024));
    if (!hash) {
        SHARE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed.");
        return false;
    }
    Share share;
    if (KESTShareGet(shareName.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share (%s) [0x%04X %s:%d]", shareName.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    if (KESTShareSnapAttrList(share.get(), snap.c_str(), hash.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to list share (%s) snapshot(%s) metadata [0x%04X %s:%d]",
                  shareName.c_str(), snap.c_str(), SHARE_CORE_ERR);
        return false;
    }
    // A null extra adds nothing and is fine; an array or object among its members fails the call.
    if (!jsonToHash(extra, hash.ptr())) {
        SHARE_LOG(LOG_ERR, "Failed to convert extraMeta to hash. share: %s, snap: %s",
                  shareName.c_str(), snap.c_str());
        return false;
    }
    // The only step that touches out, which keeps members it already had under other names.
    if (!hashToJson(hash.get(), out)) {
        SHARE_LOG(LOG_ERR, "Failed to convert hash to json. share: %s, snap: %s", shareName.c_str(),
                  snap.c_str());
        return false;
    }
    return true;
}

// The snapshot must already exist in the receiving share. Everything is gathered in hash first and
// stored by the single call at the end, so an earlier failure adds no metadata.
bool Utils::setSnapMeta(const std::string &shareName, const std::string &snap,
                        const Json::Value &meta) {
    Hash hash(WLIBCSzHashAlloc(1024));
    // Kept apart from hash because only "snap_size" is wanted from the subvolume's details; the
    // rest must not end up in the stored metadata.
    Hash subvol(WLIBCSzHashAlloc(1024));
    if (!hash || !subvol) {
        SHARE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed.");
        return false;
    }
    Share share;
    if (KESTShareGet(shareName.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get share (%s) [0x%04X %s:%d]", shareName.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    char path[4096] = {};
    const int found = KESTShareSnapGetSnapPath(share.get(), snap.c_str(), path, sizeof path);
    // Only 1 means the path was found. 0 is a failure here too, unlike the calls around it that
    // fail below zero.
    if (found != 1) {
        SHARE_LOG(LOG_ERR, "Failed to get snap path for share: %s, snap: %s, ret: %d",
                  shareName.c_str(), snap.c_str(), found);
        return false;
    }
    // The size counts only once the received data is on disk.
    sync();
    if (KESTSnapFillSubvolInfoWithPath(path, subvol.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to get snapshot [%s] info from subvol. [0x%04X %s:%d]", path,
                  SHARE_CORE_ERR);
        return false;
    }
    const char *size = WLIBCSzHashGetValue(subvol.get(), "snap_size");
    // A missing size is no error: the metadata is then stored without one from the subvolume.
    if (size != nullptr && WLIBCSzHashSetValue(hash.ptr(), "snap_size", size) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to set share(%s) snapshot(%s) key(%s) value(%s)",
                  shareName.c_str(), snap.c_str(), "snap_size", size);
        return false;
    }
    if (!jsonToHash(meta, hash.ptr())) {
        SHARE_LOG(LOG_ERR, "Failed to convert extraMeta to hash. share: %s, snap: %s",
                  shareName.c_str(), snap.c_str());
        return false;
    }
    // Runs after the measured size and the sender's members are in the hash, and before the hash
    // is stored, so that what it sets is stored along with them.
    if (KESTShareSnapDefaultAttr(hash.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "SnapDefaultAttr failed [0x%04X %s:%d]", SHARE_CORE_ERR);
        return false;
    }
    if (KESTShareSnapMetaSectionAdd(share.get(), snap.c_str(), hash.get()) < 0) {
        SHARE_LOG(LOG_ERR, "Failed to add metadata for share [%s], snapshot [%s] [0x%04X %s:%d]",
                  shareName.c_str(), snap.c_str(), SHARE_CORE_ERR);
        return false;
    }
    return true;
}

}  // namespace KestShareReplica
