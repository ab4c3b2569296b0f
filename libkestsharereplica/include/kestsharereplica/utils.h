// Static helpers of the share replica type and the share web API: a share's
// settings as the JSON object "share_configuration" and back, creating and
// deleting shares, the read-only registration that demotes a share, the
// snapshot system locks that protect a transfer's snapshots, snapshot
// listings and metadata, and the receiving side's actions around a receive.
// Results are bool, or int 0 for success with a code of error_code.h.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kest_share.h"
#include "kestcore/hash.h"

namespace KestShareReplica {

class Utils {
public:
    Utils() = delete;

    // --- settings
    // out = the share's settings; "enc_key_content" only for an encrypted share.
    static bool getJsonShareConfig(const KESTSHARE *share, Json::Value &out);
    // Applies comment, SMB lists, FTP privilege, the replicated status bits and
    // the quota of config to the record; 0 or 3016 (3000 for a config whose
    // values have the wrong type).
    static int ApplyShareConfig(const Json::Value &config, PKESTSHARE &share);
    static bool hashToJson(const WLIBSZHASH *hash, Json::Value &out);
    // Sets every member of object, as a string, in *hash.
    static bool jsonToHash(const Json::Value &object, PWLIBSZHASH *hash);
    static bool insertJson(const Json::Value &source, Json::Value &target);

    // --- shares
    static int createShare(const std::string &name, const std::string &volPath,
                           const Json::Value &config);
    static int deleteShare(std::string name);
    static bool getSnapDirPath(const std::string &name, std::string &out);
    static int kestErrToReplicaErr(const int &coreErr, int &out, const int &defaultCode);
    static int genToken(std::string &out);

    // --- roles
    // Takes (flag 1) the per-share promote/demote lock file, waiting up to 10
    // seconds; handle goes to WLIBCFileUnlockByFile.
    static bool LockPromoteDemoteOperation(int flag, const std::string &name, int &handle);
    static bool isShareDemote(const std::string &name);
    // 0 or -1; message gets the platform's reason of a refusal.
    static int setShareDemote(const std::string &name, std::string &message);
    static int setSharePromote(const std::string &name, std::string &message);

    // --- snapshot system locks, all or none
    static bool lockShareSnap(const std::string &share, const std::string &owner,
                              const std::vector<std::string> &names);
    static bool lockSendShareSnaps(const std::string &share, const std::vector<std::string> &names);
    static bool unlockSendShareSnaps(const std::string &share,
                                     const std::vector<std::string> &names);
    static bool lockRecvShareSnaps(const std::string &share, const std::vector<std::string> &names);
    static bool unlockRecvShareSnaps(const std::string &share,
                                     const std::vector<std::string> &names);
    static bool lockRemoteSnaps(const std::string &replicaId,
                                const std::vector<std::string> &names);
    static bool unlockRemoteSnaps(const std::string &replicaId);

    // --- listing
    // query: optional "attr", "time" and "additional" arrays; the result goes
    // to query["snapshots"], one {"time": name, <additional>...} per snapshot
    // that is not hidden.
    static bool processListSnap(const KESTSHARE *share, Json::Value &query);
    static int KESTSnapFillAttrSelector(const char *snap, const WLIBSZHASH *attrs,
                                        unsigned long query);
    static bool hasMember(const std::vector<std::string> &list, const std::string &name);
    static int notifyEncShareDone(const KESTSHARE *share, const std::string &snap);

    // --- snapshot metadata
    // out = the snapshot's attributes with the members of extra laid over them.
    static bool getSnapMeta(const std::string &share, const std::string &snap,
                            const Json::Value &extra, Json::Value &out);
    // Stores meta (over the received subvolume's "snap_size" and the default
    // attributes) as the snapshot's metadata in the share.
    static bool setSnapMeta(const std::string &share, const std::string &snap,
                            const Json::Value &meta);

    // --- receiving side
    // Makes the read-only destination share "<volPath>/<name>" with the
    // sender's settings; snapDir = its snapshot directory. volPath must be a
    // mounted "/volumeN" of this unit.
    static int CreateRemoteShare(const std::string &name, const std::string &volPath,
                                 const Json::Value &config, std::string &snapDir);
    static int recvPreAction(const std::string &replicaId);
    static int recvPostAction(const std::string &replicaId, const std::vector<std::string> &names,
                              const std::vector<Json::Value> &metas);
};

}  // namespace KestShareReplica
